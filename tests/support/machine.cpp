#include "tests/support/machine.h"

#include <shellapi.h>
#include <shlwapi.h>

namespace tw_test {

std::wstring WinPath(const std::string& unixPath) {
  std::wstring out = L"Z:";
  for (char c : unixPath) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  if (GetFileAttributesW(out.c_str()) != INVALID_FILE_ATTRIBUTES) return out;
  // Not on Z:: Wine's own name for it (\\?\unix\..., read-only in the test machine).
  typedef WCHAR*(CDECL * DosFileNameFn)(LPCSTR);
  auto dosFileName = reinterpret_cast<DosFileNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  WCHAR* name = dosFileName != nullptr ? dosFileName(unixPath.c_str()) : nullptr;
  if (name == nullptr) return out;
  std::wstring dos = name;
  HeapFree(GetProcessHeap(), 0, name);
  return dos;
}

std::wstring UnixPath(const std::wstring& path) {
  typedef char*(CDECL * UnixFileNameFn)(LPCWSTR);
  auto unixFileName = reinterpret_cast<UnixFileNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixFileName == nullptr) return L"";
  char* text = unixFileName(path.c_str());
  if (text == nullptr) return L"";
  std::wstring out;
  for (const char* c = text; *c; ++c) out.push_back(static_cast<wchar_t>(*c));
  HeapFree(GetProcessHeap(), 0, text);
  return out;
}

bool StartUnix(const wchar_t* program, const std::wstring& arguments) {
  std::wstring line = std::wstring(program) + L" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  std::wstring application = WinPath(Narrow(program));
  if (!CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return false;
  }
  if (info.hProcess) CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
  return true;
}

bool MakeUnixLink(const std::wstring& target, const std::wstring& link) {
  const std::wstring parent = link.substr(0, link.rfind(L'\\'));
  const std::wstring name = link.substr(link.rfind(L'\\') + 1);
  if (!StartUnix(L"/bin/ln",
                 L"-s \"" + UnixPath(target) + L"\" \"" + UnixPath(parent) + L"/" + name + L"\"")) {
    return false;
  }
  // Listed (not opened): a link to a folder is seen whether or not its target exists.
  return WaitFor([&] {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(link.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
  });
}

std::wstring SetupExe() { return WinPath(TARNWICK_SETUP_EXE); }
std::wstring LauncherExe() { return WinPath(TARNWICK_LAUNCHER_EXE); }
std::wstring ToolExe(const wchar_t* name) {
  return WinPath(TARNWICK_TOOLS_DIR) + L"\\" + name + L".exe";
}

std::wstring ScratchFolder(const std::wstring& name) {
  std::wstring path = L"C:\\tw_test\\" + name;
  RemoveTree(path);
  MakeFolders(path);
  return path;
}

std::wstring NativeSystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
    GetSystemWindowsDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\Sysnative";
  }
  GetSystemDirectoryW(folder, MAX_PATH);
  return folder;
}

#ifdef _WIN64
const REGSAM kOtherView = KEY_WOW64_32KEY;
#else
const REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

bool SetRegBinary(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                  const void* data, DWORD bytes, REGSAM view) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG rc = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool SetRegString(HKEY root, const std::wstring& path, const wchar_t* name,
                  const std::wstring& value, DWORD type, REGSAM view) {
  return SetRegBinary(root, path, name, type, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), view);
}

bool SetRegMultiString(HKEY root, const std::wstring& path, const wchar_t* name,
                       const std::vector<std::wstring>& items) {
  std::wstring data;
  for (const std::wstring& item : items) {
    data += item;
    data.push_back(L'\0');
  }
  data.push_back(L'\0');
  return SetRegBinary(root, path, name, REG_MULTI_SZ, data.data(),
                      static_cast<DWORD>(data.size() * sizeof(wchar_t)));
}

bool RegKeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool RegValueExists(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

std::wstring GetRegString(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return L"";
  wchar_t buffer[4096] = {};
  DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
  LONG rc = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                         nullptr, buffer, &bytes);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? buffer : L"";
}

