// Progress trace of Setup and of the utility library, written to the debugger output.
#pragma once

// The tag every trace line starts with unless a product sets its own.
inline constexpr wchar_t kDefaultTraceTag[] = L"<VoltMira><Tarnwick> ";

// Writes the tag ("<VoltMira><Tarnwick> " unless SetDebugTraceTag named another) followed by the
// formatted message (wide printf rules, where %s takes a wide string) with OutputDebugStringW.
// The whole line lives in 256 wide characters, tag and terminator included; a longer message is
// cut there. No line end is added.
void DebugTrace(const wchar_t* format, ...);

// Makes tag the start of every later trace line of this program, for a product that links the
// library and traces under its own name (L"<Acme> "); null gives back the default. The text is
// kept by its address, not copied: it must stay valid while the program traces (a string
// literal). A tag of 255 characters or more leaves no room for the message, which is then cut
// away. Safe to call while other threads trace; each line has one tag or the other.
void SetDebugTraceTag(const wchar_t* tag);
