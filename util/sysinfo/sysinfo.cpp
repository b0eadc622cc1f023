/*
 * Fills a SystemInfo with firmware texts and a machine type. The raw SMBIOS table is first asked
 * of the firmware-table API and, when that leaves none, of WMI on a worker thread. Both readers
 * hand it over through two globals, a process-heap block and its size, which are walked for the
 * texts and then freed. A null pointer, not a zero size, tells that there is no table. The globals
 * have no lock, so calls must not overlap.
 */
#include "util/sysinfo/sysinfo.h"

#include <objbase.h>
#include <wbemcli.h>

#include "util/base/com_apartment.h"
#include "util/base/debug_trace.h"
#include "util/base/handles.h"
#include "util/sysinfo/smbios_walk.h"
#include "util/base/system_function.h"

BYTE* smbiosTable = nullptr;
DWORD smbiosTableSize = 0;

namespace {

using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

const DWORD kProviderRawSmbios = 0x52534D42;  // 'RSMB'
const DWORD kRawHeaderBytes = 8;              // method, major, minor, revision, Length
const wchar_t kUtilityDevice[] = L"\\\\.\\KVEACPI";

BYTE* AllocateTable(DWORD bytes) {
  return static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, bytes));
}

// Frees the table a reader left (if any): a reader starts from an empty state, so that a table
// of an earlier call is neither lost nor taken for its own.
void FreeTable() {
  if (smbiosTable != nullptr) HeapFree(GetProcessHeap(), 0, smbiosTable);
  smbiosTable = nullptr;
  smbiosTableSize = 0;
}

// Converts an ANSI text into a zeroed wide field, writing at most capacity - 1 units so that
// the field stays terminated.
void ToWide(const char* text, wchar_t* field, int capacity) {
  const int bytes = lstrlenA(text);
  // The length leaves out the NUL, so the conversion writes no terminator and the zeroed field
  // supplies it.
  if (bytes == 0) return;
  MultiByteToWideChar(CP_ACP, 0, text, bytes, field, capacity - 1);
}

// The WMI query proper; every interface is released when it returns.
void ReadTableFromWmi() {
  tw::ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IWbemLocator), locator.put_void()))) {
    return;
  }
  tw::Bstr wmiNamespace(L"ROOT\\WMI");
  tw::ComPtr<IWbemServices> services;
  if (FAILED(locator->ConnectServer(wmiNamespace.get(), nullptr, nullptr, nullptr, 0, nullptr,
                                    nullptr, services.put()))) {
    return;
  }
  // Lets WMI act as the calling user; this must be set before the proxy is used for the
  // enumeration below.
  if (FAILED(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                               RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                               EOAC_NONE))) {
    return;
  }
  tw::Bstr className(L"MSSMBios_RawSMBiosTables");
  tw::ComPtr<IEnumWbemClassObject> objects;
  if (FAILED(services->CreateInstanceEnum(className.get(), 0, nullptr, objects.put()))) return;

  tw::ComPtr<IWbemClassObject> object;
  ULONG returned = 0;
  // Only the first instance is used. Next can succeed without delivering an object, hence the test
  // of the count as well.
  const HRESULT next = objects->Next(WBEM_INFINITE, 1, object.put(), &returned);
  if (FAILED(next) || returned == 0 || !object) return;

  tw::Variant data;
  if (FAILED(object->Get(L"SMBiosData", 0, data.addr(), nullptr, nullptr))) return;
  if (data.get().vt != (VT_ARRAY | VT_UI1) || data.get().parray == nullptr) return;
  SAFEARRAY* array = data.get().parray;
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return;
  }
  // Both bounds are inclusive: 0 and 2999 give 3000 bytes, while an empty array has its upper
  // bound one below the lower.
  smbiosTableSize = upper >= lower ? static_cast<DWORD>(upper - lower + 1) : 0;
  if (smbiosTableSize == 0) return;
  void* bytes = nullptr;
  if (FAILED(SafeArrayAccessData(array, &bytes))) return;
  // The array belongs to the variant and goes with it, so the table needs its own block. A failed
  // allocation still has to reach the unaccess call below.
  smbiosTable = AllocateTable(smbiosTableSize);
  if (smbiosTable != nullptr) {
    DebugTrace(L"Copy SMBIOS data, size: %u\n", smbiosTableSize);
    CopyMemory(smbiosTable, bytes, smbiosTableSize);
  }
  SafeArrayUnaccessData(array);
}

}  // namespace

