#include "util/removal/removal_calls_internal.h"

#include "util/base/system_function.h"

namespace tw {
namespace {

RemovalCalls LoadSystemCalls() {
  RemovalCalls calls;
  calls.NtCreateFile = SystemFunction<decltype(calls.NtCreateFile)>("NtCreateFile", L"ntdll.dll");
  calls.NtQueryInformationFile = SystemFunction<decltype(calls.NtQueryInformationFile)>(
      "NtQueryInformationFile", L"ntdll.dll");
  calls.NtSetInformationFile =
      SystemFunction<decltype(calls.NtSetInformationFile)>("NtSetInformationFile", L"ntdll.dll");
  calls.NtQueryDirectoryFile =
      SystemFunction<decltype(calls.NtQueryDirectoryFile)>("NtQueryDirectoryFile", L"ntdll.dll");
  calls.NtQueryVolumeInformationFile = SystemFunction<decltype(calls.NtQueryVolumeInformationFile)>(
      "NtQueryVolumeInformationFile", L"ntdll.dll");
  calls.CreateFileW = &::CreateFileW;
  calls.FindFirstFileW = &::FindFirstFileW;
  calls.GetFinalPathNameByHandleW =
      SystemFunction<decltype(calls.GetFinalPathNameByHandleW)>("GetFinalPathNameByHandleW");
  calls.GetDriveTypeW = &::GetDriveTypeW;
  calls.GetLogicalDrives = &::GetLogicalDrives;
  calls.FindFirstVolumeW = &::FindFirstVolumeW;
  calls.FindNextVolumeW = &::FindNextVolumeW;
  calls.GetKernelObjectSecurity = &::GetKernelObjectSecurity;
  calls.SetKernelObjectSecurity = &::SetKernelObjectSecurity;
  calls.SetFileSecurityW = &::SetFileSecurityW;
  calls.OpenProcessToken = &::OpenProcessToken;
  calls.GetTokenInformation = &::GetTokenInformation;
  calls.AdjustTokenPrivileges = &::AdjustTokenPrivileges;
  calls.LookupPrivilegeValueW = &::LookupPrivilegeValueW;
  calls.LookupAccountNameW = &::LookupAccountNameW;
  return calls;
}

const RemovalCalls* g_installed = nullptr;
// Filled on first use; threads that fill it at once write the same values.
RemovalCalls g_system;
bool g_systemLoaded = false;

}  // namespace

const RemovalCalls& SystemRemovalCalls() {
  if (!g_systemLoaded) {
    g_system = LoadSystemCalls();
    g_systemLoaded = true;
  }
  return g_system;
}

namespace internal {

const RemovalCalls* UseRemovalCalls(const RemovalCalls* calls) {
  const RemovalCalls* previous = g_installed;
  g_installed = calls;
  return previous;
}

const RemovalCalls& RemovalCallsInUse() {
  return g_installed != nullptr ? *g_installed : SystemRemovalCalls();
}

}  // namespace internal
}  // namespace tw
