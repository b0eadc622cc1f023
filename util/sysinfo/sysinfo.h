// System-information probe: texts from the machine's SMBIOS data and the machine type.
#pragma once

#include <windows.h>

#include "util/sysinfo/smbios_walk.h"  // TrimTrailingSpaces

enum MachineType {
  MACHINE_EPC = 0,       // the maker's ACPI utility device does not open
  MACHINE_NOTEBOOK = 1,  // it opens
};

struct SystemInfo {
  char manufacturer[256];    // System Information: Manufacturer (ANSI)
  char serialNumber[256];    // System Information: Serial Number (ANSI)
  wchar_t productName[64];   // System Information: Product Name
  wchar_t biosVersion[128];  // BIOS Information: BIOS Version
  int machineType;           // MachineType
};

// Module state: the raw structure table one reader fetched (heap copy) and its byte count.
// Null and 0 between calls of Sys_GetSystemInformation.
extern BYTE* smbiosTable;
extern DWORD smbiosTableSize;

// Fills every field of info: the texts from the firmware table (or, failing that, WMI), empty
// where nothing was found, and the machine type. Frees the table before it returns. Not for two
// threads at once.
void Sys_GetSystemInformation(SystemInfo* info);

// Copies the raw SMBIOS table from GetSystemFirmwareTable('RSMB') into smbiosTable. 1 when it
// did; 0 when the function is missing, reports nothing or an inconsistent block, or memory fails.
int GetSMBIOSFromSystemAPI();

// Runs SMBIOSFromWMIWorker on a new thread and waits for it. 1 when smbiosTable is set after.
int GetSMBIOSFromWMI();

// Thread routine: copies SMBiosData of the first ROOT\WMI MSSMBios_RawSMBiosTables object into
// smbiosTable when it is a byte array. Initialises COM (multithreaded) for itself. Returns 0.
DWORD WINAPI SMBIOSFromWMIWorker(LPVOID unused);
