/*
 * Formats wide text with _vsnwprintf and turns truncation into failure.
 */
#include "util/base/bounded_format.h"

#include <stdarg.h>
#include <stdio.h>

bool FormatPath(wchar_t* out, int capacity, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = _vsnwprintf(out, capacity, format, args);
  va_end(args);
  // A count equal to capacity leaves no terminator: with capacity 4, "abcd" fails, "abc" fits.
  if (written < 0 || written >= capacity) {
    out[0] = L'\0';
    return false;
  }
  return true;
}
