// The walk over a raw SMBIOS structure table (plain C++, no platform header, so that it also
// builds natively for fuzzing). It picks the texts the system-information probe reports.
#pragma once

#include <stddef.h>

// The texts a walk found, as the firmware holds them (ANSI), NUL-terminated and trimmed of
// trailing spaces; empty where nothing was found.
struct SmbiosTexts {
  char manufacturer[256];  // System Information (type 1), field 4, at most 255 bytes
  char serialNumber[256];  // System Information (type 1), field 7, at most 255 bytes
  char productName[64];    // System Information (type 1), field 5, at most 63 bytes
  char biosVersion[128];   // BIOS Information (type 0), field 5, at most 127 bytes
};

// Cuts text after its last character that is not a space; spaces alone stay as they are.
void TrimTrailingSpaces(char* text);

// Walks size bytes of table and fills texts (every byte written). The first type-1 structure
// gives the system texts, the last type-0 structure the BIOS version; type 127 ends the walk.
// A string number of 0, beyond the structure's strings or in a field outside its formatted area
// gives an empty text. Never reads outside the table: a formatted-area length below 4, a
// formatted area or a string set running past the end, or a missing final NUL of the string set
// ends the walk, and that last structure contributes nothing.
void SmbiosWalk(const unsigned char* table, size_t size, SmbiosTexts* texts);