void DeleteRegTree(HKEY root, const std::wstring& path, REGSAM view) {
  if (view == 0) {
    SHDeleteKeyW(root, path.c_str());
    return;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
  RegDeleteTreeW(key, nullptr);
  RegCloseKey(key);
  RegDeleteKeyExW(root, path.c_str(), view, 0);
}

void DeleteRegValue(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  if (view == 0) {
    SHDeleteValueW(root, path.c_str(), name);
    return;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

bool WriteTextFile(const std::wstring& path, const std::string& contents) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == contents.size();
}

std::string ReadTextFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeFolders(const std::wstring& path) {
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
}

void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
  }
  RemoveDirectoryW(path.c_str());
}

std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

HANDLE StartProcess(const std::wstring& commandLine, DWORD flags, DWORD* pid) {
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                      &pi)) {
    return nullptr;
  }
  CloseHandle(pi.hThread);
  if (pid != nullptr) *pid = pi.dwProcessId;
  return pi.hProcess;
}

long RunToEnd(const std::wstring& commandLine, DWORD timeoutMs, DWORD flags, long notStarted) {
  HANDLE process = StartProcess(commandLine, flags);
  if (process == nullptr) return notStarted;
  WaitForSingleObject(process, timeoutMs);
  DWORD code = static_cast<DWORD>(-1);
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<long>(code);
}

ScopedMachineKeyOverride::ScopedMachineKeyOverride(const std::wstring& name)
    : path_(L"Software\\TarnwickTest\\" + name) {
  SHDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, key);
  RegCloseKey(key);
}

ScopedMachineKeyOverride::~ScopedMachineKeyOverride() {
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  SHDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
}

namespace {
const wchar_t kOpenVerb[] = L"Msi.Package\\shell\\Open\\command";
}

ScopedPackageOpenRecorder::ScopedPackageOpenRecorder() {
  previous_ = GetRegString(HKEY_CLASSES_ROOT, kOpenVerb, nullptr);
  hadPrevious_ = RegGetValueW(HKEY_CLASSES_ROOT, kOpenVerb, nullptr, RRF_RT_ANY | RRF_NOEXPAND,
                              &previousType_, nullptr, nullptr) == ERROR_SUCCESS;
  MakeFolders(L"C:\\tw_test");
  log_ = L"C:\\tw_test\\package_open.log";
  DeleteFileW(log_.c_str());
  SetEnvironmentVariableW(L"TARNWICK_RECORD", log_.c_str());
  SetRegString(HKEY_CLASSES_ROOT, L".msi", nullptr, L"Msi.Package");
  SetRegString(HKEY_CLASSES_ROOT, kOpenVerb, nullptr,
               L"\"" + ToolExe(L"recorder") + L"\" \"%1\" %*");
}

ScopedPackageOpenRecorder::~ScopedPackageOpenRecorder() {
  if (hadPrevious_)
    SetRegString(HKEY_CLASSES_ROOT, kOpenVerb, nullptr, previous_, previousType_);
  else
    DeleteRegValue(HKEY_CLASSES_ROOT, kOpenVerb, nullptr);
  SetEnvironmentVariableW(L"TARNWICK_RECORD", nullptr);
}

std::vector<ScopedPackageOpenRecorder::Run> ScopedPackageOpenRecorder::runs() const {
  // The recorder writes UTF-8 records: "cmd=<command line>\ncwd=<folder>\n\n".
  std::string text = ReadTextFile(log_);
  std::vector<Run> out;
  size_t at = 0;
  while ((at = text.find("cmd=", at)) != std::string::npos) {
    size_t end = text.find("\ncwd=", at);
    size_t stop = text.find("\n\n", end);
    if (end == std::string::npos || stop == std::string::npos) break;
    auto wide = [](const std::string& s) {
      int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
      std::wstring w(n, L'\0');
      MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
      return w;
    };
    out.push_back(
        {wide(text.substr(at + 4, end - at - 4)), wide(text.substr(end + 5, stop - end - 5))});
    at = stop;
  }
  return out;
}

std::wstring ScopedPackageOpenRecorder::ParametersOf(const Run& run) {
  // "<recorder>" "<package>" <parameters>
  const std::wstring& line = run.commandLine;
  size_t at = line.find(L'"', 1);  // end of the recorder's own path
  at = line.find(L'"', at + 1);    // start of the package path
  at = line.find(L'"', at + 1);    // its end
  if (at == std::wstring::npos) return L"<unparsed>";
  ++at;
  if (at < line.size() && line[at] == L' ') ++at;
  return line.substr(at);
}

}  // namespace tw_test
