// Runs a program under a small debugger loop of the test's own and collects every string it
// writes with OutputDebugString, in order, exactly as written (no line end added or removed).
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw_test {

// Makes one imported call of the traced program's main module fail: whenever the program calls
// it, the call returns `result` at once with `lastError` as the thread's last error. Done with a
// breakpoint on the function the import table names, so the program itself is unchanged.
// Used where Wine cannot produce a failure that Windows can.
struct CallFailure {
  std::string dll;       // as the import table names it, compared without case
  std::string function;  // imported name
  ULONG_PTR result = 0;
  DWORD lastError = 0;
  // 32-bit programs only: the bytes of arguments the function takes off the stack as it returns
  // (4 for each argument of a WINAPI function). A failure without them is not set up there.
  DWORD argumentBytes = 0;
};

class TracedProcess {
 public:
  TracedProcess() = default;
  ~TracedProcess();
  TracedProcess(const TracedProcess&) = delete;
  TracedProcess& operator=(const TracedProcess&) = delete;

  // Starts commandLine (directory: its working folder, empty for the current one) under the
  // debugger loop, which runs on a thread of its own. Returns false if it could not start.
  bool Start(const std::wstring& commandLine, const std::wstring& directory = L"",
             const std::vector<CallFailure>& failures = {});
  // Called on the debugger thread with each string as it arrives (set before Start).
  void setOnTrace(std::function<void(const std::wstring&)> onTrace) { onTrace_ = onTrace; }
  // Waits up to timeoutMs for the program to end; true when it has.
  bool Wait(DWORD timeoutMs);
  // Ends the program (used by tests that give up on it).
  void Kill();

  DWORD pid() const { return pid_; }
  // GetLastError of the failed start; 0 once started.
  DWORD startError() const { return startError_; }
  DWORD exitCode() const { return exitCode_; }
  std::vector<std::wstring> traces() const;
  // The traces joined, each on its own, for failure messages.
  std::wstring tracesText() const;
  // How many times each CallFailure was hit, in the order given.
  std::vector<int> failureHits() const;

 private:
  void Loop(std::wstring commandLine, std::wstring directory, std::vector<CallFailure> failures);

  std::function<void(const std::wstring&)> onTrace_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::wstring> traces_;
  std::vector<int> hits_;
  HANDLE started_ = nullptr;
  HANDLE ended_ = nullptr;
  bool startOk_ = false;
  DWORD startError_ = 0;
  DWORD pid_ = 0;
  DWORD exitCode_ = STILL_ACTIVE;
  HANDLE process_ = nullptr;
};

struct TracedRun {
  bool started = false;
  DWORD startError = 0;  // GetLastError of a failed start
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  std::vector<std::wstring> traces;
};

// Runs commandLine to its end (at most timeoutMs) and returns what it traced.
TracedRun RunTraced(const std::wstring& commandLine, const std::wstring& directory = L"",
                    DWORD timeoutMs = 60000, const std::vector<CallFailure>& failures = {});

// Collects what code in this test program writes with OutputDebugStringW while it lives.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  std::vector<std::wstring> lines() const;

 private:
  static void WINAPI Capture(LPCWSTR text);
  void* previous_;
};

}  // namespace tw_test
