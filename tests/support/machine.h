// Helpers that prepare and examine the test machine (the Wine prefix): paths of the built
// programs, registry values, files, and the registered "open" verb of installer packages.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tw_test {

// A Unix path as the prefix sees it. Drive Z: is the test run's scratch folder, which holds the
// build tree at its own path and the Unix programs the tests start (/bin/sh, /bin/rm, /bin/ln,
// /usr/bin/python3; scripts/prefix.sh): such a path P is Z:P. Any other path gets the name Wine
// gives it (\\?\unix\P, which the test machine can read but not change).
std::wstring WinPath(const std::string& unixPath);

// The Unix path of a path in the prefix (Wine's own export); empty when there is none.
std::wstring UnixPath(const std::wstring& path);
// Starts a Unix program (Wine starts native programs named by their Z: path: one of those Z:
// holds). It sees the Unix file system as the test machine's sandbox shows it. Wine gives no
// handle to wait on for such a process, so callers poll for its effect.
bool StartUnix(const wchar_t* program, const std::wstring& arguments);
// A Unix symbolic link at link (in the prefix) to target (in the prefix or on Z:), which Wine
// lists as a link (attributes directory and reparse point for a folder); true once it is seen.
bool MakeUnixLink(const std::wstring& target, const std::wstring& link);

// The programs under test and the test tools, as built for this run.
std::wstring SetupExe();
std::wstring LauncherExe();
std::wstring ToolExe(const wchar_t* name);  // "recorder", "window_probe", ...

// A fresh, empty folder C:\tw_test\<name> (removed first if an earlier run left it).
std::wstring ScratchFolder(const std::wstring& name);

// The system folder of the machine's own width, as this program can open it. A 32-bit program
// under WOW64 that names <Windows>\system32 is redirected to syswow64, so what 64-bit parts
// of the system write there (the Task Scheduler's task files) is reached through
// <Windows>\Sysnative; elsewhere this is the system folder.
std::wstring NativeSystemFolder();

// Registry. Paths are relative to root. Without a view flag they are those of this program's
// own view, which is the view of the programs under test (they are built as wide as it is): for
// the shipping 32-bit build on 64-bit Windows, HKLM\SOFTWARE is its 32-bit view. view may name
// kOtherView, the view of the other width, to reach keys that those programs do not see:
// KEY_WOW64_64KEY in the 32-bit build, KEY_WOW64_32KEY in the 64-bit one.
extern const REGSAM kOtherView;
bool SetRegString(HKEY root, const std::wstring& path, const wchar_t* name,
                  const std::wstring& value, DWORD type = REG_SZ, REGSAM view = 0);
bool SetRegBinary(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                  const void* data, DWORD bytes, REGSAM view = 0);
bool SetRegMultiString(HKEY root, const std::wstring& path, const wchar_t* name,
                       const std::vector<std::wstring>& items);
bool RegKeyExists(HKEY root, const std::wstring& path, REGSAM view = 0);
bool RegValueExists(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view = 0);
std::wstring GetRegString(HKEY root, const std::wstring& path, const wchar_t* name,
                          REGSAM view = 0);
void DeleteRegTree(HKEY root, const std::wstring& path, REGSAM view = 0);
void DeleteRegValue(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view = 0);

// Files.
bool WriteTextFile(const std::wstring& path, const std::string& contents);
std::string ReadTextFile(const std::wstring& path);  // empty if missing
bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);
void MakeFolders(const std::wstring& path);
void RemoveTree(const std::wstring& path);     // best effort
std::string Narrow(const std::wstring& text);  // UTF-8, for messages

// Redirects HKEY_LOCAL_MACHINE of this test program to a scratch key under HKCU while it lives,
// so that unit tests of registry code never touch the machine's own keys.
class ScopedMachineKeyOverride {
 public:
  explicit ScopedMachineKeyOverride(const std::wstring& name);
  ~ScopedMachineKeyOverride();

 private:
  std::wstring path_;
};

// Points the "open" verb of installer packages (.msi) at the recorder tool while it lives. The
// recorder appends, for each run, its command line and working folder to the file it names.
class ScopedPackageOpenRecorder {
 public:
  ScopedPackageOpenRecorder();
  ~ScopedPackageOpenRecorder();
  // What each run received: its full command line and its working folder.
  struct Run {
    std::wstring commandLine;
    std::wstring directory;
  };
  std::vector<Run> runs() const;
  // The parameters a run received behind the package path ("%*" of the verb).
  static std::wstring ParametersOf(const Run& run);
  const std::wstring& logPath() const { return log_; }

 private:
  std::wstring previous_;
  DWORD previousType_ = REG_SZ;
  bool hadPrevious_ = false;
  std::wstring log_;
};

// Processes. StartProcess: the new process's handle (the caller closes it), or null when it
// could not start; flags are CreateProcessW's creation flags. RunToEnd: runs commandLine to its
// end (waiting at most timeoutMs) and gives its exit code, or notStarted.
HANDLE StartProcess(const std::wstring& commandLine, DWORD flags = 0, DWORD* pid = nullptr);
long RunToEnd(const std::wstring& commandLine, DWORD timeoutMs = 60000, DWORD flags = 0,
              long notStarted = -1);

// Polls until condition() holds or timeoutMs has passed.
template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs = 10000) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!condition()) {
    if (GetTickCount64() > end) return false;
    Sleep(20);
  }
  return true;
}

}  // namespace tw_test
