// Helpers shared by the tests of the process utilities and of the installer runs: real processes
// under chosen names, an observer of the shell's execution calls, a closer for the shell's error
// box and a window that counts the messages dispatched to it.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <psapi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/import_hook.h"
#include "tests/support/machine.h"

namespace proc_test {

// The idle tool built beside these tests: waits, then ends with code 7 (or never ends).
inline std::wstring IdleExe() { return tw_test::WinPath(TARNWICK_IDLE_EXE); }

inline std::wstring OrNull(const wchar_t* text) { return text ? text : L"<null>"; }

// A running copy of the idle tool under a chosen file name; terminated when it goes.
class NamedProcess {
 public:
  // Copies the idle tool to <folder>\<name>, starts it with arguments and waits until it runs.
  NamedProcess(const std::wstring& folder, const std::wstring& name,
               const std::wstring& arguments = L"") {
    tw_test::MakeFolders(folder);
    path_ = folder + L"\\" + name;
    if (!CopyFileW(IdleExe().c_str(), path_.c_str(), FALSE)) return;
    // The search reads the name from the main module, which can be read once the program runs:
    // the tool says so by setting the event named in its environment. A loaded machine makes
    // that take longer, never fail; the limit only ends a wait for a tool that hangs.
    static int started = 0;
    const std::wstring eventName = L"tw_idle_ready_" + std::to_wstring(GetCurrentProcessId()) +
                                   L"_" + std::to_wstring(++started);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    if (ready == nullptr) return;
    SetEnvironmentVariableW(L"TW_IDLE_READY_EVENT", eventName.c_str());
    process_ = tw_test::StartProcess(L"\"" + path_ + L"\" " + arguments, 0, &pid_);
    SetEnvironmentVariableW(L"TW_IDLE_READY_EVENT", nullptr);
    if (process_ != nullptr) {
      HANDLE either[] = {ready, process_};
      running_ = WaitForMultipleObjects(2, either, FALSE, 120000) == WAIT_OBJECT_0;
    }
    CloseHandle(ready);
  }
  ~NamedProcess() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 0xDEAD);
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
    }
    DeleteFileW(path_.c_str());
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

  // The program runs (it said so): its name can be read.
  bool started() const { return running_; }
  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_; }
  // True when the process has ended within timeoutMs. The default is for an ending that is
  // expected (a termination), which a loaded machine may delay.
  bool Ended(DWORD timeoutMs = 60000) const {
    return WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
  }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  std::wstring path_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  bool running_ = false;
};

// One ShellExecuteExW call as the code under test filled the record.
struct ExecuteCall {
  DWORD cbSize = 0;
  ULONG fMask = 0;
  HWND hwnd = nullptr;
  std::wstring verb, file, parameters, directory;  // "<null>" where the field was null
  int nShow = -1;
};

// Observes ShellExecuteExW calls that product code linked into this test program makes (through
// the program's import table) while it lives.
class ShellExecuteSpy {
 public:
  enum Mode {
    kPassThrough,       // the real call
    kWaitForEnd,        // the real call, returning only once the started program has ended
    kSucceedNoProcess,  // no call: reports success without a process handle
  };
  explicit ShellExecuteSpy(Mode mode) : mode_(mode) {
    instance_ = this;
    hook_.reset(new tw_test::ScopedImportHook("SHELL32.dll", "ShellExecuteExW",
                                              reinterpret_cast<void*>(&Hook)));
    original_ = hook_->original<decltype(&ShellExecuteExW)>();
  }
  ~ShellExecuteSpy() {
    hook_.reset();
    instance_ = nullptr;
    for (HANDLE process : processes_) CloseHandle(process);
  }
  bool installed() const { return hook_->installed(); }
  const std::vector<ExecuteCall>& calls() const { return calls_; }
  // Duplicates of the process handles the real calls returned, in call order.
  const std::vector<HANDLE>& processes() const { return processes_; }

