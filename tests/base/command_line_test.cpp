// tw::SkipProgramName: the command line a program sees, less its own path.
#include <gtest/gtest.h>

#include <string>

#include "util/base/command_line.h"

namespace {

struct SkipCase {
  const wchar_t* commandLine;
  const wchar_t* expected;
};

class SkipProgramName : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipProgramName, LeavesExactlyTheArguments) {
  std::wstring line = GetParam().commandLine;
  EXPECT_EQ(std::wstring(GetParam().expected), tw::SkipProgramName(&line[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkipProgramName,
    ::testing::Values(
        SkipCase{L"Setup.exe", L""}, SkipCase{L"Setup.exe /qn", L"/qn"},
        SkipCase{L"Setup.exe    /qn  ", L"/qn  "},      // blanks after the path skipped
        SkipCase{L"\"C:\\My Media\\Setup.exe\"", L""},  // quoted path, no arguments
        SkipCase{L"\"C:\\My Media\\Setup.exe\" /qn", L"/qn"},
        SkipCase{L"\"C:\\My Media\\Setup.exe\"/qn", L""},  // glued to the quote: still the path
        SkipCase{L"Setup.exe\t/a \"b c\" d", L"/a \"b c\" d"},  // a tab ends the path too
        SkipCase{L"C:\\a\"b c\"d.exe x", L"x"},                 // quotes inside the path
        SkipCase{L"Setup.exe \x01\x02 x", L"x"},                // control characters skipped
        SkipCase{L"", L""}));

}  // namespace
