// A thread's membership in a COM apartment.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace tw {

// COM's rule: every successful CoInitializeEx of a thread (S_OK, or S_FALSE: joined before) is
// balanced by one CoUninitialize on that thread, and a failed one (RPC_E_CHANGED_MODE: already in
// the other kind of apartment) by none.
//
// Joins the calling thread to a COM apartment and leaves it (CoUninitialize) when it goes out of
// scope, on the same thread: by COM's rule, unless its owner decided otherwise with LeaveOnExit.
// Declare it before every interface the thread holds, so that they are all released first.
class ComApartment {
 public:
  ComApartment() = default;
  ~ComApartment() {
    if (leave_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // CoInitializeEx with model (COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED); its result.
  HRESULT Join(DWORD model) {
    const HRESULT hr = CoInitializeEx(nullptr, model);
    leave_ = SUCCEEDED(hr);
    return hr;
  }
  // Overrides whether the scope's end calls CoUninitialize; the caller says at the call why it
  // departs from COM's rule.
  void LeaveOnExit(bool leave) { leave_ = leave; }

 private:
  bool leave_ = false;
};

}  // namespace tw
