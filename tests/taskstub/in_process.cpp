#include "tests/taskstub/in_process.h"

#include <taskschd.h>

#include "tests/taskstub/stand_in.h"

namespace taskstub {

ScopedInProcessScheduler::ScopedInProcessScheduler() {
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &ScopedInProcessScheduler::Run, this, 0, nullptr);
  WaitForSingleObject(ready_, 30000);
}

ScopedInProcessScheduler::~ScopedInProcessScheduler() {
  SetEvent(stop_);
  WaitForSingleObject(thread_, 30000);
  CloseHandle(thread_);
  CloseHandle(ready_);
  CloseHandle(stop_);
}

// The registering thread stays in the apartment (keeping it alive) until the scope ends.
DWORD WINAPI ScopedInProcessScheduler::Run(LPVOID param) {
  auto* self = static_cast<ScopedInProcessScheduler*>(param);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  DWORD cookie = 0;
  self->registered_ = CoRegisterClassObject(__uuidof(TaskScheduler), ClassFactory(),
                                            CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  SetEvent(self->ready_);
  WaitForSingleObject(self->stop_, INFINITE);
  // The cookie means something only after a successful registration. Revoking comes before
  // CoUninitialize, while this thread is still in the apartment.
  if (SUCCEEDED(self->registered_)) CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}

}  // namespace taskstub
