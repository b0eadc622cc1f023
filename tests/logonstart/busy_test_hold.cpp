#include "tests/logonstart/busy_test_hold.h"

#include <atomic>

#include "logonstart/logon_start_internal.h"

namespace logonstart_test {
namespace {

const DWORD kTrapFlag = 0x100;

enum Phase : int {
  kOff,       // no hold: the handler passes every exception on
  kArmed,     // the next GetVersionExW caller will be held
  kWatching,  // the page is inaccessible; accesses are stepped over
  kStepping,  // the held caller is executing its first access to the busy mark
  kHeld,      // the held caller waits
  kDone,      // let go; single steps still in flight are finished
};

// The hold's state lives in a section of its own: while the page of the module's state is
// inaccessible, the exception handler must never touch that page itself.
struct HoldState {
  std::atomic<int> phase{kOff};
  std::atomic<DWORD> thread{0};
  std::atomic<bool> wrote{false};
  ULONG_PTR watched = 0;  // address of the busy mark
  ULONG_PTR page = 0;     // its page
  ULONG_PTR pageBytes = 0;
  DWORD protection = 0;  // the page's protection before the hold
  HANDLE held = nullptr;
  HANDLE go = nullptr;
  BOOL(WINAPI* realGetVersionEx)(LPOSVERSIONINFOW) = nullptr;
};
__attribute__((section(".twhold"))) HoldState g_hold;

void ProtectPage(DWORD protection) {
  DWORD previous = 0;
  VirtualProtect(reinterpret_cast<void*>(g_hold.page), g_hold.pageBytes, protection, &previous);
}

BOOL WINAPI HoldingGetVersionEx(LPOSVERSIONINFOW info) {
  int armed = kArmed;
  if (g_hold.phase.compare_exchange_strong(armed, kWatching)) {
    g_hold.thread = GetCurrentThreadId();
    ProtectPage(PAGE_NOACCESS);
  }
  return g_hold.realGetVersionEx(info);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* e) {
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  const int phase = g_hold.phase;
  if (phase == kOff) return EXCEPTION_CONTINUE_SEARCH;
  if (code == EXCEPTION_ACCESS_VIOLATION && e->ExceptionRecord->NumberParameters >= 2) {
    const ULONG_PTR address = e->ExceptionRecord->ExceptionInformation[1];
    if (address - g_hold.page >= g_hold.pageBytes) return EXCEPTION_CONTINUE_SEARCH;
    // An access to the watched page: opened for this one instruction.
    ProtectPage(g_hold.protection);
    if (phase == kWatching && GetCurrentThreadId() == g_hold.thread &&
        address - g_hold.watched < sizeof(void*)) {
      g_hold.wrote = e->ExceptionRecord->ExceptionInformation[0] == 1;
      g_hold.phase = kStepping;
    }
    e->ContextRecord->EFlags |= kTrapFlag;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (code == EXCEPTION_SINGLE_STEP) {
    e->ContextRecord->EFlags &= ~kTrapFlag;
    if (phase == kStepping && GetCurrentThreadId() == g_hold.thread) {
      g_hold.phase = kHeld;
      SetEvent(g_hold.held);
      WaitForSingleObject(g_hold.go, 30000);
      g_hold.phase = kDone;
    } else if (phase == kWatching) {
      ProtectPage(PAGE_NOACCESS);  // stepped over another access: watch again
    }
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

ScopedBusyTestHold::ScopedBusyTestHold() {
  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  g_hold.pageBytes = system.dwPageSize;
  g_hold.watched = reinterpret_cast<ULONG_PTR>(&LogonStartCurrentState().busyThread);
  g_hold.page = g_hold.watched & ~(g_hold.pageBytes - 1);
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(reinterpret_cast<void*>(g_hold.page), &info, sizeof(info));
  g_hold.protection = info.Protect;
  g_hold.thread = 0;
  g_hold.wrote = false;
  g_hold.held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_hold.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  handler_ = AddVectoredExceptionHandler(1, &OnException);
  getVersion_.reset(new tw_test::ScopedImportHook("KERNEL32.dll", "GetVersionExW",
                                                  reinterpret_cast<void*>(&HoldingGetVersionEx)));
  g_hold.realGetVersionEx = getVersion_->original<BOOL(WINAPI*)(LPOSVERSIONINFOW)>();
  if (installed()) g_hold.phase = kArmed;
}

ScopedBusyTestHold::~ScopedBusyTestHold() {
  Release();
  int watching = kWatching;
  if (g_hold.phase.compare_exchange_strong(watching, kDone)) ProtectPage(g_hold.protection);
  // A held caller may still be on its way out of the handler.
  for (int i = 0; i < 100 && g_hold.phase == kHeld; ++i) Sleep(10);
  getVersion_.reset();
  g_hold.phase = kOff;
  if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
  CloseHandle(g_hold.held);
  CloseHandle(g_hold.go);
  g_hold.held = g_hold.go = nullptr;
}

bool ScopedBusyTestHold::installed() const {
  return handler_ != nullptr && getVersion_ && getVersion_->installed() && g_hold.protection != 0;
}

bool ScopedBusyTestHold::WaitUntilHeld(DWORD timeoutMs) {
  return WaitForSingleObject(g_hold.held, timeoutMs) == WAIT_OBJECT_0;
}

bool ScopedBusyTestHold::heldAfterAWrite() const { return g_hold.wrote; }

void ScopedBusyTestHold::Release() {
  if (g_hold.go != nullptr) SetEvent(g_hold.go);
}

}  // namespace logonstart_test
