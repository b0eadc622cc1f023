// The installed-product lookup against a scratch HKLM, and the version comparison.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "setup/product_lookup.h"
#include "tests/support/machine.h"

namespace {

using tw_test::SetRegBinary;
using tw_test::SetRegString;

const std::wstring kList = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct VersionCase {
  const wchar_t* version;
  const wchar_t* reference;
  BOOL less;
};

class VersionLess : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionLess, ComparesHexadecimalFields) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(c.less, IsVersionLess(c.version, c.reference))
      << tw_test::Narrow(c.version) << " < " << tw_test::Narrow(c.reference);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionLess,
    ::testing::Values(
        VersionCase{L"2.0.4", L"2.0.4", FALSE},  // equal is not less
        VersionCase{L"2.0", L"2.0.4", TRUE},     // a missing field counts as 0
        VersionCase{L"2.0.4.1", L"2.0.4", FALSE},
        VersionCase{L"2.0.10", L"2.0.4", FALSE},  // 10 is sixteen
        VersionCase{L"2.0.9", L"2.0.A", TRUE},    // A is ten
        VersionCase{L"v2.0.3", L"2.0.4", TRUE},   // leading v skipped
        VersionCase{L"V2.0.3", L"2.0.4", TRUE},
        VersionCase{L"2..4", L"2.0.4", FALSE},    // empty field dropped: 2, 4
        VersionCase{L".2.0.3.", L"2.0.4", TRUE},  // leading and trailing dots ignored
        VersionCase{L"1.2.3.4.5.6.7.8.9.1", L"1.2.3.4.5.6.7.8.9.2", FALSE},  // nine compared
        VersionCase{L"1.2.3.4.5.6.7.8.8.9", L"1.2.3.4.5.6.7.8.9.0", TRUE},
        VersionCase{L"2.0.3", L"2.0.4", TRUE}, VersionCase{L"2.0.4", L"2.0.3", FALSE},
        VersionCase{L"2.0.x", L"2.0.1", TRUE},                  // no digits: 0
        VersionCase{L"2.0.0x5", L"2.0.4", FALSE},               // "0x" prefix accepted
        VersionCase{L"2.0.-1", L"2.0.0", TRUE},                 // signed comparison
        VersionCase{L"2.0.FFFFFFFFF", L"2.0.7FFFFFFF", FALSE},  // clamped to the largest value
        VersionCase{L"vv2", L"1", TRUE},                        // one v only: "v2" reads as 0
        VersionCase{L"", L"2.0.4", TRUE}, VersionCase{L"2.0.A", L"2.0.4", FALSE}));

TEST(VersionLess, NullStringsGiveFalse) {
  EXPECT_FALSE(IsVersionLess(nullptr, L"2.0.4"));
  EXPECT_FALSE(IsVersionLess(L"1.0", nullptr));
}

// Every test runs against a scratch HKLM, so the machine's own uninstall list is untouched.
class FindInstalledProductTest : public ::testing::Test {
 protected:
  FindInstalledProductTest() : override_(L"product_lookup") {}

  void Entry(const std::wstring& key, const std::wstring& name, const std::wstring& version,
             const std::wstring& location = L"") {
    ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, kList + L"\\" + key, L"DisplayName", name));
    if (!version.empty())
      SetRegString(HKEY_LOCAL_MACHINE, kList + L"\\" + key, L"DisplayVersion", version);
    if (!location.empty())
      SetRegString(HKEY_LOCAL_MACHINE, kList + L"\\" + key, L"InstallLocation", location);
  }

  BOOL Find() {
    // Marker values show what the lookup left untouched.
    for (auto* text :
         {product_.keyPath, product_.version, product_.location, product_.listedLocation}) {
      wmemset(text, L'#', 20);
      text[20] = 0;
    }
    product_.listedLocationRead = ListedFolder::kRead;
    return FindInstalledProduct(&product_);
  }

  tw_test::ScopedMachineKeyOverride override_;
  InstalledProduct product_;
  const wchar_t* const version_ = product_.version;
  const wchar_t* const location_ = product_.location;
  const wchar_t* const keyPath_ = product_.keyPath;
};

TEST_F(FindInstalledProductTest, NoUninstallListFindsNothing) {
  EXPECT_FALSE(Find());
  EXPECT_STREQ(L"", version_);
  EXPECT_STREQ(L"", location_);
  EXPECT_STREQ(L"", keyPath_);
}

