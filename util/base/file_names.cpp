#include "util/base/file_names.h"

#include <winternl.h>

#include "util/base/system_function.h"

namespace tw {

namespace {
typedef LONG(WINAPI* CompareFn)(const UNICODE_STRING*, const UNICODE_STRING*, BOOLEAN);
// Looked up once (a sort compares many times); every thread finds the same.
CompareFn g_compare = nullptr;
}  // namespace

int CompareFileNames(const wchar_t* a, int aChars, const wchar_t* b, int bChars) {
  if (g_compare == nullptr)
    g_compare = SystemFunction<CompareFn>("RtlCompareUnicodeString", L"ntdll.dll");
  const CompareFn compare = g_compare;
  const int kMostChars = 0x7FFF / static_cast<int>(sizeof(wchar_t));
  if (compare == nullptr || aChars > kMostChars || bChars > kMostChars) return lstrcmpW(a, b);
  UNICODE_STRING left, right;
  left.Buffer = const_cast<PWSTR>(a);
  left.Length = left.MaximumLength = static_cast<USHORT>(aChars * sizeof(wchar_t));
  right.Buffer = const_cast<PWSTR>(b);
  right.Length = right.MaximumLength = static_cast<USHORT>(bChars * sizeof(wchar_t));
  return compare(&left, &right, TRUE);
}

}  // namespace tw
