// The system-information probe. Wine's own firmware table and WMI are used where they serve;
// hand-built tables reach the probe through a stand-in GetSystemFirmwareTable (the probe looks it
// up with GetProcAddress, which the test intercepts in its own import table) or through a
// stand-in WMI locator registered as a COM class object (fake_wmi.c).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <objbase.h>
#include <wbemcli.h>

#include "tests/support/import_hook.h"
#include "tests/support/traced_process.h"
#include "tests/sysinfo/fake_wmi.h"
#include "tests/sysinfo/smbios_tables.h"
#include "util/sysinfo/sysinfo.h"

namespace {

using smbios_test::Bytes;
using smbios_test::TableCase;

// The raw SMBIOS provider signature for GetSystemFirmwareTable. It is the characters RSMB read
// from the high byte down: 0x52, 0x53, 0x4D, 0x42.
const DWORD kRsmb = 0x52534D42;

// --- The firmware-table API as the probe finds it ---------------------------------------------

enum class Firmware { Real, Missing, Fake };
// How the fake firmware answer is spoiled. SizeZero fails the size query itself, LengthBeyondBlock
// makes the stated table length one byte too large, and SecondCallFails answers the size query but
// not the read that follows it.
enum class FakeBlock { Consistent, SizeZero, LengthBeyondBlock, SecondCallFails };

// Read at the moment the probe looks the function up, so a test sets it before Run or before
// calling a reader directly. SetUp puts it back to Real.
Firmware g_firmware = Firmware::Real;
FakeBlock g_fakeBlock = FakeBlock::Consistent;
// The bare structure table, without the 8-byte block header. SetUp does not clear it, so a test
// that selects Firmware::Fake assigns its own.
Bytes g_fakeTable;
std::vector<std::pair<DWORD, DWORD>> g_firmwareCalls;  // provider, table id

using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
// Taken from the import hook in SetUp. ProbeGetProcAddress passes on through it what it does not
// answer itself.
GetProcAddressFn g_realGetProcAddress = nullptr;

// Answers like the real function: a null or too small buffer gets the needed size and no data,
// otherwise the block is copied and its size returned. The block is four header bytes, a 4-byte
// table length and the table, so a 30-byte table gives 38 bytes.
UINT WINAPI FakeGetSystemFirmwareTable(DWORD provider, DWORD id, PVOID buffer, DWORD size) {
  g_firmwareCalls.push_back({provider, id});
  // The call is already recorded here, so a failed size query still counts in g_firmwareCalls.
  if (g_fakeBlock == FakeBlock::SizeZero) return 0;
  Bytes block = smbios_test::Numbers({0, 2, 8, 0});
  DWORD length = static_cast<DWORD>(g_fakeTable.size());
  // Only the stated length grows, not the data: a 30-byte table is announced as 31 bytes inside a
  // block of 38.
  if (g_fakeBlock == FakeBlock::LengthBeyondBlock) length += 1;
  block.append(reinterpret_cast<const char*>(&length), 4);
  block += g_fakeTable;
  // This test comes before the SecondCallFails one, so in that mode the size query still succeeds
  // and only the call with a large enough buffer returns 0.
  if (buffer == nullptr || size < block.size()) return static_cast<UINT>(block.size());
  if (g_fakeBlock == FakeBlock::SecondCallFails) return 0;
  CopyMemory(buffer, block.data(), block.size());
  return static_cast<UINT>(block.size());
}

// Replaces GetProcAddress in the test's import table. Only the one function name is treated
// specially, and in Real mode even that name goes to the real function.
FARPROC WINAPI ProbeGetProcAddress(HMODULE module, LPCSTR name) {
  // GetProcAddress also accepts an ordinal in place of a name, passed as a small number with a
  // zero high word. Such a value is no pointer, so it must be sorted out before lstrcmpA reads it.
  if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
      lstrcmpA(name, "GetSystemFirmwareTable") == 0) {
    // The last error is set as well, because a real failed lookup leaves ERROR_PROC_NOT_FOUND
    // behind.
    if (g_firmware == Firmware::Missing) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    if (g_firmware == Firmware::Fake) {
      return reinterpret_cast<FARPROC>(&FakeGetSystemFirmwareTable);
    }
  }
  return g_realGetProcAddress(module, name);
}

