// Puts the stand-in Task Scheduler in place of the real one inside this test program while it
// lives: its class object is registered for CLSID_TaskScheduler from a thread of the
// multithreaded apartment, so CoCreateInstance on any other such thread gets the stand-in.
#pragma once

#include <windows.h>

namespace taskstub {

class ScopedInProcessScheduler {
 public:
  ScopedInProcessScheduler();
  ~ScopedInProcessScheduler();
  ScopedInProcessScheduler(const ScopedInProcessScheduler&) = delete;
  ScopedInProcessScheduler& operator=(const ScopedInProcessScheduler&) = delete;

  // The result of CoRegisterClassObject (S_OK when the stand-in is in place).
  HRESULT registered() const { return registered_; }

 private:
  static DWORD WINAPI Run(LPVOID self);
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  HANDLE stop_ = nullptr;
  HRESULT registered_ = E_FAIL;
};

}  // namespace taskstub
