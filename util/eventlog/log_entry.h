// The text of the XML event log's lines (plain C++, no platform header, so that it also builds
// natively for fuzzing). WriteLog (event_log.h) writes what these functions make.
#pragma once

// Room for one element, terminator included (UTF-16 units).
const int kLogElementUnits = 4096;

// Expands format into out (capacity units, terminator included; capacity at least 1): every
// "%s" and "%d" takes the next of the count texts (a number comes already written as text; a
// missing or null text counts as empty), "%%" gives "%". A longer result is cut at capacity - 1
// units; out is always terminated. Returns the units written without the terminator.
int ExpandLogFormat(wchar_t* out, int capacity, const wchar_t* format, const wchar_t* const* texts,
                    int count);

// Formats one entry with its line end into element (kLogElementUnits): the short form when the
// low 8 bits of type are 255, else the full one; status as 1 or 0, type and severity as their
// low 8 bits. text, name and version are escaped for XML (& < > " ' as entities, tab, CR and LF
// as character references, characters XML cannot hold as U+FFFD; null counts as empty) and share
// the room the markup leaves, whole characters only: name first, then version, then the text, so
// that an entry too long for the element is shortened in its text first and never in its markup.
// timeText holds at most 31 units. Returns the element's units without the terminator.
int FormatLogEntry(wchar_t* element, const wchar_t* timeText, int status, int type,
                   const wchar_t* name, const wchar_t* version, int severity, const wchar_t* text,
                   const wchar_t* lineEnd);
