// The opening every LogonStart worker shares: join the multithreaded COM apartment, set COM
// security, create the task service, connect it and get the root folder.
#pragma once

#include <windows.h>
#include <taskschd.h>

#include "util/base/com_apartment.h"
#include "util/base/handles.h"

// The texts an operation hands to the trace hook when one of the opening steps fails.
struct SchedulerOpeningTexts {
  const wchar_t* coInitializeEx;
  const wchar_t* coInitializeSecurity;
  const wchar_t* coCreate;
  const wchar_t* connect;
  const wchar_t* rootFolder;
};

// Joins the worker thread to the multithreaded apartment through com (declared by the worker
// before every interface it holds): CoInitializeEx and, unless the thread had joined before
// (S_FALSE), CoInitializeSecurity. com leaves the apartment at its scope's end exactly when the
// joining call neither failed (RPC_E_CHANGED_MODE aside) nor answered S_FALSE. S_OK to go on;
// otherwise the failing result, its text already handed to the hook. RPC_E_CHANGED_MODE and
// RPC_E_TOO_LATE go on.
HRESULT JoinSchedulerApartment(tw::ComApartment& com, const SchedulerOpeningTexts& texts);

// A call that reports success but hands out no object did not do its work: E_POINTER then,
// otherwise the call's own result.
template <typename T>
HRESULT ResultWithObject(HRESULT hr, const tw::ComPtr<T>& object) {
  return SUCCEEDED(hr) && !object ? E_POINTER : hr;
}

// Creates the task service, connects it to the local computer as the current user and gets the
// root folder. S_OK with the folder set when every step worked; otherwise the failing step's
// result (E_POINTER for a service or folder that "succeeded" without the object), its text
// handed to the hook, and no folder held.
HRESULT OpenRootFolder(const SchedulerOpeningTexts& texts, tw::ComPtr<ITaskService>& service,
                       tw::ComPtr<ITaskFolder>& folder);
