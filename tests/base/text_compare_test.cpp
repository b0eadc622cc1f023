// tw::EqualTextIgnoringCase: texts that are not file names, letter case aside.
#include <gtest/gtest.h>

#include "util/base/text_compare.h"

namespace {

TEST(EqualTextIgnoringCase, SameCharactersLetterCaseAside) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool equal;
  } cases[] = {
      {L"/msilog", L"/MsiLog", true},
      {L".default", L".DEFAULT", true},
      {L"S-1-5-21-7-1001_classes", L"S-1-5-21-7-1001_Classes", true},
      {L"", L"", true},
      {L"/msilog", L"/msilogs", false},
      {L"USERPROFILE", L"USERPROFILF", false},
      // A character the locale's collation ignores still counts: not the same text.
      {L"TEMP", L"TE\u00ADMP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.a << "\" and \"" << c.b << "\"");
    EXPECT_EQ(c.equal, tw::EqualTextIgnoringCase(c.a, c.b));
    EXPECT_EQ(c.equal, tw::EqualTextIgnoringCase(c.b, c.a));
  }
}

}  // namespace