int GetSMBIOSFromSystemAPI() {
  FreeTable();
  auto getFirmwareTable = tw::SystemFunction<GetSystemFirmwareTableFn>("GetSystemFirmwareTable");
  if (getFirmwareTable == nullptr) return 0;

  // With no buffer the call returns the size needed, header included.
  const UINT blockSize = getFirmwareTable(kProviderRawSmbios, 0, nullptr, 0);
  if (blockSize == 0) return 0;
  tw::UniqueHeapMem block(HeapAlloc(GetProcessHeap(), 0, blockSize));
  if (!block) return 0;
  // A second answer that does not fit what was asked, or a Length beyond the block, leaves
  // nothing to copy from.
  const UINT filled = getFirmwareTable(kProviderRawSmbios, 0, block.get(), blockSize);
  if (filled < kRawHeaderBytes || filled > blockSize) return 0;
  const BYTE* raw = static_cast<const BYTE*>(block.get());
  DWORD length = 0;
  CopyMemory(&length, raw + 4, sizeof(length));
  // The subtraction cannot wrap, since filled is at least 8 here. With 3008 bytes filled, a Length
  // up to 3000 is accepted.
  if (length > filled - kRawHeaderBytes) return 0;

  smbiosTableSize = length;
  smbiosTable = AllocateTable(length);
  if (smbiosTable == nullptr) return 0;
  CopyMemory(smbiosTable, raw + kRawHeaderBytes, length);
  return 1;
}

DWORD WINAPI SMBIOSFromWMIWorker(LPVOID) {
  FreeTable();
  // Declared before the query runs, so the interfaces, local to ReadTableFromWmi, are released
  // while this object still exists.
  tw::ComApartment com;
  com.Join(COINIT_MULTITHREADED);
  ReadTableFromWmi();
  return 0;
}

int GetSMBIOSFromWMI() {
  FreeTable();
  tw::UniqueKernelHandle worker(CreateThread(nullptr, 0, SMBIOSFromWMIWorker, nullptr, 0, nullptr));
  if (worker) {
    // The worker writes the globals, so the pointer may be read only after it has ended. The wait
    // has no limit and lasts as long as WMI takes.
    WaitForSingleObject(worker.get(), INFINITE);
  } else {
    DebugTrace(L"Failed to create a thread to get SMBIOS from WMI!\n");
  }
  return smbiosTable != nullptr ? 1 : 0;
}

void Sys_GetSystemInformation(SystemInfo* info) {
  DebugTrace(L"Sys_GetSystemInformation\n");
  ZeroMemory(info, sizeof(*info));

  GetSMBIOSFromSystemAPI();
  DebugTrace(L"after GetSMBIOSFromSystemAPI\n");
  if (smbiosTable == nullptr) {
    DebugTrace(L"Get SMBios from WMI\n");
    GetSMBIOSFromWMI();
  }
  if (smbiosTable != nullptr) {
    SmbiosTexts texts;
    SmbiosWalk(smbiosTable, smbiosTableSize, &texts);
    // These copies are unbounded: each target must hold 256 bytes, for up to 255 characters and
    // the NUL.
    lstrcpyA(info->manufacturer, texts.manufacturer);
    lstrcpyA(info->serialNumber, texts.serialNumber);
    ToWide(texts.productName, info->productName, ARRAYSIZE(info->productName));
    ToWide(texts.biosVersion, info->biosVersion, ARRAYSIZE(info->biosVersion));
  }
  FreeTable();

  // Only whether the device opens matters, and nothing is sent to it. Any failure, a refused
  // access included, gives MACHINE_EPC.
  tw::UniqueFile device(CreateFileW(kUtilityDevice, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
  if (device) {
    DebugTrace(L"MACHINE_NOTEBOOK\n");
    info->machineType = MACHINE_NOTEBOOK;
  } else {
    DebugTrace(L"MACHINE_EPC\n");
    info->machineType = MACHINE_EPC;
  }
}