// --- Fixture ---------------------------------------------------------------------------------

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Builds an expected trace line: the two bracketed tags that start each line, then the text. The
// caller supplies the trailing newline, since captured lines are compared whole.
std::wstring Trace(const wchar_t* line) { return std::wstring(L"<VoltMira><Tarnwick> ") + line; }

// Fixture for the probe's tests. It joins the multithreaded apartment, diverts GetProcAddress and
// undoes both afterwards. A test picks its sources through g_firmware and UseFakeWmi, then calls
// Run and compares traces and texts.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in locator lives in the multithreaded apartment that the probe's worker joins.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Held by pointer so that the hook starts here and ends in TearDown, inside the span in which
    // COM is initialised.
    hook_ = new tw_test::ScopedImportHook("KERNEL32.dll", "GetProcAddress",
                                          reinterpret_cast<void*>(&ProbeGetProcAddress));
    ASSERT_TRUE(hook_->installed());
    // Must be set before the probe runs, since lookups of other names are forwarded through this
    // pointer.
    g_realGetProcAddress = hook_->original<GetProcAddressFn>();
    // These globals outlive a single test, so choices and recorded calls of the previous one are
    // dropped here.
    g_firmware = Firmware::Real;
    g_fakeBlock = FakeBlock::Consistent;
    g_firmwareCalls.clear();
  }
  // Undoes SetUp in reverse order. The class object is revoked while COM is still initialised on
  // this thread, and CoUninitialize comes last. Googletest also calls this after a fatal failure
  // in SetUp, when hook_ may still be null; deleting null does nothing.
  void TearDown() override {
    if (wmiRegistered_) FakeWmi_Revoke();
    delete hook_;
    CoUninitialize();
  }

  void UseFakeWmi(const Bytes& table, VARTYPE type = VT_ARRAY | VT_UI1, ULONG objects = 1) {
    // The answer holds only a pointer to the bytes, which are copied when the property is read.
    // The fixture therefore keeps its own copy, so a temporary passed as table may die once this
    // method returns.
    wmiTable_ = table;
    FakeWmiAnswer answer = {reinterpret_cast<const unsigned char*>(wmiTable_.data()),
                            static_cast<unsigned>(wmiTable_.size()), type, objects};
    ASSERT_EQ(S_OK, FakeWmi_Register(&answer));
    // Reached only after a successful registration, because the assertion above returns from the
    // method on failure. TearDown then has nothing to revoke.
    wmiRegistered_ = true;
  }

  // Runs the probe with the record pre-filled with a marker; checks that every field was
  // written and that the module state is empty afterwards. Returns the traces.
  std::vector<std::wstring> Run(SystemInfo* info) {
    // The marker is non-zero, so a text field the probe never touched has no terminator and fails
    // in ExpectZeroFilled.
    FillMemory(info, sizeof(*info), 0xCC);
    tw_test::TraceCapture capture;
    Sys_GetSystemInformation(info);
    // The probe must release the table it walked. A pointer or size left here would be visible to
    // the next reader call.
    EXPECT_EQ(nullptr, smbiosTable);
    EXPECT_EQ(0u, smbiosTableSize);
    ExpectZeroFilled(info->manufacturer, sizeof(info->manufacturer), "manufacturer");
    ExpectZeroFilled(info->serialNumber, sizeof(info->serialNumber), "serialNumber");
    ExpectZeroFilled(info->productName, sizeof(info->productName), "productName");
    ExpectZeroFilled(info->biosVersion, sizeof(info->biosVersion), "biosVersion");
    return capture.lines();
  }

  // Checks a fixed-size text field: a terminator inside the field and zeros from there to its end.
  // For "Orvane" the length is 6, so units 6 and up must be 0. The template serves both the char
  // and the wchar_t fields, counting in units rather than bytes.
  template <typename Char>
  static void ExpectZeroFilled(const Char* field, size_t bytes, const char* name) {
    const size_t units = bytes / sizeof(Char);
    size_t length = 0;
    while (length < units && field[length] != 0) ++length;
    // The scan stops at the field's end, so length equal to units means that no terminator was
    // found.
    ASSERT_LT(length, units) << name << " is not terminated";
    for (size_t i = length; i < units; ++i) ASSERT_EQ(0, field[i]) << name << " unit " << i;
  }

  // Compares the four texts. Product name and BIOS version are wide in the record and are widened
  // byte by byte here, which is right for ASCII only; the code page test below therefore compares
  // its texts itself.
  static void ExpectTexts(const SystemInfo& info, const std::string& manufacturer,
                          const std::string& serial, const std::string& product,
                          const std::string& bios) {
    EXPECT_EQ(manufacturer, info.manufacturer);
    EXPECT_EQ(serial, info.serialNumber);
    EXPECT_EQ(Widen(product), info.productName);
    EXPECT_EQ(Widen(bios), info.biosVersion);
  }

  // Owned by the fixture: created in SetUp, deleted in TearDown.
  tw_test::ScopedImportHook* hook_ = nullptr;
  Bytes wmiTable_;
  // Tells TearDown whether a registration is still to be revoked. A test that revokes by itself
  // sets it back to false.
  bool wmiRegistered_ = false;
};

