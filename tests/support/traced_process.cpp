#include "tests/support/traced_process.h"

#include <map>

#include "tests/support/import_hook.h"
#include "util/process/debug_string.h"

namespace tw_test {
namespace {

// Copies one plain value out of the process. A short read counts as a failure, so *out is complete
// whenever this returns true.
template <typename T>
bool ReadRemote(HANDLE process, ULONG_PTR address, T* out) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, reinterpret_cast<const void*>(address), out, sizeof(T), &got) &&
         got == sizeof(T);
}

// Reads byte by byte so that it never touches memory beyond the terminator, which may not be
// readable. Stops at 512 characters or at the first failed read and returns what it has by then.
std::string ReadRemoteAnsi(HANDLE process, ULONG_PTR address) {
  std::string text;
  char c = 0;
  while (text.size() < 512 && ReadRemote(process, address + text.size(), &c) && c != 0)
    text.push_back(c);
  return text;
}

// Address held by the main module's import slot for dll!function, or 0.
ULONG_PTR FindRemoteImport(HANDLE process, ULONG_PTR base, const std::string& dll,
                           const std::string& function) {
  // The header types have this program's own width, so the traced program must be as wide as the
  // test program.
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS nt;
  if (!ReadRemote(process, base, &dos) || !ReadRemote(process, base + dos.e_lfanew, &nt)) return 0;
  const IMAGE_DATA_DIRECTORY& dir = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (ULONG_PTR at = base + dir.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR desc;
    // A descriptor without a name ends the import table.
    if (!ReadRemote(process, at, &desc) || desc.Name == 0) return 0;
    if (lstrcmpiA(ReadRemoteAnsi(process, base + desc.Name).c_str(), dll.c_str()) != 0) continue;
    for (ULONG_PTR i = 0;; ++i) {
      IMAGE_THUNK_DATA name, slot;
      // The two thunk arrays run in parallel: OriginalFirstThunk still holds the names, FirstThunk
      // the addresses the loader put in. Entry 3 of a 64-bit program is thus 24 bytes into both. A
      // zero entry ends this descriptor, and the search goes on with the next one.
      if (!ReadRemote(process, base + desc.OriginalFirstThunk + i * sizeof(name), &name) ||
          name.u1.AddressOfData == 0) {
        break;
      }
      // An import by ordinal has no name to compare; its value must not be taken for an address.
      if (IMAGE_SNAP_BY_ORDINAL(name.u1.Ordinal)) continue;
      std::string imported = ReadRemoteAnsi(
          process, base + name.u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name));
      if (imported != function) continue;
      if (!ReadRemote(process, base + desc.FirstThunk + i * sizeof(slot), &slot)) return 0;
      return slot.u1.Function;
    }
  }
}

bool WriteBreakpoint(HANDLE process, ULONG_PTR address) {
  DWORD old = 0;
  void* at = reinterpret_cast<void*>(address);
  // Code pages are normally not writable, so the protection is lifted for this one byte and put
  // back afterwards.
  if (!VirtualProtectEx(process, at, 1, PAGE_EXECUTE_READWRITE, &old)) return false;
  const BYTE int3 = 0xCC;
  SIZE_T written = 0;
  bool ok = WriteProcessMemory(process, at, &int3, 1, &written) && written == 1;
  VirtualProtectEx(process, at, 1, old, &old);
  // Keeps the processor from running a stale copy of the instruction that was just replaced.
  FlushInstructionCache(process, at, 1);
  return ok;
}

// The registers and thread-block field a breakpoint's return uses: the only differences
// between the two widths. A 32-bit WINAPI function also takes its arguments off the stack.
#ifdef _WIN64
ULONG_PTR& InstructionPointer(CONTEXT& context) { return context.Rip; }
ULONG_PTR& StackPointer(CONTEXT& context) { return context.Rsp; }
ULONG_PTR& Result(CONTEXT& context) { return context.Rax; }
const ULONG_PTR kLastErrorOffset = 0x68;
// In the 64-bit calling convention the caller cleans up the stack, so only the return address is
// popped.
DWORD CalleeArgumentBytes(const CallFailure&) { return 0; }
#else
DWORD& InstructionPointer(CONTEXT& context) { return context.Eip; }
DWORD& StackPointer(CONTEXT& context) { return context.Esp; }
DWORD& Result(CONTEXT& context) { return context.Eax; }
const ULONG_PTR kLastErrorOffset = 0x34;
DWORD CalleeArgumentBytes(const CallFailure& failure) { return failure.argumentBytes; }
#endif

