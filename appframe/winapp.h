// A small application framework: the program entry, the application object's life and the
// command line as the application sees it. It offers what the setup program relies on and
// nothing more.
#pragma once

#include <windows.h>

class CWinApp {
 public:
  // Registers this object as the program's one application object.
  CWinApp();
  virtual ~CWinApp();

  // Called once after the framework's start-up. Returns FALSE to end the program at once.
  virtual BOOL InitInstance();
  // The run loop: with no main window it posts a quit message with code 0 at once.
  // Returns the exit code carried by the quit message, or 0 when GetMessageW fails.
  virtual int Run();

  HINSTANCE m_hInstance = nullptr;
  // The process command line with the program's own path and the blanks after it removed
  // (tw::SkipProgramName). Points into the process command line; never null.
  LPWSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWDEFAULT;
  HWND m_pMainWnd = nullptr;  // no main window unless the application makes one
};

// The one application object, or null before it is constructed.
CWinApp* AfxGetApp();

// The framework's entry, called by wWinMain: error mode, command line, InitInstance, run loop.
int AfxWinMain(HINSTANCE instance, int showCommand);
