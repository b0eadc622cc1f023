#include "util/base/debug_trace.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

#include <atomic>

namespace {
const int kTraceChars = 256;
std::atomic<const wchar_t*> g_tag{kDefaultTraceTag};
}  // namespace

void SetDebugTraceTag(const wchar_t* tag) { g_tag.store(tag != nullptr ? tag : kDefaultTraceTag); }

void DebugTrace(const wchar_t* format, ...) {
  wchar_t buffer[kTraceChars] = {};
  // The tag is cut where it would fill the line; what room is left (none, then) is the
  // message's.
  lstrcpynW(buffer, g_tag.load(), kTraceChars);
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
