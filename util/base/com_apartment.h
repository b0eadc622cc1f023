// A thread's membership in a COM apartment.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace tw {

// Joins the calling thread to a COM apartment and leaves it (CoUninitialize) when it goes out of
// scope, on the same thread, exactly when that was decided: by default when the joining call
// succeeded (S_FALSE, "joined before", included, as COM counts every successful call). Declare
// it before every interface the thread holds, so that they are all released first.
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
  // Overrides whether the scope's end calls CoUninitialize, for callers whose own rule differs.
  void LeaveOnExit(bool leave) { leave_ = leave; }

 private:
  bool leave_ = false;
};

}  // namespace tw