// Returns at once from the function whose first instruction the thread is stopped at, as if it
// had failed: result in the result register, last error in the thread block.
void ReturnAtOnce(HANDLE process, HANDLE thread, ULONG_PTR threadBlock,
                  const CallFailure& failure) {
  // Works only while the thread is stopped at the function's first instruction: the stack pointer
  // then still points at the return address. For a 32-bit function with three arguments,
  // argumentBytes is 12 and the stack pointer moves by 4 + 12 = 16. The replaced instruction never
  // has to run, so the breakpoint can stay in place for later calls.
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  GetThreadContext(thread, &context);
  ULONG_PTR returnAddress = 0;
  ReadRemote(process, StackPointer(context), &returnAddress);
  InstructionPointer(context) = returnAddress;
  StackPointer(context) += sizeof(ULONG_PTR) + CalleeArgumentBytes(failure);
  Result(context) = static_cast<ULONG_PTR>(failure.result);
  SetThreadContext(thread, &context);
  const DWORD lastError = failure.lastError;
  WriteProcessMemory(process, reinterpret_cast<void*>(threadBlock + kLastErrorOffset), &lastError,
                     sizeof(lastError), nullptr);
}

// A debug string of the process, read whole (tw::ReadDebugString).
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  std::vector<wchar_t> text(info.nDebugStringLength + 1, L'\0');
  const DWORD chars = tw::ReadDebugString(process, info, text.data(), info.nDebugStringLength);
  return std::wstring(text.data(), chars);
}

}  // namespace

// Gives the program 30 seconds to end by itself before killing it. The join must come before the
// handles are closed, since Loop still signals them.
TracedProcess::~TracedProcess() {
  if (thread_.joinable()) {
    if (!Wait(30000)) Kill();
    thread_.join();
  }
  if (started_) CloseHandle(started_);
  if (ended_) CloseHandle(ended_);
}

// Call once per object: assigning to thread_ while it still holds a running thread would end the
// test program.
bool TracedProcess::Start(const std::wstring& commandLine, const std::wstring& directory,
                          const std::vector<CallFailure>& failures) {
  // Both events are manual-reset, so once set they stay set and Wait can succeed repeatedly.
  started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ended_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Sized before the thread starts, because Loop indexes it directly; a failure that is never hit
  // reports 0.
  hits_.assign(failures.size(), 0);
  thread_ = std::thread(&TracedProcess::Loop, this, commandLine, directory, failures);
  // Loop sets startOk_, startError_ and pid_ before this event, so they can be read without the
  // lock from here on.
  WaitForSingleObject(started_, INFINITE);
  return startOk_;
}

bool TracedProcess::Wait(DWORD timeoutMs) {
  // Before Start there is no event, and the answer is false. After true, exitCode_ is final.
  return ended_ != nullptr && WaitForSingleObject(ended_, timeoutMs) == WAIT_OBJECT_0;
}

void TracedProcess::Kill() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock keeps Loop from closing the handle during the call; once the process is gone process_
  // is null and nothing happens.
  if (process_ != nullptr) TerminateProcess(process_, 0xDEAD);
}

std::vector<std::wstring> TracedProcess::traces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return traces_;
}

std::wstring TracedProcess::tracesText() const {
  std::wstring all;
  // Goes through traces(), which returns a copy, so the lock is not held while the text is built.
  for (const std::wstring& line : traces()) all += L"[" + line + L"]\n";
  return all;
}

std::vector<int> TracedProcess::failureHits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hits_;
}