TEST_F(FindInstalledProductTest, FindsTheEntryWithItsValues) {
  Entry(L"Other", L"Something Else", L"9.9");
  Entry(L"{5D0C7B21-94E6-4A3F-B8D2-6E1F0A9C3B47}", L"Orvane Volt Mira", L"2.1.0",
        L"C:\\Program Files\\Orvane Volt Mira");
  EXPECT_TRUE(Find());
  EXPECT_STREQ(L"2.1.0", version_);
  EXPECT_STREQ(L"C:\\Program Files\\Orvane Volt Mira", location_);
  EXPECT_STREQ(
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      L"{5D0C7B21-94E6-4A3F-B8D2-6E1F0A9C3B47}",
      keyPath_);
}

struct NameCase {
  const wchar_t* displayName;
  DWORD type;
  bool matches;
};

class DisplayNameMatching : public FindInstalledProductTest,
                            public ::testing::WithParamInterface<NameCase> {};

TEST_P(DisplayNameMatching, MatchesOnlyTheExactNameIgnoringCase) {
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, kList + L"\\Entry", L"DisplayName",
                           GetParam().displayName, GetParam().type));
  SetRegString(HKEY_LOCAL_MACHINE, kList + L"\\Entry", L"DisplayVersion", L"2.1.0");
  EXPECT_EQ(GetParam().matches ? TRUE : FALSE, Find());
  EXPECT_EQ(GetParam().matches ? std::wstring(kList + L"\\Entry") : std::wstring(), keyPath_);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayNameMatching,
    ::testing::Values(NameCase{L"Orvane Volt Mira", REG_SZ, true},
                      NameCase{L"ORVANE volt MIRA", REG_SZ, true},    // case ignored
                      NameCase{L"Orvane Volt Mira ", REG_SZ, false},  // trailing blank
                      NameCase{L"Orvane Volt Mira", REG_EXPAND_SZ, false},
                      NameCase{L"Orvane Volt", REG_SZ, false}, NameCase{L"", REG_SZ, false}));

// An entry whose key refuses this program every access (an empty access list) while it lives:
// Wine enforces a key's access list as Windows does. The owner may still change the list, which
// is how it is taken off again, so that the scratch key can be removed.
class ScopedLockedKey {
 public:
  explicit ScopedLockedKey(const std::wstring& path) : path_(path) { SetDacl(true); }
  ~ScopedLockedKey() { SetDacl(false); }

 private:
  void SetDacl(bool empty) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot change the access list of " << tw_test::Narrow(path_);
      return;
    }
    ACL acl;
    InitializeAcl(&acl, sizeof(acl), ACL_REVISION);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    // Empty: nobody may do anything; none: everybody may do everything.
    SetSecurityDescriptorDacl(&sd, empty ? TRUE : FALSE, empty ? &acl : nullptr, FALSE);
    EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd));
    RegCloseKey(key);
  }
  std::wstring path_;
};

// An entry that the lookup passes over, enumerated before the matching one: the search goes on
// to the next entry and finds the match.
enum class PassedOver { LongDisplayName, CannotBeOpened };

struct PassedOverCase {
  const char* name;
  PassedOver entry;
};

class EntryBeforeTheMatch : public FindInstalledProductTest,
                            public ::testing::WithParamInterface<PassedOverCase> {};

TEST_P(EntryBeforeTheMatch, IsPassedOverAndTheMatchFound) {
  std::unique_ptr<ScopedLockedKey> locked;
  switch (GetParam().entry) {
    case PassedOver::LongDisplayName:
      Entry(L"A", std::wstring(100, L'x'), L"1.0");  // one character over its buffer
      break;
    case PassedOver::CannotBeOpened: {
      // An entry of the product itself: read, it would be the match.
      Entry(L"A", L"Orvane Volt Mira", L"1.0", L"C:\\Locked");
      locked.reset(new ScopedLockedKey(kList + L"\\A"));
      HKEY probe = nullptr;
      ASSERT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kList + L"\\A").c_str(), 0,
                                                   KEY_QUERY_VALUE, &probe))
          << "the locked entry still opens";
      break;
    }
  }
  Entry(L"B", L"Orvane Volt Mira", L"2.1.0", L"C:\\Found");
  EXPECT_TRUE(Find());
  EXPECT_EQ(kList + L"\\B", keyPath_);
  EXPECT_STREQ(L"2.1.0", version_);
  EXPECT_STREQ(L"C:\\Found", location_);
}

