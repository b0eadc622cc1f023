// Progress trace of Setup and of the utility library, written to the debugger output.
#pragma once

// Writes "<VoltMira><Tarnwick> " followed by the formatted message (wide printf rules, where %s
// takes a wide string) with OutputDebugStringW. The whole line lives in 256 wide characters, tag
// and terminator included; a longer message is cut there. No line end is added.
void DebugTrace(const wchar_t* format, ...);
