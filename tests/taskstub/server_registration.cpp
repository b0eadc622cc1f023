#include "tests/taskstub/server_registration.h"

#include <windows.h>

#include "tests/support/machine.h"

namespace taskstub {
namespace {

const wchar_t kServerKey[] =
    L"Software\\Classes\\CLSID\\{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}\\InprocServer32";
const wchar_t kBackupKey[] = L"Software\\Tarnwick\\TestBackup\\TaskSchedulerInprocServer32";

}  // namespace

void RestoreOriginalServer() {
  using namespace tw_test;
  // The backup key doubles as the sign that a swap is in place: without it nothing is touched.
  if (!RegKeyExists(HKEY_CURRENT_USER, kBackupKey)) return;
  SetRegString(HKEY_LOCAL_MACHINE, kServerKey, nullptr,
               GetRegString(HKEY_CURRENT_USER, kBackupKey, nullptr));
  SetRegString(HKEY_LOCAL_MACHINE, kServerKey, L"ThreadingModel",
               GetRegString(HKEY_CURRENT_USER, kBackupKey, L"ThreadingModel"));
  // Deleted last, so a restore that is cut short can be run again.
  DeleteRegTree(HKEY_CURRENT_USER, kBackupKey);
}

ScopedServerRegistration::ScopedServerRegistration(const std::wstring& dllPath,
                                                   const std::wstring& folder) {
  using namespace tw_test;
  RestoreOriginalServer();
  server_ = folder + L"\\taskstub.dll";
  journal_ = folder + L"\\taskstub.log";
  store_ = folder + L"\\taskstub.tasks";
  DeleteFileW(journal_.c_str());
  DeleteFileW(store_.c_str());
  if (!CopyFileW(dllPath.c_str(), server_.c_str(), FALSE)) return;
  // The chain stops at the first failure, so the original is overwritten only once both its values
  // are saved.
  ok_ = SetRegString(HKEY_CURRENT_USER, kBackupKey, nullptr,
                     GetRegString(HKEY_LOCAL_MACHINE, kServerKey, nullptr)) &&
        SetRegString(HKEY_CURRENT_USER, kBackupKey, L"ThreadingModel",
                     GetRegString(HKEY_LOCAL_MACHINE, kServerKey, L"ThreadingModel")) &&
        SetRegString(HKEY_LOCAL_MACHINE, kServerKey, nullptr, server_) &&
        SetRegString(HKEY_LOCAL_MACHINE, kServerKey, L"ThreadingModel", L"Both");
}

ScopedServerRegistration::~ScopedServerRegistration() { RestoreOriginalServer(); }

namespace {

std::vector<std::string> Lines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::string text = tw_test::ReadTextFile(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace

std::vector<std::string> ScopedServerRegistration::JournalLines() const { return Lines(journal_); }

void ScopedServerRegistration::ClearJournal() const { DeleteFileW(journal_.c_str()); }

std::vector<std::string> ScopedServerRegistration::StoredTasks() const { return Lines(store_); }

// The server reads this file when its DLL loads, so set it before the program starts.
void ScopedServerRegistration::SetStoredTasks(const std::vector<std::string>& names) const {
  std::string text;
  for (const std::string& name : names) text += name + "\r\n";
  tw_test::WriteTextFile(store_, text);
}

}  // namespace taskstub