// Expected traces when the firmware table was used. There is no WMI line, so equality with this
// list also shows that WMI was not asked.
const std::vector<std::wstring> kFirmwareTraces = {Trace(L"Sys_GetSystemInformation\n"),
                                                   Trace(L"after GetSMBIOSFromSystemAPI\n"),
                                                   Trace(L"MACHINE_EPC\n")};

// Expected traces when the probe turned to WMI. copied is the number of table bytes taken over; 0
// means that no table arrived, and the copy line is then absent rather than showing a size of 0.
// With 120 the extra line ends in "size: 120".
std::vector<std::wstring> WmiTraces(size_t copied) {
  std::vector<std::wstring> traces = {Trace(L"Sys_GetSystemInformation\n"),
                                      Trace(L"after GetSMBIOSFromSystemAPI\n"),
                                      Trace(L"Get SMBios from WMI\n")};
  if (copied > 0) {
    traces.push_back(
        Trace((L"Copy SMBIOS data, size: " + std::to_wstring(copied) + L"\n").c_str()));
  }
  traces.push_back(Trace(L"MACHINE_EPC\n"));
  return traces;
}

// The first entry of Cases(), built once on first use. Several tests below spell out its texts, so
// another case put at the front of that list would break them.
const Bytes& StandardTable() {
  static const Bytes table = smbios_test::Cases()[0].table;
  return table;
}

// --- The walk, table by table, through the firmware-table reader -----------------------------

class ProbeTables : public Probe, public ::testing::WithParamInterface<TableCase> {};

// Runs each hand-built table through the firmware reader. The damaged tables and the empty one
// expect the firmware traces too: a block whose stated length fits counts as a table, and what is
// inside only decides the texts.
TEST_P(ProbeTables, FillsTheRecordFromTheFirmwareTable) {
  const TableCase& c = GetParam();
  g_firmware = Firmware::Fake;
  g_fakeTable = c.table;
  SystemInfo info;
  EXPECT_EQ(kFirmwareTraces, Run(&info));
  ExpectTexts(info, c.manufacturer, c.serialNumber, c.productName, c.biosVersion);
  EXPECT_EQ(MACHINE_EPC, info.machineType);
  // One call asks for the size and one fetches the block. A third call, or a single one with a
  // guessed buffer, fails here.
  ASSERT_EQ(2u, g_firmwareCalls.size());
  EXPECT_EQ(kRsmb, g_firmwareCalls[0].first);
  EXPECT_EQ(0u, g_firmwareCalls[0].second);
}

