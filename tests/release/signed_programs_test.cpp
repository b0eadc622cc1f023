// The signed release programs as Windows itself sees them. Started by release_test.sh after it
// made a release with a throwaway key; the folders come in the environment as Unix paths:
//   TW_RELEASE_DIR   the release: signed Setup.exe, Launcher.exe and support\dbgrun.exe
//   TW_UNSIGNED_DIR  the same programs unsigned, as built (dist/x86)
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/traced_process.h"

namespace {

std::wstring FolderFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? tw_test::WinPath(value) : L"";
}

std::wstring Signed(const wchar_t* program) {
  return FolderFromEnvironment("TW_RELEASE_DIR") + L"\\" + program;
}
std::wstring Unsigned(const wchar_t* program) {
  return FolderFromEnvironment("TW_UNSIGNED_DIR") + L"\\" + program;
}

// Windows' check of a signed file: WinVerifyTrust with the generic Authenticode policy, no UI and
// no revocation look-up. 0 when the signature is good.
LONG VerifyTrust(const std::wstring& path) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
  LONG result = WinVerifyTrust(noUser, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noUser, &action, &data);
  return result;
}

// A copy of a signed program with one byte of its code changed (the byte in the middle of the
// unsigned program, well inside the signed part of the file).
std::wstring TamperedCopy(const wchar_t* program) {
  std::wstring copy = tw_test::ScratchFolder(L"release_tampered") + L"\\" + program;
  EXPECT_TRUE(CopyFileW(Signed(program).c_str(), copy.c_str(), FALSE));
  WIN32_FILE_ATTRIBUTE_DATA unsignedInfo = {};
  EXPECT_TRUE(
      GetFileAttributesExW(Unsigned(program).c_str(), GetFileExInfoStandard, &unsignedInfo));
  std::unique_ptr<void, decltype(&CloseHandle)> file(
      CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr),
      &CloseHandle);
  EXPECT_NE(INVALID_HANDLE_VALUE, file.get());
  BYTE byte = 0;
  DWORD done = 0;
  const LONG middle = static_cast<LONG>(unsignedInfo.nFileSizeLow / 2);
  SetFilePointer(file.get(), middle, nullptr, FILE_BEGIN);
  EXPECT_TRUE(ReadFile(file.get(), &byte, 1, &done, nullptr) && done == 1);
  byte ^= 0x01;
  SetFilePointer(file.get(), middle, nullptr, FILE_BEGIN);
  EXPECT_TRUE(WriteFile(file.get(), &byte, 1, &done, nullptr) && done == 1);
  return copy;
}

struct TrustCase {
  const char* name;
  std::wstring (*file)();
  LONG expected;
};

void PrintTo(const TrustCase& trustCase, std::ostream* out) { *out << trustCase.name; }

std::string Hex(LONG result) {
  char text[16];
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

class WindowsTrust : public ::testing::TestWithParam<TrustCase> {};

// Wine checks the signature and the digest of the file this way, but not the chain to a trusted
// root: it answers 0 for our throwaway certificate although no root trusts it. The chain is proven
// by `osslsigncode verify` in release_test.sh, with that certificate as the only trusted root.
TEST_P(WindowsTrust, VerifyTrustAnswers) {
  std::wstring file = GetParam().file();
  EXPECT_EQ(Hex(GetParam().expected), Hex(VerifyTrust(file))) << tw_test::Narrow(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsTrust,
    ::testing::Values(TrustCase{"signed_setup", [] { return Signed(L"Setup.exe"); }, 0},
                      TrustCase{"signed_launcher", [] { return Signed(L"Launcher.exe"); }, 0},
                      TrustCase{"unsigned_setup", [] { return Unsigned(L"Setup.exe"); },
                                TRUST_E_NOSIGNATURE},
                      TrustCase{"unsigned_launcher", [] { return Unsigned(L"Launcher.exe"); },
                                TRUST_E_NOSIGNATURE},
                      TrustCase{"setup_one_byte_changed", [] { return TamperedCopy(L"Setup.exe"); },
                                TRUST_E_BAD_DIGEST},
                      TrustCase{"launcher_one_byte_changed",
                                [] { return TamperedCopy(L"Launcher.exe"); }, TRUST_E_BAD_DIGEST}),
    [](const ::testing::TestParamInfo<TrustCase>& info) { return std::string(info.param.name); });

// Every resource of a program, as Windows' resource functions read it from the file.
struct Resource {
  std::wstring type;
  std::wstring name;
  WORD language;
  std::string bytes;
  bool operator==(const Resource& other) const {
    return std::tie(type, name, language, bytes) ==
           std::tie(other.type, other.name, other.language, other.bytes);
  }
};

std::wstring ResourceId(LPCWSTR id) {
  return IS_INTRESOURCE(id) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(id)) : id;
}

struct ModuleFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

// The resource walk's callbacks: WINAPI functions (a lambda has no calling convention to give
// on i686). context is the Walk.
struct Walk {
  HMODULE module;
  std::vector<Resource>* out;
};

BOOL CALLBACK AddLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                          LONG_PTR context) {
  HRSRC found = FindResourceExW(module, type, name, language);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  std::string bytes = data ? std::string(data, SizeofResource(module, found)) : "";
  reinterpret_cast<Walk*>(context)->out->push_back(
      {ResourceId(type), ResourceId(name), language, bytes});
  return TRUE;
}

