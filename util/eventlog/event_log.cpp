#include "util/eventlog/event_log.h"

#include <stdio.h>

#include "util/base/debug_trace.h"
#include "util/base/handles.h"
#include "util/eventlog/log_entry.h"
#include "util/platform/platform.h"

namespace {

const wchar_t kLogName[] = L"log.xml";
const int kPathUnits = MAX_PATH;
const int kTimeUnits = 32;

const wchar_t kOpeningFormat[] = L"<logs sync=\"1\">%s";
const wchar_t kClosingFormat[] = L"</logs>%s";

// Byte layout of the file: byte-order mark, opening tag and line end (17 units), the entries,
// the closing tag and line end (9 units). The sync digit's low byte lies at offset 26.
const BYTE kByteOrderMark[] = {0xFF, 0xFE};
const LONGLONG kUnitBytes = sizeof(wchar_t);
const LONGLONG kHeaderBytes = 2 + 17 * kUnitBytes;
const LONGLONG kClosingBytes = 9 * kUnitBytes;
const LONGLONG kSyncOffset = 26;
const BYTE kSyncBusy = 0x31;
const BYTE kSyncDone = 0x30;

void WriteBytes(HANDLE file, const void* data, DWORD bytes) {
  DWORD written = 0;
  WriteFile(file, data, bytes, &written, nullptr);
}

void MoveTo(HANDLE file, LONGLONG distance, DWORD method) {
  LARGE_INTEGER to;
  to.QuadPart = distance;
  SetFilePointerEx(file, to, nullptr, method);
}

void WriteSyncDigit(HANDLE file, BYTE digit) {
  MoveTo(file, kSyncOffset, FILE_BEGIN);
  WriteBytes(file, &digit, 1);
}

// Whole seconds since 1970-01-01 00:00:00 UTC.
LONGLONG CalendarSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  const ULONGLONG kUnixEpochTicks = 116444736000000000ULL;  // 100 ns units since 1601
  return static_cast<LONGLONG>((ticks.QuadPart - kUnixEpochTicks) / 10000000ULL);
}

}  // namespace

int WriteLog(int status, UINT notifyMessage, const wchar_t* text, int type, const wchar_t* name,
             const wchar_t* version, int severity) {
  DebugTrace(L"WriteLog\n");

  wchar_t path[kPathUnits];
  GetModuleFolder(path, kPathUnits);
  const int folderLength = lstrlenW(path);
  // No folder (the program's own path did not fit), or none with room for the name.
  if (folderLength == 0 || folderLength + lstrlenW(kLogName) >= kPathUnits) return -1;
  lstrcpyW(path + folderLength, kLogName);

  tw::UniqueFile file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return -1;
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;

  const wchar_t lineEnd[3] = {L'\r', L'\n', L'\0'};
  const wchar_t* const lineEndText[] = {lineEnd};
  wchar_t element[kLogElementUnits];

  if (existed) {
    // A file too short for the header and the closing tag has no places to patch: start anew.
    LARGE_INTEGER size = {};
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(file.get(), zero, &size, FILE_END) ||
        size.QuadPart < kHeaderBytes + kClosingBytes) {
      MoveTo(file.get(), 0, FILE_BEGIN);
      SetEndOfFile(file.get());
      existed = false;
    }
  }
  if (existed) {
    WriteSyncDigit(file.get(), kSyncBusy);
    MoveTo(file.get(), -kClosingBytes, FILE_END);
  } else {
    WriteBytes(file.get(), kByteOrderMark, sizeof(kByteOrderMark));
    const int units = ExpandLogFormat(element, kLogElementUnits, kOpeningFormat, lineEndText, 1);
    WriteBytes(file.get(), element, static_cast<DWORD>(units) * sizeof(wchar_t));
  }

  wchar_t timeText[kTimeUnits] = {};
  _snwprintf(timeText, kTimeUnits - 1, L"%I64d", CalendarSeconds());

  const int elementUnits =
      FormatLogEntry(element, timeText, status, type, name, version, severity, text, lineEnd);
  WriteBytes(file.get(), element, static_cast<DWORD>(elementUnits) * sizeof(wchar_t));

  const int closingUnits =
      ExpandLogFormat(element, kLogElementUnits, kClosingFormat, lineEndText, 1);
  WriteBytes(file.get(), element, static_cast<DWORD>(closingUnits) * sizeof(wchar_t));

  WriteSyncDigit(file.get(), kSyncDone);
  FlushFileBuffers(file.get());
  file.reset();

  return static_cast<int>(SendMessageW(HWND_BROADCAST, notifyMessage, 0, 0));
}