// Googletest wants parameter names that are unique and made of letters, digits and underscores, so
// the case names must keep to that.
INSTANTIATE_TEST_SUITE_P(Tables, ProbeTables, ::testing::ValuesIn(smbios_test::Cases()),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                           return std::string(info.param.name);
                         });

// Here the expected texts are not fixed, as they depend on the machine. SmbiosWalk is run over the
// block fetched directly, and the probe must arrive at the same texts through its own lookup and
// read.
TEST_F(Probe, WalkOfWinesOwnFirmwareTable) {
  UINT size = GetSystemFirmwareTable(kRsmb, 0, nullptr, 0);
  // More than the 8-byte header is needed, otherwise the table address taken from block[8] below
  // would lie outside the vector.
  ASSERT_GT(size, 8u);
  std::vector<BYTE> block(size);
  ASSERT_EQ(size, GetSystemFirmwareTable(kRsmb, 0, block.data(), size));
  DWORD length = 0;
  // The table length sits at offset 4 of the block, behind four header bytes. It is copied out
  // because the block is a plain byte array.
  CopyMemory(&length, &block[4], 4);
  SmbiosTexts texts;
  SmbiosWalk(&block[8], length, &texts);

  SystemInfo info;
  EXPECT_EQ(kFirmwareTraces, Run(&info));
  ExpectTexts(info, texts.manufacturer, texts.serialNumber, texts.productName, texts.biosVersion);
}

// --- The WMI reader --------------------------------------------------------------------------

TEST_F(Probe, FirmwareApiMissingUsesWmi) {
  // The failed lookup alone must send the probe to WMI. The checks on the record below then pin
  // down the connection, the security settings and the query it makes.
  g_firmware = Firmware::Missing;
  UseFakeWmi(StandardTable());
  SystemInfo info;
  EXPECT_EQ(WmiTraces(StandardTable().size()), Run(&info));
  ExpectTexts(info, "Orvane", "SN-0042", "Volt Book 15", "V1.23");
  EXPECT_EQ(MACHINE_EPC, info.machineType);

  const FakeWmiRecord& r = *FakeWmi_Record();
  EXPECT_EQ(1, r.locatorsCreated);
  EXPECT_STREQ(L"ROOT\\WMI", r.wmiNamespace);
  EXPECT_EQ(1, r.blanketSet);
  EXPECT_EQ(static_cast<DWORD>(RPC_C_AUTHN_WINNT), r.authnService);
  EXPECT_EQ(static_cast<DWORD>(RPC_C_AUTHZ_NONE), r.authzService);
  EXPECT_EQ(static_cast<DWORD>(RPC_C_AUTHN_LEVEL_CALL), r.authnLevel);
  EXPECT_EQ(static_cast<DWORD>(RPC_C_IMP_LEVEL_IMPERSONATE), r.impLevel);
  EXPECT_EQ(static_cast<DWORD>(EOAC_NONE), r.capabilities);
  EXPECT_STREQ(L"MSSMBios_RawSMBiosTables", r.className);
  // The probe waits without a limit and asks for one object at a time, so a timeout or a larger
  // batch shows up in these two checks.
  EXPECT_EQ(WBEM_INFINITE, r.nextTimeout);
  EXPECT_EQ(1u, r.nextCount);
  EXPECT_STREQ(L"SMBiosData", r.property);
  // Read once Run has returned, so the worker must have released its interfaces by the time the
  // probe is done.
  EXPECT_EQ(0, FakeWmi_LiveReferences()) << "an interface was not released";
}