BOOL CALLBACK AddName(HMODULE, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  EnumResourceLanguagesW(reinterpret_cast<Walk*>(context)->module, type, name, &AddLanguage,
                         context);
  return TRUE;
}

BOOL CALLBACK AddType(HMODULE, LPWSTR type, LONG_PTR context) {
  EnumResourceNamesW(reinterpret_cast<Walk*>(context)->module, type, &AddName, context);
  return TRUE;
}

std::vector<Resource> Resources(const std::wstring& path) {
  UniqueModule module(LoadLibraryExW(path.c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  EXPECT_TRUE(module) << tw_test::Narrow(path) << " error " << GetLastError();
  std::vector<Resource> out;
  if (!module) return out;
  Walk walk{module.get(), &out};
  EnumResourceTypesW(module.get(), &AddType, reinterpret_cast<LONG_PTR>(&walk));
  return out;
}

bool Has(const std::vector<Resource>& resources, const std::wstring& type, const std::wstring& name,
         const std::string& containing = "") {
  for (const Resource& resource : resources)
    if (resource.type == type && resource.name == name &&
        resource.bytes.find(containing) != std::string::npos) {
      return true;
    }
  return false;
}

std::wstring VersionString(const std::wstring& path, const wchar_t* name) {
  DWORD ignored = 0;
  std::vector<BYTE> block(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  if (block.empty() ||
      !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) {
    return L"(no version block)";
  }
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  return VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)
             ? std::wstring(value)
             : L"(missing)";
}

// Signing adds a certificate table behind the image and changes nothing Windows reads from it:
// every resource of the signed program is the unsigned program's, byte for byte.
TEST(SignedResources, SetupKeepsManifestVersionBlockAndIcons) {
  std::vector<Resource> resources = Resources(Signed(L"Setup.exe"));
  EXPECT_TRUE(resources == Resources(Unsigned(L"Setup.exe")));
  EXPECT_TRUE(Has(resources, L"#24", L"#1", "requireAdministrator"));
  EXPECT_TRUE(Has(resources, L"#14", L"#128"));  // the application icon group
  EXPECT_TRUE(Has(resources, L"#16", L"#1"));
  EXPECT_EQ(L"Installer Application", VersionString(Signed(L"Setup.exe"), L"FileDescription"));
  EXPECT_EQ(TARNWICK_VERSION_TEXT, VersionString(Signed(L"Setup.exe"), L"FileVersion"));
}

// The support tool names its version too (the project's, as the programs do).
TEST(SignedResources, DbgrunHasTheProjectsVersion) {
  EXPECT_EQ(TARNWICK_VERSION_TEXT, VersionString(Signed(L"support\\dbgrun.exe"), L"FileVersion"));
  EXPECT_EQ(TARNWICK_VERSION_TEXT,
            VersionString(Signed(L"support\\dbgrun.exe"), L"ProductVersion"));
}

TEST(SignedResources, LauncherKeepsManifestAndIcons) {
  std::vector<Resource> resources = Resources(Signed(L"Launcher.exe"));
  EXPECT_TRUE(resources == Resources(Unsigned(L"Launcher.exe")));
  EXPECT_TRUE(Has(resources, L"#24", L"#1", "asInvoker"));
  EXPECT_TRUE(Has(resources, L"#14", L"#107"));
  EXPECT_TRUE(Has(resources, L"#14", L"#108"));
}

// The signed Setup on a clean machine: the same traces and the same package opening as the
// program it was made from.
TEST(SignedSetup, RunsOnACleanMachine) {
  tw_test::ScopedPackageOpenRecorder recorder;
  auto media = [](const std::wstring& name, const std::wstring& program) {
    std::wstring folder = tw_test::ScratchFolder(name);
    tw_test::MakeFolders(folder + L"\\data");
    tw_test::WriteTextFile(folder + L"\\data\\409.msi", "sample package");
    EXPECT_TRUE(CopyFileW(program.c_str(), (folder + L"\\Setup.exe").c_str(), FALSE));
    return folder;
  };
  std::wstring folder = media(L"release_media", Signed(L"Setup.exe"));
  tw_test::TracedRun run =
      tw_test::RunTraced(L"\"" + folder + L"\\Setup.exe\" /qn", folder, 120000);
  if (!run.started) {
    // Control: the unsigned program of the same build. When that does not start either, this
    // machine cannot run the shipping flavour's programs at all (no 32-bit Wine), which says
    // nothing about the signature.
    std::wstring control = media(L"release_media_unsigned", Unsigned(L"Setup.exe"));
    tw_test::TracedProcess process;
    if (!process.Start(L"\"" + control + L"\\Setup.exe\" /qn", control)) {
      GTEST_SKIP() << "neither the signed nor the unsigned Setup.exe starts on this machine "
                      "(its Wine cannot run this build's programs)";
    }
    process.Wait(120000);
    FAIL() << "the unsigned Setup.exe starts, the signed one does not";
  }
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(0u, run.exitCode);
  const std::wstring tag = L"<VoltMira><Tarnwick> ";
  std::vector<std::wstring> expected = {tag + L"Start Tarnwick\n", tag + L"Install new version\n",
                                        tag + L"Try to launch " + folder + L"\\data\\409.msi\n"};
  EXPECT_EQ(expected, run.traces);
  ASSERT_TRUE(tw_test::WaitFor([&] { return recorder.runs().size() == 1; }));
  EXPECT_EQ(L"/qn", tw_test::ScopedPackageOpenRecorder::ParametersOf(recorder.runs()[0]));
}

}  // namespace
