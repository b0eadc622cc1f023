// Names compared as the file system compares them: letter case aside, up to the longest name a
// counted string of the system holds (16,383 characters); longer ones exactly.
#include <gtest/gtest.h>

#include <string>

#include "util/base/file_names.h"

namespace {

TEST(CompareFileNames, LetterCaseAsideUpToTheLongestCountedName) {
  const struct {
    int chars;
    bool equal;  // a name and its upper-case spelling
  } cases[] = {{1, true}, {16383, true}, {16384, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chars);
    const std::wstring lower(static_cast<size_t>(c.chars), L'a');
    const std::wstring upper(static_cast<size_t>(c.chars), L'A');
    EXPECT_EQ(c.equal, tw::CompareFileNames(lower.c_str(), c.chars, upper.c_str(), c.chars) == 0);
    EXPECT_EQ(c.equal, tw::SameFileName(lower.c_str(), upper.c_str()));
  }
}

}  // namespace