TEST_F(Probe, AFirmwareBlockWithoutATableUsesWmi) {
  const FakeBlock blocks[] = {FakeBlock::SizeZero, FakeBlock::LengthBeyondBlock,
                              FakeBlock::SecondCallFails};
  // One registration serves all three rounds, so the reference count at the end covers them
  // together.
  UseFakeWmi(StandardTable());
  g_firmware = Firmware::Fake;
  // This text appears nowhere in the WMI table. If a rejected firmware block were walked after
  // all, the BIOS version would give it away.
  g_fakeTable = smbios_test::Bios("from firmware");
  for (FakeBlock block : blocks) {
    g_fakeBlock = block;
    SystemInfo info;
    EXPECT_EQ(WmiTraces(StandardTable().size()), Run(&info)) << static_cast<int>(block);
    ExpectTexts(info, "Orvane", "SN-0042", "Volt Book 15", "V1.23");
  }
  EXPECT_EQ(0, FakeWmi_LiveReferences());
}

// Three ways for WMI to answer without usable bytes: a null property, an array of length 0 and an
// enumerator without objects. They must look alike from outside, with no copy trace, empty texts
// and the machine type still set.
TEST_F(Probe, WmiWithoutAByteArrayGivesEmptyTexts) {
  struct Case {
    const char* what;
    VARTYPE type;
    ULONG objects;
    Bytes table;
  } cases[] = {
      {"SMBiosData null", VT_NULL, 1, StandardTable()},
      {"empty byte array", VT_ARRAY | VT_UI1, 1, ""},
      {"no object", VT_ARRAY | VT_UI1, 0, StandardTable()},
  };
  g_firmware = Firmware::Missing;
  for (const Case& c : cases) {
    UseFakeWmi(c.table, c.type, c.objects);
    SystemInfo info;
    EXPECT_EQ(WmiTraces(0), Run(&info)) << c.what;
    ExpectTexts(info, "", "", "", "");
    EXPECT_EQ(MACHINE_EPC, info.machineType);
    // Each round needs its own answer, so the class object is revoked before the next
    // registration. Clearing the flag keeps TearDown from revoking a second time.
    FakeWmi_Revoke();
    wmiRegistered_ = false;
    EXPECT_EQ(0, FakeWmi_LiveReferences()) << c.what;
  }
}

// Wine's own WMI answers with SMBiosData null: with the firmware API gone, no source has a table.
TEST_F(Probe, BothSourcesMissingGiveEmptyTextsAndStillTheMachineType) {
  g_firmware = Firmware::Missing;
  SystemInfo info;
  EXPECT_EQ(WmiTraces(0), Run(&info));
  ExpectTexts(info, "", "", "", "");
  EXPECT_EQ(MACHINE_EPC, info.machineType);
}

// Takes the place of CreateThread and fails as the real one would, with a null handle and a last
// error.
HANDLE WINAPI NoThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                       LPDWORD) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// Wine does not refuse a thread; the failure is made in the test's own import table.
TEST_F(Probe, NoWorkerThreadCountsAsAnEmptyWmiSource) {
  g_firmware = Firmware::Missing;
  // A good table is on offer, so empty texts can only come from the missing thread.
  UseFakeWmi(StandardTable());
  SystemInfo info;
  std::vector<std::wstring> traces;
  {
    // The hook covers just the one run; the closing brace restores CreateThread before the results
    // are checked.
    tw_test::ScopedImportHook noThread("KERNEL32.dll", "CreateThread",
                                       reinterpret_cast<void*>(&NoThread));
    ASSERT_TRUE(noThread.installed());
    traces = Run(&info);
  }
  EXPECT_EQ(
      (std::vector<std::wstring>{
          Trace(L"Sys_GetSystemInformation\n"), Trace(L"after GetSMBIOSFromSystemAPI\n"),
          Trace(L"Get SMBios from WMI\n"),
          Trace(L"Failed to create a thread to get SMBIOS from WMI!\n"), Trace(L"MACHINE_EPC\n")}),
      traces);
  ExpectTexts(info, "", "", "", "");
  // Without its worker the probe must not query WMI on the calling thread instead.
  EXPECT_EQ(0, FakeWmi_Record()->locatorsCreated);
}

