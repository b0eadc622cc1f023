#include "util/eventlog/log_entry.h"

namespace {

const wchar_t kFullFormat[] =
    L"<log time=\"%s\" status=\"%d\" type=\"%d\" name=\"%s\" version=\"%s\" severity=\"%d\"> %s "
    L"</log>%s";
const wchar_t kShortFormat[] = L"<log time=\"%s\" status=\"%d\"> %s </log>%s";

const int kPieceUnits = 8;   // the longest escaped piece, "&quot;", and room to spare
const int kNumberUnits = 4;  // 0 to 255 and a terminator

// Writes value (0 to 255) in decimal without leading zeros.
void WriteSmallNumber(int value, wchar_t* out) {
  int at = 0;
  if (value >= 100) out[at++] = static_cast<wchar_t>(L'0' + value / 100);
  if (value >= 10) out[at++] = static_cast<wchar_t>(L'0' + value / 10 % 10);
  out[at++] = static_cast<wchar_t>(L'0' + value % 10);
  out[at] = L'\0';
}

int CopyText(const wchar_t* from, wchar_t* to) {
  int n = 0;
  for (; from[n] != L'\0'; ++n) to[n] = from[n];
  to[n] = L'\0';
  return n;
}

// What one source character becomes in the document: itself, an entity, a character reference
// or U+FFFD. Sets *consumed to the source units it stands for (2 for a surrogate pair).
int EscapedPiece(const wchar_t* s, wchar_t* piece, int* consumed) {
  const unsigned c = static_cast<unsigned>(s[0]);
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
  if (named != nullptr) return CopyText(named, piece);
  const unsigned next = static_cast<unsigned>(s[1]);
  if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
    piece[0] = s[0];
    piece[1] = s[1];
    *consumed = 2;
    return 2;
  }
  // Characters beyond U+FFFF (only where a unit is wider than 16 bits) count as not allowed:
  // the file holds UTF-16.
  const bool forbidden = c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c >= 0xFFFF;
  piece[0] = forbidden ? static_cast<wchar_t>(0xFFFD) : s[0];
  return 1;
}

// Escapes text into out (room for budget units and a terminator), keeping whole characters
// only. Returns the units written.
int EscapeInto(const wchar_t* text, wchar_t* out, int budget) {
  int used = 0;
  if (text != nullptr) {
    wchar_t piece[kPieceUnits];
    int consumed = 0;
    for (const wchar_t* s = text; *s != L'\0'; s += consumed) {
      const int length = EscapedPiece(s, piece, &consumed);
      if (length > budget - used) break;
      for (int i = 0; i < length; ++i) out[used + i] = piece[i];
      used += length;
    }
  }
  out[used] = L'\0';
  return used;
}

}  // namespace

int ExpandLogFormat(wchar_t* out, int capacity, const wchar_t* format, const wchar_t* const* texts,
                    int count) {
  const int last = capacity - 1;
  int used = 0;
  int next = 0;
  for (const wchar_t* f = format; *f != L'\0' && used < last; ++f) {
    if (f[0] == L'%' && (f[1] == L's' || f[1] == L'd')) {
      const wchar_t* text = next < count ? texts[next] : nullptr;
      ++next;
      ++f;
      if (text == nullptr) continue;
      for (; *text != L'\0' && used < last; ++text) out[used++] = *text;
    } else if (f[0] == L'%' && f[1] == L'%') {
      ++f;
      out[used++] = L'%';
    } else {
      out[used++] = *f;
    }
  }
  out[used] = L'\0';
  return used;
}

int FormatLogEntry(wchar_t* element, const wchar_t* timeText, int status, int type,
                   const wchar_t* name, const wchar_t* version, int severity, const wchar_t* text,
                   const wchar_t* lineEnd) {
  const int typeCode = type & 0xFF;
  const bool shortForm = typeCode == 255;
  wchar_t statusText[kNumberUnits];
  wchar_t typeText[kNumberUnits];
  wchar_t severityText[kNumberUnits];
  WriteSmallNumber(status != 0 ? 1 : 0, statusText);
  WriteSmallNumber(typeCode, typeText);
  WriteSmallNumber(severity & 0xFF, severityText);

  // The markup alone: time, numbers and line end always fit (at most about 140 units).
  const wchar_t* markupOnly[] = {timeText, statusText,   typeText, L"",
                                 L"",      severityText, L"",      lineEnd};
  const wchar_t* shortMarkupOnly[] = {timeText, statusText, L"", lineEnd};
  const int markup =
      shortForm ? ExpandLogFormat(element, kLogElementUnits, kShortFormat, shortMarkupOnly, 4)
                : ExpandLogFormat(element, kLogElementUnits, kFullFormat, markupOnly, 8);
  int budget = kLogElementUnits - 1 - markup;

  // The escaped texts, each terminated, one after the other within the room left.
  wchar_t escaped[kLogElementUnits + 3];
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
    const wchar_t* texts[] = {timeText, statusText, contentText, lineEnd};
    return ExpandLogFormat(element, kLogElementUnits, kShortFormat, texts, 4);
  }
  const wchar_t* texts[] = {timeText,    statusText,   typeText,    nameText,
                            versionText, severityText, contentText, lineEnd};
  return ExpandLogFormat(element, kLogElementUnits, kFullFormat, texts, 8);
}
