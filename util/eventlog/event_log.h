// The XML event log: "log.xml" in the running program's folder, one UTF-16 XML document
//   <logs sync="0">                     (sync "1" while a write is under way)
//   <log time=".." status=".." type=".." name=".." version=".." severity=".."> text </log>
//   <log time=".." status=".."> text </log>        (type 255)
//   </logs>
// with CR LF after every line. Entries are appended without reading the file.
#pragma once

#include <windows.h>

// Appends one entry to "log.xml" and then sends notifyMessage (both parameters 0) to all
// top-level windows. status: only zero/non-zero is written; type and severity: low 8 bits, type
// 255 writes the short form without type, name, version and severity. text, name and version
// are written with & < > " ' as entities, tab/CR/LF as character references and characters XML
// cannot hold as U+FFFD (null counts as empty); an entry that would exceed 4,095 units is
// shortened in its text (then version, then name), never in its markup.
// Returns -1, writing and sending nothing, when the file cannot be opened or created (another
// writer holds it, the folder refuses writing, or the folder is too long for a 260-unit path);
// otherwise what SendMessageW returned.
int WriteLog(int status, UINT notifyMessage, const wchar_t* text, int type, const wchar_t* name,
             const wchar_t* version, int severity);
