#include "util/base/debug_trace.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

namespace {
const int kTraceChars = 256;
// The tag in use, exchanged and read whole (interlocked), so that a line traced on another
// thread meanwhile has one tag or the other. Held as void* for the interlocked calls; never
// written through.
void* volatile g_tag = const_cast<wchar_t*>(kDefaultTraceTag);

const wchar_t* CurrentTag() {
  return static_cast<const wchar_t*>(InterlockedCompareExchangePointer(&g_tag, nullptr, nullptr));
}
}  // namespace

void SetDebugTraceTag(const wchar_t* tag) {
  InterlockedExchangePointer(&g_tag, const_cast<wchar_t*>(tag != nullptr ? tag : kDefaultTraceTag));
}

void DebugTrace(const wchar_t* format, ...) {
  wchar_t buffer[kTraceChars] = {};
  // The tag is cut where it would fill the line; what room is left (none, then) is the
  // message's.
  lstrcpynW(buffer, CurrentTag(), kTraceChars);
  const int tagLen = lstrlenW(buffer);
  va_list args;
  va_start(args, format);
  // The last unit stays 0 whatever the formatting does: an over-long message is cut, never
  // written past the buffer.
  _vsnwprintf(buffer + tagLen, kTraceChars - tagLen - 1, format, args);
  va_end(args);
  buffer[kTraceChars - 1] = L'\0';
  OutputDebugStringW(buffer);
}
