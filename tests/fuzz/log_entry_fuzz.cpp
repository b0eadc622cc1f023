// libFuzzer target for the event log's entry formatting (util/log_entry.cpp), built natively
// with AddressSanitizer and UndefinedBehaviorSanitizer (tests/fuzz/run.sh). Any write outside the
// element or the work buffers is reported by the sanitizers; the element itself is checked
// against the rules below with an escaping of the test's own.
//
// Input: status, type (two bytes), severity, time length, null flags, repeat count, then UTF-16
// units (little-endian) that unit 0 splits into name, version and text; each text is repeated
// (repeat count + 1) times so that short inputs reach the element's limit.
#include <stdint.h>
#include <string.h>

#include <string>

#include "util/eventlog/log_entry.h"

namespace {

using Text = std::wstring;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The test's own escaping of one character; *consumed: source units used.
Text Escaped(const Text& s, size_t at, size_t* consumed) {
  *consumed = 1;
  const unsigned c = static_cast<unsigned>(s[at]);
  switch (c) {
    case '&': return L"&amp;";
    case '<': return L"&lt;";
    case '>': return L"&gt;";
    case '"': return L"&quot;";
    case '\'': return L"&apos;";
    case '\t': return L"&#9;";
    case '\n': return L"&#10;";
    case '\r': return L"&#13;";
    default: break;
  }
  if (c >= 0xD800 && c <= 0xDBFF && at + 1 < s.size() && s[at + 1] >= 0xDC00 &&
      s[at + 1] <= 0xDFFF) {
    *consumed = 2;
    return s.substr(at, 2);
  }
  if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) return Text(1, wchar_t(0xFFFD));
  return Text(1, s[at]);
}

// Checks that value is the escaping of a whole-character prefix of source. Returns whether the
// prefix is all of source; *nextPiece: the escaped length of the first character left out.
bool IsEscapedPrefix(const Text& source, const Text& value, size_t* nextPiece) {
  Text built;
  size_t at = 0;
  *nextPiece = 0;
  while (at < source.size()) {
    size_t consumed = 0;
    const Text piece = Escaped(source, at, &consumed);
    if (built.size() + piece.size() > value.size() ||
        value.compare(built.size(), piece.size(), piece) != 0) {
      *nextPiece = piece.size();
      break;
    }
    built += piece;
    at += consumed;
  }
  Check(built == value);
  return at == source.size();
}

// The value of attribute name (escaped values hold no double quote) and the position behind it.
Text Attribute(const Text& element, const Text& name, size_t* from) {
  const Text opening = L" " + name + L"=\"";
  Check(element.compare(*from, opening.size(), opening) == 0);
  const size_t start = *from + opening.size();
  const size_t end = element.find(L'"', start);
  Check(end != Text::npos);
  *from = end + 1;
  return element.substr(start, end - start);
}

Text Decimal(int value) {
  Text text;
  do {
    text.insert(text.begin(), static_cast<wchar_t>(L'0' + value % 10));
    value /= 10;
  } while (value > 0);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int status = static_cast<int8_t>(data[0]);
  const int type = data[1] | (data[2] << 8) | (data[2] & 0x80 ? ~0xFFFF : 0);
  const int severity = static_cast<int8_t>(data[3]) * 0x101;
  const Text timeText(data[4] % 32, L'7');
  const unsigned nulls = data[5];
  const int repeat = data[6] + 1;

  Text texts[3];
  int which = 0;
  for (size_t i = 7; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      if (++which == 3) break;
      continue;
    }
    texts[which] += unit;
  }
  for (Text& t : texts) {
    const Text once = t;
    for (int r = 1; r < repeat; ++r) t += once;
  }
  const Text& name = texts[0];
  const Text& version = texts[1];
  const Text& text = texts[2];

  // The element between guard units, so that a write one past either end shows too.
  static wchar_t guarded[kLogElementUnits + 2];
  const wchar_t kGuard = 0xBEEF;
  guarded[0] = kGuard;
  guarded[kLogElementUnits + 1] = kGuard;
  wchar_t* element = guarded + 1;
  const int units =
      FormatLogEntry(element, timeText.c_str(), status, type, (nulls & 1) ? nullptr : name.c_str(),
                     (nulls & 2) ? nullptr : version.c_str(), severity,
                     (nulls & 4) ? nullptr : text.c_str(), L"\r\n");
  Check(guarded[0] == kGuard && guarded[kLogElementUnits + 1] == kGuard);
  Check(units >= 0 && units <= kLogElementUnits - 1);
  Check(element[units] == L'\0');
  const Text e(element, static_cast<size_t>(units));
  Check(e.find(L'\0') == Text::npos);

  // Markup: never cut.
  const Text head = L"<log time=\"" + timeText + L"\"";
  Check(e.compare(0, head.size(), head) == 0);
  const Text tail = L" </log>\r\n";
  Check(e.size() >= tail.size() && e.compare(e.size() - tail.size(), tail.size(), tail) == 0);
  size_t at = head.size();  // behind time="..."
  Check(Attribute(e, L"status", &at) == (status != 0 ? L"1" : L"0"));
  const bool shortForm = (type & 0xFF) == 255;
  Text values[3];
  if (!shortForm) {
    Check(Attribute(e, L"type", &at) == Decimal(type & 0xFF));
    values[0] = Attribute(e, L"name", &at);
    values[1] = Attribute(e, L"version", &at);
    Check(Attribute(e, L"severity", &at) == Decimal(severity & 0xFF));
  }
  Check(e.compare(at, 2, L"> ") == 0);
  values[2] = e.substr(at + 2, e.size() - tail.size() - at - 2);

  // The texts: whole characters, escaped; name, version and text take the room in this order,
  // and a text is cut only where its next character would not have fitted: the texts after it
  // get what is left, less than that character.
  const Text sources[3] = {(nulls & 1) ? Text() : name, (nulls & 2) ? Text() : version,
                           (nulls & 4) ? Text() : text};
  size_t leftAfterCut = 0;
  bool cut = false;
  for (int i = shortForm ? 2 : 0; i < 3; ++i) {
    size_t nextPiece = 0;
    const bool whole = IsEscapedPrefix(sources[i], values[i], &nextPiece);
    if (cut) {
      Check(values[i].size() <= leftAfterCut);
      leftAfterCut -= values[i].size();
    }
    if (!whole) {
      Check(e.size() + nextPiece > static_cast<size_t>(kLogElementUnits - 1));
      if (!cut) leftAfterCut = nextPiece - 1;
      cut = true;
    }
  }

  // Only characters XML can hold, the line end excepted.
  for (size_t i = 0; i + 2 < e.size(); ++i) {
    const unsigned c = static_cast<unsigned>(e[i]);
    Check(c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
    if (c >= 0xD800 && c <= 0xDBFF) {
      Check(e[i + 1] >= 0xDC00 && e[i + 1] <= 0xDFFF);
      ++i;
    } else {
      Check(c < 0xDC00 || c > 0xDFFF);
    }
  }
  return 0;
}