 private:
  static BOOL WINAPI Hook(SHELLEXECUTEINFOW* info) {
    ShellExecuteSpy* self = instance_;
    ExecuteCall call;
    call.cbSize = info->cbSize;
    call.fMask = info->fMask;
    call.hwnd = info->hwnd;
    call.verb = OrNull(info->lpVerb);
    call.file = OrNull(info->lpFile);
    call.parameters = OrNull(info->lpParameters);
    call.directory = OrNull(info->lpDirectory);
    call.nShow = info->nShow;
    self->calls_.push_back(call);
    if (self->mode_ == kSucceedNoProcess) {
      info->hProcess = nullptr;
      info->hInstApp = reinterpret_cast<HINSTANCE>(33);
      return TRUE;
    }
    BOOL ok = self->original_(info);
    if (ok && info->hProcess != nullptr) {
      HANDLE copy = nullptr;
      DuplicateHandle(GetCurrentProcess(), info->hProcess, GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      self->processes_.push_back(copy);
      if (self->mode_ == kWaitForEnd) self->waitOriginal_(copy, 30000);
    }
    return ok;
  }

  static ShellExecuteSpy* instance_;
  Mode mode_;
  std::unique_ptr<tw_test::ScopedImportHook> hook_;
  decltype(&ShellExecuteExW) original_ = nullptr;
  // Not through this program's import table, which a test may have hooked as well.
  decltype(&WaitForSingleObject) waitOriginal_ =
      reinterpret_cast<decltype(&WaitForSingleObject)>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WaitForSingleObject")));
  std::vector<ExecuteCall> calls_;
  std::vector<HANDLE> processes_;
};
inline ShellExecuteSpy* ShellExecuteSpy::instance_ = nullptr;

// Closes every message box of this process while it lives (the shell shows one when a program
// cannot be started, as Windows does) and keeps the texts it saw.
class ErrorBoxCloser {
 public:
  ErrorBoxCloser() : thread_([this] { Run(); }) {}
  ~ErrorBoxCloser() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::wstring> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  static BOOL CALLBACK Visit(HWND window, LPARAM context) {
    auto* self = reinterpret_cast<ErrorBoxCloser*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (pid != GetCurrentProcessId() || lstrcmpW(className, L"#32770") != 0 ||
        !IsWindowVisible(window)) {
      return TRUE;
    }
    wchar_t text[512] = {};
    GetWindowTextW(GetDlgItem(window, 0xFFFF), text, 512);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->texts_.push_back(text);
    }
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return TRUE;
  }
  void Run() {
    while (!stop_) {
      EnumWindows(Visit, reinterpret_cast<LPARAM>(this));
      Sleep(50);
    }
  }

  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::wstring> texts_;
  std::thread thread_;
};

// A message-only window of the calling thread that counts the messages dispatched to it.
class MessageCounter {
 public:
  static const UINT kMessage = WM_APP + 17;
  MessageCounter() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TarnwickMessageCounter";
    RegisterClassW(&wc);
    window_ = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
    count_ = 0;
  }
  ~MessageCounter() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  bool ready() const { return window_ != nullptr; }
  bool Post() const { return PostMessageW(window_, kMessage, 0, 0) != FALSE; }
  int dispatched() const { return count_; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kMessage) {
      ++count_;
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  static int count_;
  HWND window_ = nullptr;
};
inline int MessageCounter::count_ = 0;

// Counts the calling thread's calls of an imported kernel function made through this program's
// import table while it lives (other threads' calls are let through uncounted).
template <typename Fn>
class CallCounter;

template <typename R, typename... Args>
class CallCounter<R(WINAPI*)(Args...)> {
 public:
  using Fn = R(WINAPI*)(Args...);
  CallCounter(const char* dll, const char* function) {
    instance_ = this;
    thread_ = GetCurrentThreadId();
    // Known before the hook goes in: other threads may call through it at once.
    original_ = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), function)));
    hook_.reset(new tw_test::ScopedImportHook(dll, function, reinterpret_cast<void*>(&Hook)));
  }
  ~CallCounter() {
    hook_.reset();
    instance_ = nullptr;
  }
  bool installed() const { return hook_->installed(); }
  // The arguments of each counted call.
  const std::vector<std::tuple<Args...>>& calls() const { return calls_; }
  // The argument at Index of each counted call, in call order.
  template <size_t Index>
  std::vector<std::tuple_element_t<Index, std::tuple<Args...>>> arguments() const {
    std::vector<std::tuple_element_t<Index, std::tuple<Args...>>> out;
    for (const auto& call : calls_) out.push_back(std::get<Index>(call));
    return out;
  }

 private:
  static R WINAPI Hook(Args... args) {
    CallCounter* self = instance_;
    if (GetCurrentThreadId() == self->thread_) self->calls_.emplace_back(args...);
    return self->original_(args...);
  }
  static CallCounter* instance_;
  std::unique_ptr<tw_test::ScopedImportHook> hook_;
  Fn original_ = nullptr;
  DWORD thread_ = 0;
  std::vector<std::tuple<Args...>> calls_;
};
template <typename R, typename... Args>
CallCounter<R(WINAPI*)(Args...)>* CallCounter<R(WINAPI*)(Args...)>::instance_ = nullptr;

}  // namespace proc_test