// --- Texts above 0x7F: the system's ANSI code page ----------------------------------------

// Product name and BIOS version are converted from the ANSI code page; the ANSI fields keep
// their bytes. The bytes chosen differ between the code page and any byte-by-byte widening
// (0x80 is the euro sign, 0x9F a letter, neither a Latin-1 control).
TEST_F(Probe, TextsAboveSevenBitsAreConvertedFromTheAnsiCodePage) {
  // Expected wide texts for each supported ANSI code page. Bytes 0x80 and 0xE9 give U+20AC and
  // U+00E9 in both, while 0x9F gives U+0178 in 1252 and U+017A in 1250.
  struct CodePage {
    UINT acp;
    std::wstring product, bios;
  } pages[] = {
      {1252, L"\x20AC-\x00E9", L"\x0178"},
      {1250, L"\x20AC-\x00E9", L"\x017A"},
  };
  const UINT acp = GetACP();
  const CodePage* page = nullptr;
  for (const CodePage& p : pages) {
    if (p.acp == acp) page = &p;
  }
  // On a machine with another code page the test fails rather than passing unchecked; a new row in
  // pages is needed there.
  ASSERT_NE(nullptr, page) << "no expectation for the ANSI code page " << acp << " of this machine";
  g_firmware = Firmware::Fake;
  g_fakeTable = smbios_test::Bios("\x9F") +
                smbios_test::System({"M\xE9", "\x80-\xE9", "1", "S\x80"}) +
                smbios_test::EndOfTable();
  SystemInfo info;
  Run(&info);
  // The char fields must hold the table's bytes unconverted, so the same literals are expected
  // back.
  EXPECT_STREQ("M\xE9", info.manufacturer);
  EXPECT_STREQ("S\x80", info.serialNumber);
  // Compared directly, since Widen would turn byte 0x80 into a single unit of the wrong value
  // instead of U+20AC.
  EXPECT_TRUE(page->product == info.productName) << "code page " << acp;
  EXPECT_TRUE(page->bios == info.biosVersion) << "code page " << acp;
}

// --- A table from an earlier reader ----------------------------------------------------------

// The product's heap blocks, seen through this program's import table (the product is linked
// into it); the WMI worker allocates on its own thread.
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapFreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);
// The real heap functions, set in ProbeHeap::SetUp once both hooks are installed.
HeapAllocFn g_realHeapAlloc = nullptr;
HeapFreeFn g_realHeapFree = nullptr;
// Guards g_liveBlocks, because the WMI worker and the test thread both allocate and free. It
// exists only between ProbeHeap's SetUp and TearDown.
CRITICAL_SECTION g_heapLock;
// Addresses allocated through the hook and not yet freed, in order of allocation.
std::vector<void*> g_liveBlocks;

// Records a block after the real allocation succeeded. A failed one returns null and leaves no
// entry.
LPVOID WINAPI CountingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  void* block = g_realHeapAlloc(heap, flags, bytes);
  EnterCriticalSection(&g_heapLock);
  if (block != nullptr) g_liveBlocks.push_back(block);
  LeaveCriticalSection(&g_heapLock);
  return block;
}

