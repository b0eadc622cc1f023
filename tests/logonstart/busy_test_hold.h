// Holds one caller of a LogonStart operation at its busy test, so that a test can call while the
// module is, or should be, claimed: the caller stops right after its first access to the busy
// mark (LogonStartCurrentState().busyThread), with that one access done. A claim made in the
// same step as the test (an interlocked exchange) is then complete; a claim that reads first and
// writes later is held between the two, every time, instead of in the rare run where the
// scheduler happens to switch threads there.
//
// Nothing in the module can be made to stop there, and no call lies between a read and a write
// of one field, so the field's own page is watched: the caller's call of GetVersionExW (the system
// test just before the busy test) makes the page inaccessible; each access to it then faults
// and is stepped over one instruction (trap flag) with the page opened, and the caller's first
// access to the busy mark is followed by the hold. Works the same for both widths.
#pragma once

#include <windows.h>

#include <memory>

#include "tests/support/import_hook.h"

namespace logonstart_test {

class ScopedBusyTestHold {
 public:
  // Armed: the next thread that calls GetVersionExW through this program's import table is held.
  ScopedBusyTestHold();
  // Lets a held caller go and restores the page.
  ~ScopedBusyTestHold();
  ScopedBusyTestHold(const ScopedBusyTestHold&) = delete;
  ScopedBusyTestHold& operator=(const ScopedBusyTestHold&) = delete;

  bool installed() const;
  // True once the caller is held (its first access to the busy mark done).
  bool WaitUntilHeld(DWORD timeoutMs);
  // Whether that access wrote the busy mark (false: it only read it).
  bool heldAfterAWrite() const;
  // Lets the held caller go on.
  void Release();

 private:
  std::unique_ptr<tw_test::ScopedImportHook> getVersion_;
  void* handler_ = nullptr;
};

}  // namespace logonstart_test
