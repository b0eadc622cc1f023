// Setup's application object: runs the whole install sequence once from InitInstance.
#pragma once

#include "appframe/winapp.h"

class CTarnwickApp : public CWinApp {
 public:
  // Gate, lookup and removal of a previous installation, then the new package is opened with
  // m_lpCmdLine as its parameters. Returns TRUE on every path.
  BOOL InitInstance() override;
};

// The registered "Global\OrvaneVoltMiraCloseEvent" message, set before the application object
// is constructed (0 if the registration failed).
extern UINT g_closeMessage;
