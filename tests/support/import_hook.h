// Interception of one imported call in the test program itself.
//
// Product code linked into a test program calls Windows through the program's import table.
// ScopedImportHook swaps one entry of that table for a test's function while it lives, so a
// test can make one platform call fail or observe its arguments where Wine cannot produce the
// behaviour. Nothing in the product knows about it.
#pragma once

#include <windows.h>

namespace tw_test {

class ScopedImportHook {
 public:
  // dll: the imported module's name ("ADVAPI32.dll", compared without case); function: the
  // imported name. replacement must have the same signature and calling convention.
  ScopedImportHook(const char* dll, const char* function, void* replacement);
  ~ScopedImportHook();
  ScopedImportHook(const ScopedImportHook&) = delete;
  ScopedImportHook& operator=(const ScopedImportHook&) = delete;

  bool installed() const { return slot_ != nullptr; }
  // The function the table held before, to call through from the replacement.
  template <typename Fn>
  Fn original() const {
    return reinterpret_cast<Fn>(original_);
  }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace tw_test