// Drops the block's entry, then frees it. A block that was allocated before the hooks went in has
// no entry and is simply passed on.
BOOL WINAPI CountingHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  EnterCriticalSection(&g_heapLock);
  for (size_t i = 0; i < g_liveBlocks.size(); ++i) {
    if (g_liveBlocks[i] == block) {
      g_liveBlocks.erase(g_liveBlocks.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // The entry is gone before the memory is. In the other order another thread could be given the
  // same address and record it, and this call would then erase the new entry.
  LeaveCriticalSection(&g_heapLock);
  return g_realHeapFree(heap, flags, block);
}

// Adds heap tracking to the fixture, so a test can compare the blocks still held with the table
// the product says it has.
class ProbeHeap : public Probe {
 protected:
  void SetUp() override {
    Probe::SetUp();
    // Comes before the hooks, since their replacements enter this lock on the first heap call.
    InitializeCriticalSection(&g_heapLock);
    g_liveBlocks.clear();
    alloc_ = new tw_test::ScopedImportHook("KERNEL32.dll", "HeapAlloc",
                                           reinterpret_cast<void*>(&CountingHeapAlloc));
    free_ = new tw_test::ScopedImportHook("KERNEL32.dll", "HeapFree",
                                          reinterpret_cast<void*>(&CountingHeapFree));
    ASSERT_TRUE(alloc_->installed() && free_->installed());
    g_realHeapAlloc = alloc_->original<HeapAllocFn>();
    g_realHeapFree = free_->original<HeapFreeFn>();
  }
  // The hooks go first, so that no replacement can enter the lock once it is deleted.
  void TearDown() override {
    delete free_;
    delete alloc_;
    DeleteCriticalSection(&g_heapLock);
    Probe::TearDown();
  }
  // The blocks the product holds: none, or only the table in hand.
  static std::vector<void*> Live() { return g_liveBlocks; }
  // The expected list for comparison with Live(): one entry while a table is held, an empty list
  // when smbiosTable is null.
  static std::vector<void*> TableOnly() {
    return smbiosTable != nullptr ? std::vector<void*>{smbiosTable} : std::vector<void*>{};
  }

  tw_test::ScopedImportHook* alloc_ = nullptr;
  tw_test::ScopedImportHook* free_ = nullptr;
};

// Each reader starts from an empty state: a table left by an earlier call is freed, not lost.
TEST_F(ProbeHeap, AReaderFreesTheTableAnEarlierReaderLeft) {
  g_firmware = Firmware::Fake;
  g_fakeTable = smbios_test::Bios("first");
  UseFakeWmi(StandardTable());
  // The reader is called directly, not through Run, so its table stays in hand for the next reader
  // to deal with.
  ASSERT_EQ(1, GetSMBIOSFromSystemAPI());
  EXPECT_EQ(TableOnly(), Live());
  g_fakeTable = smbios_test::Bios("second");
  ASSERT_EQ(1, GetSMBIOSFromSystemAPI());
  EXPECT_EQ(TableOnly(), Live()) << "the firmware reader lost the earlier table";
  // Now a firmware table is replaced by a WMI one; the call after it covers WMI after WMI.
  ASSERT_EQ(1, GetSMBIOSFromWMI());
  EXPECT_EQ(TableOnly(), Live()) << "the WMI reader lost the earlier table";
  ASSERT_EQ(1, GetSMBIOSFromWMI());
  EXPECT_EQ(TableOnly(), Live()) << "the WMI reader lost the earlier table";
  EXPECT_EQ(StandardTable().size(), smbiosTableSize);

  SystemInfo info;
  Run(&info);
  EXPECT_TRUE(Live().empty()) << Live().size() << " blocks left after the probe";
  // The probe asks the firmware first, so "second" replaces the WMI table still in hand. The other
  // texts are empty because this table has no system structure.
  ExpectTexts(info, "", "", "", "second");
}

// A reader that finds nothing leaves no table, whatever an earlier call left: the probe then
// asks the next source instead of walking the old table.
TEST_F(ProbeHeap, ATableLeftByAnEarlierCallIsNotTakenForTheNextProbe) {
  g_firmware = Firmware::Fake;
  g_fakeTable = smbios_test::Bios("left over");
  ASSERT_EQ(1, GetSMBIOSFromSystemAPI());
  // From here on the firmware reader finds nothing. If it left the old table in place, the BIOS
  // version would read "left over" and the WMI traces would be missing.
  g_firmware = Firmware::Missing;
  UseFakeWmi(StandardTable());
  SystemInfo info;
  EXPECT_EQ(WmiTraces(StandardTable().size()), Run(&info));
  ExpectTexts(info, "Orvane", "SN-0042", "Volt Book 15", "V1.23");
  EXPECT_TRUE(Live().empty());

  // The same for the WMI reader: its empty answer is not the earlier table.
  ASSERT_EQ(1, GetSMBIOSFromWMI());
  FakeWmi_Revoke();
  wmiRegistered_ = false;
  UseFakeWmi(StandardTable(), VT_NULL);
  // The reader reports failure with 0, and the table it took over from the successful call must be
  // freed all the same.
  EXPECT_EQ(0, GetSMBIOSFromWMI());
  EXPECT_EQ(nullptr, smbiosTable);
  EXPECT_TRUE(Live().empty());
}

// --- The machine-type probe ------------------------------------------------------------------

using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                      HANDLE);
// The original CreateFileW, for opens of other names. The test that installs the hook sets it
// before running the probe.
CreateFileWFn g_realCreateFileW = nullptr;
// The event handed out as the device. It is kept so that the test can ask afterwards whether the
// probe closed it.
HANDLE g_deviceHandle = nullptr;
DWORD g_deviceAccess = 0, g_deviceShare = 0, g_deviceDisposition = 0, g_deviceFlags = 0;

// The maker's ACPI utility device does not exist here: its opening is made to succeed with a
// handle of the test's own (an event), so that its closing can be seen.
HANDLE WINAPI DeviceCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                DWORD disposition, DWORD flags, HANDLE templ) {
  // Only the exact device name is answered here. Other files opened during the run must keep
  // working.
  if (lstrcmpW(name, L"\\\\.\\KVEACPI") != 0) {
    return g_realCreateFileW(name, access, share, sa, disposition, flags, templ);
  }
  g_deviceAccess = access;
  g_deviceShare = share;
  g_deviceDisposition = disposition;
  g_deviceFlags = flags;
  // Any kernel object would do, since CloseHandle closes an event just as it closes a file.
  g_deviceHandle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return g_deviceHandle;
}

