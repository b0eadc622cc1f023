#include "util/base/debug_trace.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

namespace {
const wchar_t kTag[] = L"<VoltMira><Tarnwick> ";
const int kTraceChars = 256;
}  // namespace

void DebugTrace(const wchar_t* format, ...) {
  wchar_t buffer[kTraceChars] = {};
  const int tagLen = lstrlenW(kTag);
  lstrcpyW(buffer, kTag);
  va_list args;
  va_start(args, format);
  // The last unit stays 0 whatever the formatting does: an over-long message is cut, never
  // written past the buffer.
  _vsnwprintf(buffer + tagLen, kTraceChars - tagLen - 1, format, args);
  va_end(args);
  buffer[kTraceChars - 1] = L'\0';
  OutputDebugStringW(buffer);
}