INSTANTIATE_TEST_SUITE_P(Table, EntryBeforeTheMatch,
                         ::testing::Values(PassedOverCase{"display_name_longer_than_its_buffer",
                                                          PassedOver::LongDisplayName},
                                           PassedOverCase{"entry_that_cannot_be_opened",
                                                          PassedOver::CannotBeOpened}),
                         [](const ::testing::TestParamInfo<PassedOverCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FindInstalledProductTest, FirstMatchWinsEvenWithoutVersion) {
  Entry(L"A", L"Orvane Volt Mira", L"", L"C:\\First");
  Entry(L"B", L"Orvane Volt Mira", L"2.1.0", L"C:\\Second");
  EXPECT_FALSE(Find());
  EXPECT_STREQ(L"", version_);
  EXPECT_STREQ(L"C:\\First", location_);
  EXPECT_EQ(kList + L"\\A", keyPath_);
}

struct VersionValueCase {
  const char* name;
  DWORD type;
  std::wstring data;  // as stored, terminator included where wanted
};

class VersionValue : public FindInstalledProductTest,
                     public ::testing::WithParamInterface<VersionValueCase> {};

TEST_P(VersionValue, UnreadableVersionMeansNotFoundButKeyPathIsSet) {
  Entry(L"E", L"Orvane Volt Mira", L"", L"C:\\Loc");
  const std::wstring& data = GetParam().data;
  if (GetParam().type != REG_NONE) {
    ASSERT_TRUE(SetRegBinary(HKEY_LOCAL_MACHINE, kList + L"\\E", L"DisplayVersion", GetParam().type,
                             data.data(), static_cast<DWORD>(data.size() * sizeof(wchar_t))));
  }
  EXPECT_FALSE(Find()) << GetParam().name;
  EXPECT_STREQ(L"", version_);
  EXPECT_EQ(kList + L"\\E", keyPath_);
  EXPECT_STREQ(L"C:\\Loc", location_);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionValue,
    ::testing::Values(VersionValueCase{"missing", REG_NONE, L""},
                      VersionValueCase{"expand string", REG_EXPAND_SZ, std::wstring(L"2.1.0", 6)},
                      VersionValueCase{"binary", REG_BINARY, std::wstring(L"2.1.0", 6)},
                      VersionValueCase{"empty", REG_SZ, std::wstring(1, L'\0')},
                      VersionValueCase{"30 characters", REG_SZ, std::wstring(30, L'1') + L'\0'},
                      VersionValueCase{"30 characters, no terminator", REG_SZ,
                                       std::wstring(30, L'1')}),
    [](const ::testing::TestParamInfo<VersionValueCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += isalnum(*p) ? *p : '_';
      return name;
    });

TEST_F(FindInstalledProductTest, VersionOf29CharactersFits) {
  Entry(L"E", L"Orvane Volt Mira", std::wstring(29, L'2'));
  EXPECT_TRUE(Find());
  EXPECT_EQ(std::wstring(29, L'2'), version_);
}

TEST_F(FindInstalledProductTest, VersionEndsAtItsFirstNull) {
  Entry(L"E", L"Orvane Volt Mira", L"");
  std::wstring data(L"2.1.0\0junk", 11);
  SetRegBinary(HKEY_LOCAL_MACHINE, kList + L"\\E", L"DisplayVersion", REG_SZ, data.data(),
               static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  EXPECT_TRUE(Find());
  EXPECT_STREQ(L"2.1.0", version_);
}

TEST_F(FindInstalledProductTest, InstallLocationOf260CharactersIsLeftEmpty) {
  std::wstring fits = L"C:\\" + std::wstring(256, L'a');  // 259 characters
  std::wstring tooLong = fits + L"b";                     // 260 characters
  Entry(L"E", L"Orvane Volt Mira", L"2.1.0", tooLong);
  EXPECT_TRUE(Find());
  EXPECT_STREQ(L"", location_);

  SetRegString(HKEY_LOCAL_MACHINE, kList + L"\\E", L"InstallLocation", fits);
  EXPECT_TRUE(Find());
  EXPECT_EQ(fits, location_);
}

TEST_F(FindInstalledProductTest, InstallLocationOfAnotherTypeIsLeftEmpty) {
  Entry(L"E", L"Orvane Volt Mira", L"2.1.0");
  SetRegString(HKEY_LOCAL_MACHINE, kList + L"\\E", L"InstallLocation", L"C:\\X", REG_EXPAND_SZ);
  EXPECT_TRUE(Find());
  EXPECT_STREQ(L"", location_);
}

// The one entry found gives its install location both ways: as a REG_SZ of fewer than 260
// characters taken as it is (the leftover files' folder), and as the ownership proof reads
// every listed folder, trimmed and expanded, up to 1,023 characters. An entry of another
// program before it names another folder, which neither reading takes.
TEST_F(FindInstalledProductTest, InstallLocationIsReadForTheLeftoverFilesAndForTheProof) {
  SetEnvironmentVariableW(L"TW_LOOKUP_ROOT", L"D:\\Apps");
  const std::wstring long260 = L"C:\\" + std::wstring(257, L'a');
  const std::wstring long1024 = L"C:\\" + std::wstring(1021, L'a');
  const struct {
    const char* name;
    DWORD type;  // REG_NONE: no value
    std::wstring data;
    std::wstring location;
    ListedFolder listed;
    std::wstring listedLocation;
  } cases[] = {
      {"plain", REG_SZ, L"C:\\Loc", L"C:\\Loc", ListedFolder::kRead, L"C:\\Loc"},
      {"quoted, blanks around", REG_SZ, L" \"C:\\Program Files\\Loc\" ",
       L" \"C:\\Program Files\\Loc\" ", ListedFolder::kRead, L"C:\\Program Files\\Loc"},
      {"reference in REG_SZ", REG_SZ, L"%TW_LOOKUP_ROOT%\\Loc", L"%TW_LOOKUP_ROOT%\\Loc",
       ListedFolder::kRead, L"D:\\Apps\\Loc"},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, L"%TW_LOOKUP_ROOT%\\Loc", L"", ListedFolder::kRead,
       L"D:\\Apps\\Loc"},
      {"260 characters", REG_SZ, long260, L"", ListedFolder::kRead, long260},
      {"1,024 characters", REG_SZ, long1024, L"", ListedFolder::kUnreadable, L""},
      {"REG_BINARY", REG_BINARY, L"C:\\Loc", L"", ListedFolder::kUnreadable, L""},
      {"missing", REG_NONE, L"", L"", ListedFolder::kNone, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kList);
    Entry(L"A", L"Something Else", L"9.9", L"C:\\Other");
    Entry(L"E", L"Orvane Volt Mira", L"2.1.0");
    if (c.type != REG_NONE) {
      ASSERT_TRUE(SetRegBinary(HKEY_LOCAL_MACHINE, kList + L"\\E", L"InstallLocation", c.type,
                               c.data.c_str(),
                               static_cast<DWORD>((c.data.size() + 1) * sizeof(wchar_t))));
    }
    EXPECT_TRUE(Find());
    EXPECT_EQ(c.location, location_);
    EXPECT_EQ(c.listed, product_.listedLocationRead);
    EXPECT_EQ(c.listedLocation, product_.listedLocation);
  }
  SetEnvironmentVariableW(L"TW_LOOKUP_ROOT", nullptr);
}

// The lookup reads the uninstall list of its own registry view: on 64-bit Windows the 32-bit
// Setup sees HKLM\SOFTWARE\Wow6432Node, the 64-bit one the native key. A scratch key standing
// in for HKLM has no views, so these rows use the machine's real uninstall list, with an entry
// of a key name of the test's own: listed in this program's view it is found, listed only in
// the other width's view it is not.
struct ViewCase {
  const char* name;
  REGSAM view;  // where the entry is listed: 0 for this program's own view
  BOOL found;
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class InstalledProductView : public ::testing::TestWithParam<ViewCase> {
 protected:
  void SetUp() override { Remove(); }
  void TearDown() override { Remove(); }
  static void Remove() {
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry);
    tw_test::DeleteRegTree(HKEY_LOCAL_MACHINE, kEntry, tw_test::kOtherView);
  }
  static const std::wstring kEntry;
};
const std::wstring InstalledProductView::kEntry = kList + L"\\tw_test product_lookup view";

TEST_P(InstalledProductView, OnlyTheEntriesOfItsOwnViewCount) {
  InstalledProduct product = {};
  wchar_t* const keyPath = product.keyPath;
  ASSERT_FALSE(FindInstalledProduct(&product))
      << "the machine already lists the product: " << tw_test::Narrow(keyPath);

  const ViewCase& c = GetParam();
  ASSERT_TRUE(SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayName", L"Orvane Volt Mira", REG_SZ,
                           c.view));
  ASSERT_TRUE(
      SetRegString(HKEY_LOCAL_MACHINE, kEntry, L"DisplayVersion", L"2.1.0", REG_SZ, c.view));
  keyPath[0] = L'\0';
  EXPECT_EQ(c.found, FindInstalledProduct(&product));
  EXPECT_EQ(c.found ? kEntry : std::wstring(), keyPath);
}

INSTANTIATE_TEST_SUITE_P(Machine, InstalledProductView,
                         ::testing::Values(ViewCase{"OwnView", 0, TRUE},
                                           ViewCase{"OtherWidthsView", tw_test::kOtherView, FALSE}),
                         [](const ::testing::TestParamInfo<ViewCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
