// Bounded wide formatting for paths and other texts that must never be used cut short.
#pragma once

// Formats into out (capacity in wide characters, terminator included; %s takes a wide string).
// Returns false, with out emptied, when the text does not fit with its terminator.
bool FormatPath(wchar_t* out, int capacity, const wchar_t* format, ...);