// CreateFileW is not hooked here, so the device cannot be opened and the probe settles on the
// other machine type.
TEST_F(Probe, MachineTypeIsEpcUnderWine) {
  SystemInfo info;
  Run(&info);
  EXPECT_EQ(MACHINE_EPC, info.machineType);
}

TEST_F(Probe, MachineTypeIsNotebookWhenTheUtilityDeviceOpens) {
  g_firmware = Firmware::Fake;
  g_fakeTable = StandardTable();
  SystemInfo info;
  std::vector<std::wstring> traces;
  {
    tw_test::ScopedImportHook device("KERNEL32.dll", "CreateFileW",
                                     reinterpret_cast<void*>(&DeviceCreateFileW));
    ASSERT_TRUE(device.installed());
    // Set before Run, because the replacement forwards other opens through it.
    g_realCreateFileW = device.original<CreateFileWFn>();
    traces = Run(&info);
  }
  EXPECT_EQ(MACHINE_NOTEBOOK, info.machineType);
  EXPECT_EQ((std::vector<std::wstring>{Trace(L"Sys_GetSystemInformation\n"),
                                       Trace(L"after GetSMBIOSFromSystemAPI\n"),
                                       Trace(L"MACHINE_NOTEBOOK\n")}),
            traces);
  ExpectTexts(info, "Orvane", "SN-0042", "Volt Book 15", "V1.23");
  EXPECT_EQ(static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE), g_deviceAccess);
  EXPECT_EQ(static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE), g_deviceShare);
  EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), g_deviceDisposition);
  EXPECT_EQ(0u, g_deviceFlags);
  DWORD flags = 0;
  // The query fails for a handle that is closed. The check comes soon after the run, as Windows
  // may give the same value to a handle created later.
  EXPECT_FALSE(GetHandleInformation(g_deviceHandle, &flags)) << "the device handle stayed open";
}

}  // namespace