void TracedProcess::Loop(std::wstring commandLine, std::wstring directory,
                         std::vector<CallFailure> failures) {
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  startOk_ =
      CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                     nullptr, directory.empty() ? nullptr : directory.c_str(), &si, &pi) != FALSE;
  if (!startOk_) {
    startError_ = GetLastError();
    SetEvent(started_);
    SetEvent(ended_);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
  SetEvent(started_);

  std::map<DWORD, HANDLE> threads;          // thread id -> handle (owned by the debug API)
  std::map<DWORD, ULONG_PTR> threadBlocks;  // thread id -> TEB
  std::map<ULONG_PTR, size_t> breakpoints;  // address -> index into failures
  ULONG_PTR imageBase = 0;
  bool loaderBreakpointSeen = false;

  for (;;) {
    DEBUG_EVENT ev = {};
    if (!WaitForDebugEvent(&ev, INFINITE)) break;
    DWORD status = DBG_CONTINUE;
    bool done = false;
    switch (ev.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
        threads[ev.dwThreadId] = ev.u.CreateProcessInfo.hThread;
        threadBlocks[ev.dwThreadId] =
            reinterpret_cast<ULONG_PTR>(ev.u.CreateProcessInfo.lpThreadLocalBase);
        imageBase = reinterpret_cast<ULONG_PTR>(ev.u.CreateProcessInfo.lpBaseOfImage);
        break;
      case CREATE_THREAD_DEBUG_EVENT:
        threads[ev.dwThreadId] = ev.u.CreateThread.hThread;
        threadBlocks[ev.dwThreadId] =
            reinterpret_cast<ULONG_PTR>(ev.u.CreateThread.lpThreadLocalBase);
        break;
      case EXIT_THREAD_DEBUG_EVENT:
        threads.erase(ev.dwThreadId);
        threadBlocks.erase(ev.dwThreadId);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& info = ev.u.DebugString;
        const std::wstring text = ReadDebugString(pi.hProcess, info);
        if (onTrace_) onTrace_(text);
        std::lock_guard<std::mutex> lock(mutex_);
        traces_.push_back(text);
        break;
      }
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& rec = ev.u.Exception.ExceptionRecord;
        if (rec.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
          break;
        }
        const auto address = reinterpret_cast<ULONG_PTR>(rec.ExceptionAddress);
        if (!loaderBreakpointSeen) {
          // The loader's breakpoint: the imports are bound now, so the functions to fail can be
          // found through the program's own import table.
          loaderBreakpointSeen = true;
          for (size_t i = 0; i < failures.size(); ++i) {
#ifndef _WIN64
            if (failures[i].argumentBytes == 0) continue;
#endif
            ULONG_PTR target =
                FindRemoteImport(pi.hProcess, imageBase, failures[i].dll, failures[i].function);
            if (target != 0 && WriteBreakpoint(pi.hProcess, target)) breakpoints[target] = i;
          }
          break;
        }
        auto hit = breakpoints.find(address);
        if (hit == breakpoints.end()) break;
        ReturnAtOnce(pi.hProcess, threads[ev.dwThreadId], threadBlocks[ev.dwThreadId],
                     failures[hit->second]);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++hits_[hit->second];
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        exitCode_ = ev.u.ExitProcess.dwExitCode;
        done = true;
        break;
      default: break;
    }
    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    if (done) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    process_ = nullptr;
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  SetEvent(ended_);
}

TracedRun RunTraced(const std::wstring& commandLine, const std::wstring& directory, DWORD timeoutMs,
                    const std::vector<CallFailure>& failures) {
  TracedRun run;
  TracedProcess process;
  run.started = process.Start(commandLine, directory, failures);
  run.startError = process.startError();
  if (run.started) {
    run.ended = process.Wait(timeoutMs);
    // A program that overruns is killed and given 10 seconds to go, so its traces up to then are
    // returned; ended stays false to tell this from a normal end.
    if (!run.ended) {
      process.Kill();
      process.Wait(10000);
    }
  }
  run.exitCode = process.exitCode();
  run.traces = process.traces();
  return run;
}

namespace {
// Globals, because the hook is a plain function without an object. Only one TraceCapture may
// therefore live at a time.
std::mutex g_captureMutex;
std::vector<std::wstring>* g_captured = nullptr;
ScopedImportHook* g_captureHook = nullptr;
}  // namespace

TraceCapture::TraceCapture() : previous_(nullptr) {
  std::lock_guard<std::mutex> lock(g_captureMutex);
  // The list exists before the hook is set, and the lock holds back calls from other threads until
  // both are ready.
  g_captured = new std::vector<std::wstring>();
  g_captureHook = new ScopedImportHook("KERNEL32.dll", "OutputDebugStringW",
                                       reinterpret_cast<void*>(&TraceCapture::Capture));
}

TraceCapture::~TraceCapture() {
  std::lock_guard<std::mutex> lock(g_captureMutex);
  // The hook goes first; a call already waiting in Capture then finds a null list and drops its
  // text.
  delete g_captureHook;
  g_captureHook = nullptr;
  delete g_captured;
  g_captured = nullptr;
}

std::vector<std::wstring> TraceCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_captureMutex);
  return g_captured ? *g_captured : std::vector<std::wstring>();
}

void WINAPI TraceCapture::Capture(LPCWSTR text) {
  std::lock_guard<std::mutex> lock(g_captureMutex);
  // A null text is recorded as an empty line. Nothing is passed on to the real OutputDebugStringW.
  if (g_captured) g_captured->push_back(text ? text : L"");
}

}  // namespace tw_test
