#include "util/event_log.h"

#include <stdio.h>

#include "util/debug_trace.h"
#include "util/handles.h"
#include "util/platform.h"

namespace {

const wchar_t kLogName[] = L"log.xml";
const int kPathUnits = MAX_PATH;
const int kElementUnits = 4096;
const int kTimeUnits = 32;

const wchar_t kOpeningFormat[] = L"<logs sync=\"1\">%s";
const wchar_t kClosingFormat[] = L"</logs>%s";
const wchar_t kFullFormat[] =
    L"<log time=\"%s\" status=\"%d\" type=\"%d\" name=\"%s\" version=\"%s\" severity=\"%d\"> %s "
    L"</log>%s";
const wchar_t kShortFormat[] = L"<log time=\"%s\" status=\"%d\"> %s </log>%s";

// Byte layout of the file: byte-order mark, opening tag and line end (17 units), the entries,
// the closing tag and line end (9 units). The sync digit's low byte lies at offset 26.
const BYTE kByteOrderMark[] = {0xFF, 0xFE};
const LONGLONG kHeaderBytes = 2 + 17 * 2;
const LONGLONG kClosingBytes = 9 * 2;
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

// What one source character becomes in the document: itself, an entity, a character reference
// or U+FFFD. Sets *consumed to the source units it stands for (2 for a surrogate pair).
int EscapedPiece(const wchar_t* s, wchar_t* piece, int* consumed) {
  const wchar_t c = s[0];
  *consumed = 1;
  const wchar_t* named = nullptr;
  switch (c) {
    case L'&': named = L"&amp;"; break;
    case L'<': named = L"&lt;"; break;
    case L'>': named = L"&gt;"; break;
    case L'"': named = L"&quot;"; break;
    case L'\'': named = L"&apos;"; break;
    // Kept as references so that an entry stays on its line and attributes keep their value.
    case L'\t': named = L"&#9;"; break;
    case L'\n': named = L"&#10;"; break;
    case L'\r': named = L"&#13;"; break;
    default: break;
  }
  if (named != nullptr) {
    lstrcpyW(piece, named);
    return lstrlenW(named);
  }
  if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
    piece[0] = c;
    piece[1] = s[1];
    *consumed = 2;
    return 2;
  }
  const bool forbidden = c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF;
  piece[0] = forbidden ? 0xFFFD : c;
  return 1;
}

// Escapes text into out (room for budget units and a terminator), keeping whole characters
// only. Returns the units written.
int EscapeInto(const wchar_t* text, wchar_t* out, int budget) {
  int used = 0;
  if (text != nullptr) {
    wchar_t piece[8];
    int consumed = 0;
    for (const wchar_t* s = text; *s != L'\0'; s += consumed) {
      const int length = EscapedPiece(s, piece, &consumed);
      if (used + length > budget) break;
      for (int i = 0; i < length; ++i) out[used + i] = piece[i];
      used += length;
    }
  }
  out[used] = L'\0';
  return used;
}

// Formats the entry into element (kElementUnits). The markup, time and numbers always fit;
// the escaped texts share the room that is left, the content text yielding first.
void FormatEntry(wchar_t* element, const wchar_t* timeText, int status, int type,
                 const wchar_t* name, const wchar_t* version, int severity, const wchar_t* text,
                 const wchar_t* lineEnd) {
  const int statusBit = status != 0 ? 1 : 0;
  const int typeCode = type & 0xFF;
  const int severityCode = severity & 0xFF;
  const bool shortForm = typeCode == 255;

  int markup = shortForm ? _snwprintf(element, kElementUnits, kShortFormat, timeText, statusBit,
                                      L"", lineEnd)
                         : _snwprintf(element, kElementUnits, kFullFormat, timeText, statusBit,
                                      typeCode, L"", L"", severityCode, L"", lineEnd);
  int budget = kElementUnits - 1 - markup;

  // The escaped texts, each terminated, one after the other within the room left.
  wchar_t escaped[kElementUnits + 3];
  wchar_t* next = escaped;
  const wchar_t* nameText = L"";
  const wchar_t* versionText = L"";
  if (!shortForm) {
    const int nameUnits = EscapeInto(name, next, budget);
    nameText = next;
    next += nameUnits + 1;
    budget -= nameUnits;
    const int versionUnits = EscapeInto(version, next, budget);
    versionText = next;
    next += versionUnits + 1;
    budget -= versionUnits;
  }
  const wchar_t* contentText = next;
  EscapeInto(text, next, budget);

  if (shortForm) {
    _snwprintf(element, kElementUnits, kShortFormat, timeText, statusBit, contentText, lineEnd);
  } else {
    _snwprintf(element, kElementUnits, kFullFormat, timeText, statusBit, typeCode, nameText,
               versionText, severityCode, contentText, lineEnd);
  }
  element[kElementUnits - 1] = L'\0';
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
  if (folderLength + lstrlenW(kLogName) >= kPathUnits) return -1;
  lstrcpyW(path + folderLength, kLogName);

  tw::UniqueFile file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return -1;
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;

  const wchar_t lineEnd[3] = {L'\r', L'\n', L'\0'};
  wchar_t element[kElementUnits];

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
    const int units = _snwprintf(element, kElementUnits, kOpeningFormat, lineEnd);
    WriteBytes(file.get(), element, static_cast<DWORD>(units) * sizeof(wchar_t));
  }

  wchar_t timeText[kTimeUnits] = {};
  _snwprintf(timeText, kTimeUnits - 1, L"%I64d", CalendarSeconds());

  FormatEntry(element, timeText, status, type, name, version, severity, text, lineEnd);
  WriteBytes(file.get(), element, static_cast<DWORD>(lstrlenW(element)) * sizeof(wchar_t));

  const int closingUnits = _snwprintf(element, kElementUnits, kClosingFormat, lineEnd);
  WriteBytes(file.get(), element, static_cast<DWORD>(closingUnits) * sizeof(wchar_t));

  WriteSyncDigit(file.get(), kSyncDone);
  FlushFileBuffers(file.get());
  file.reset();

  return static_cast<int>(SendMessageW(HWND_BROADCAST, notifyMessage, 0, 0));
}
