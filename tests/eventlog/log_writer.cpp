// Test helper: appends one entry with WriteLog to the log beside this program and exits with
// WriteLog's result. The broadcast message is "TarnwickLogWriterTest".
#include <windows.h>

#include "util/eventlog/event_log.h"

int main() {
  const UINT message = RegisterWindowMessageW(L"TarnwickLogWriterTest");
  return WriteLog(1, message, L"from the helper", 1, L"helper", L"1.0", 2);
}
