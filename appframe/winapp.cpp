#include "appframe/winapp.h"

#include "util/base/command_line.h"

namespace {
CWinApp* g_app = nullptr;
}  // namespace

CWinApp::CWinApp() { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
  if (m_pMainWnd == nullptr) PostQuitMessage(0);
  MSG msg = {};
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Only a quit message carries an exit code; a failed GetMessageW leaves msg as it was (unset,
  // or the last message dispatched), and the program still ends with 0.
  return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

CWinApp* AfxGetApp() { return g_app; }

int AfxWinMain(HINSTANCE instance, int showCommand) {
  // A drive that cannot be read must not raise a system error box while the program works.
  UINT mode = SetErrorMode(0);
  SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 0;
  app->m_hInstance = instance;
  app->m_lpCmdLine = tw::SkipProgramName(GetCommandLineW());
  app->m_nCmdShow = showCommand;
  if (!app->InitInstance()) return 0;
  return app->Run();
}
