// A stand-in for WMI in the test process: a class object registered for CLSID_WbemLocator, so
// that the probe's CoCreateInstance on its worker thread gets a locator of the test's own. It
// answers one ROOT\WMI query with one object whose SMBiosData the test chooses, and records
// what the probe asked. Written in C against the interfaces' C layout (vtables), so that only the
// few methods the probe calls need bodies; a call of any other slot ends the test program at
// once with exit code 0xFA4E and a line naming the object and the slot.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakeWmiAnswer {
  const unsigned char* data;  // SMBiosData bytes (copied when the property is read)
  unsigned size;
  VARTYPE type;   // VT_ARRAY | VT_UI1 for a byte array, VT_NULL for none
  ULONG objects;  // how many objects the enumerator hands out (0 or 1)
} FakeWmiAnswer;

typedef struct FakeWmiRecord {
  wchar_t wmiNamespace[64];
  wchar_t className[64];
  wchar_t property[64];
  LONG nextTimeout;
  ULONG nextCount;
  DWORD authnService, authzService, authnLevel, impLevel, capabilities;
  int blanketSet;
  int locatorsCreated;
} FakeWmiRecord;

// Registers the class object (call on a thread in the multithreaded apartment).
HRESULT FakeWmi_Register(const FakeWmiAnswer* answer);
void FakeWmi_Revoke(void);
// What the probe asked since the registration.
const FakeWmiRecord* FakeWmi_Record(void);
// References still held on the locator, services, enumerator and object (0 once all released).
LONG FakeWmi_LiveReferences(void);

#ifdef __cplusplus
}
#endif
