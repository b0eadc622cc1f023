// The resources Windows reads from the built programs before they run: each program's manifest
// (the execution level it asks for and, for Setup, DPI awareness) and Setup's version block. The
// programs are loaded as data files, as Windows' own tools read them, and never started.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/machine.h"

namespace {

struct ModuleFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

UniqueModule LoadAsData(const std::wstring& path) {
  UniqueModule module(LoadLibraryExW(path.c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  EXPECT_TRUE(module) << tw_test::Narrow(path) << " error " << GetLastError();
  return module;
}

// The bytes of one resource, in the language the file holds it in; empty when missing.
std::string ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = module ? FindResourceW(module, name, type) : nullptr;
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return data ? std::string(data, SizeofResource(module, found)) : std::string();
}

// The manifest Windows reads for a program at its start: RT_MANIFEST, identifier 1.
std::string Manifest(const std::wstring& program) {
  UniqueModule module = LoadAsData(program);
  return ResourceBytes(module.get(), RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
}

// One element of the manifest found by its local name (any namespace prefix): its attributes
// and its text up to the next tag.
struct Element {
  int count = 0;  // how many elements of that name the manifest holds
  std::map<std::string, std::string> attributes;
  std::string text;
};

Element FindElement(const std::string& xml, const std::string& localName) {
  Element element;
  const std::regex start("<(?:[A-Za-z_][\\w.-]*:)?" + localName + "(\\s[^>]*?)?(/?)>");
  auto begin = std::sregex_iterator(xml.begin(), xml.end(), start);
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    if (++element.count > 1) continue;
    const std::string attributes = (*it)[1].str();
    const std::regex attribute("([\\w:.-]+)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')");
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      element.attributes[(*a)[1].str()] = (*a)[2].matched ? (*a)[2].str() : (*a)[3].str();
    }
    if ((*it)[2].str().empty()) {
      const size_t from = it->position() + it->length();
      element.text = xml.substr(from, xml.find('<', from) - from);
      element.text = std::regex_replace(element.text, std::regex("^\\s+|\\s+$"), "");
    }
  }
  return element;
}

// --- Execution level -------------------------------------------------------------------------

struct LevelCase {
  const char* name;
  std::wstring (*program)();
  const char* level;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class ExecutionLevel : public ::testing::TestWithParam<LevelCase> {};

// The one requestedExecutionLevel of the manifest, in the trust information's requested
// privileges, with the level the program is meant to run at and no UI access.
TEST_P(ExecutionLevel, IsRequestedWithoutUiAccess) {
  const std::string manifest = Manifest(GetParam().program());
  ASSERT_FALSE(manifest.empty()) << "no manifest";
  Element level = FindElement(manifest, "requestedExecutionLevel");
  ASSERT_EQ(1, level.count) << manifest;
  EXPECT_EQ(GetParam().level, level.attributes["level"]);
  EXPECT_EQ("false", level.attributes["uiAccess"]);

  Element trustInfo = FindElement(manifest, "trustInfo");
  EXPECT_EQ("urn:schemas-microsoft-com:asm.v3", trustInfo.attributes["xmlns"]);
  const size_t trust = manifest.find("trustInfo");
  const size_t privileges = manifest.find("requestedPrivileges");
  const size_t request = manifest.find("requestedExecutionLevel");
  const size_t privilegesEnd = manifest.find("/requestedPrivileges>");
  EXPECT_TRUE(trust < privileges && privileges < request && request < privilegesEnd)
      << "the level lies outside trustInfo/security/requestedPrivileges:\n"
      << manifest;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ExecutionLevel,
    ::testing::Values(LevelCase{"Setup", &tw_test::SetupExe, "requireAdministrator"},
                      LevelCase{"Launcher", &tw_test::LauncherExe, "asInvoker"}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(SetupManifest, DeclaresDpiAwareness) {
  const std::string manifest = Manifest(tw_test::SetupExe());
  Element dpi = FindElement(manifest, "dpiAware");
  ASSERT_EQ(1, dpi.count) << manifest;
  EXPECT_EQ("http://schemas.microsoft.com/SMI/2005/WindowsSettings", dpi.attributes["xmlns"]);
  EXPECT_EQ("true", dpi.text);
  const size_t settings = manifest.find("windowsSettings");
  const size_t declared = manifest.find("dpiAware");
  const size_t settingsEnd = manifest.find("/windowsSettings>");
  EXPECT_TRUE(settings < declared && declared < settingsEnd)
      << "dpiAware lies outside windowsSettings:\n"
      << manifest;
}

// --- Setup's version block -------------------------------------------------------------------

// Setup's version block as the resource holds it, read with the version functions (they work
// on a copy: VerQueryValueW may write into the block).
class SetupVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    UniqueModule module = LoadAsData(tw_test::SetupExe());
    const std::string bytes =
        ResourceBytes(module.get(), RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
    ASSERT_FALSE(bytes.empty()) << "no version block";
    block_.assign(bytes.begin(), bytes.end());
    block_.resize(block_.size() * 3);  // room for what VerQueryValueW adds
  }

  struct Translation {
    WORD language, codePage;
  };
  // The block's translations: language and code page of each string table.
  std::vector<Translation> Translations() {
    Translation* first = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&first), &bytes)) {
      return {};
    }
    return std::vector<Translation>(first, first + bytes / sizeof(Translation));
  }

  // The string value in the block's first translation.
  std::wstring String(const wchar_t* name) {
    const std::vector<Translation> translations = Translations();
    if (translations.empty()) return L"(no translation)";
    wchar_t query[64];
    wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\%s", translations[0].language,
              translations[0].codePage, name);
    wchar_t* value = nullptr;
    UINT units = 0;
    return VerQueryValueW(block_.data(), query, reinterpret_cast<void**>(&value), &units)
               ? std::wstring(value)
               : L"(missing)";
  }

  std::vector<BYTE> block_;
};

TEST_F(SetupVersion, NamesTheProgramAndItsVersionInUsEnglish) {
  const std::vector<Translation> translations = Translations();
  ASSERT_EQ(1u, translations.size());
  EXPECT_EQ(0x0409, translations[0].language);
  EXPECT_EQ(1200, translations[0].codePage);

  EXPECT_EQ(L"Installer Application", String(L"FileDescription"));
  EXPECT_EQ(L"Setup", String(L"InternalName"));
  EXPECT_EQ(L"Setup.exe", String(L"OriginalFilename"));
  EXPECT_EQ(TARNWICK_VERSION_TEXT, String(L"FileVersion"));
  EXPECT_EQ(TARNWICK_VERSION_TEXT, String(L"ProductVersion"));
}

TEST_F(SetupVersion, FixedPartGivesTheProjectsVersion) {
  const WORD version[] = {TARNWICK_VERSION_NUMBERS};  // project() in the top CMakeLists.txt
  const DWORD high = MAKELONG(version[1], version[0]);
  const DWORD low = MAKELONG(version[3], version[2]);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT bytes = 0;
  ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&fixed), &bytes));
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), bytes);
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  EXPECT_EQ(high, fixed->dwFileVersionMS);
  EXPECT_EQ(low, fixed->dwFileVersionLS);
  EXPECT_EQ(high, fixed->dwProductVersionMS);
  EXPECT_EQ(low, fixed->dwProductVersionLS);
  EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
}

}  // namespace
