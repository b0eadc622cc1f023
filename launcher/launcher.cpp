// Launcher: registers (or removes) the program that starts when a user logs on. On Windows
// Vista and later through a Task Scheduler logon task, before Vista through the machine-wide Run
// key. Its one output is a trace line; it always ends with exit code 0.
#include <windows.h>

#include "logonstart/logon_start.h"
#include "product/product_names.h"
#include "util/base/bounded_format.h"
#include "util/base/handles.h"
#include "util/base/program_folder.h"
#include "util/platform/winver.h"

namespace {

const wchar_t kOlderTaskName[] = L"VoltMira";
const wchar_t kAuthor[] = L"Orvanix Computer Inc.";
// A command line longer than this writes the Run value; a shorter one deletes it.
const int kRunValueCommandLineLength = 16;

// Before Vista: writes (or deletes) the Run value naming the tray program in folder (null when
// the program's folder is unknown). The path is quoted: an unquoted one with blanks is tried at
// each blank in turn, so C:\Program Files\... would first start C:\Program.exe, a file that an
// ordinary user of Windows XP may create, at every user's logon (an administrator's too).
void UpdateRunValue(const wchar_t* folder, int commandLineLength) {
  wchar_t value[260] = {};
  // An unknown folder, or one too long for the text (terminator included), leaves nothing to
  // write.
  const bool formatted =
      folder != nullptr && FormatPath(value, 260, L"\"%s\\%s\"", folder, kTrayProgram);

  tw::UniqueKey run;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ | KEY_WRITE, run.put()) !=
      ERROR_SUCCESS) {
    return;
  }
  if (commandLineLength > kRunValueCommandLineLength) {
    if (formatted) {
      RegSetValueExW(run.get(), kTrayRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>(lstrlenW(value)) * 2 + 2);
    }
  } else {
    RegDeleteValueW(run.get(), kTrayRunValue);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int showCommand) {
  // The program's folder: its own path up to the last backslash (unknown when that path
  // cannot be read whole or its folder does not fit).
  wchar_t folder[260] = {};
  const bool folderKnown = tw::ReadProgramFolder(folder, 260);

  wchar_t trace[1024] = {};
  FormatPath(trace, 1024, L"<VoltMira><Launcher> nCmdShow = %d\n", showCommand);
  OutputDebugStringW(trace);

  if (commandLine == nullptr) commandLine = const_cast<LPWSTR>(L"");
  const int length = lstrlenW(commandLine);

  if (IsVistaOrLater()) {
    if (length != 0) {
      LogonStartRequest request = {kProductName, kAuthor, nullptr, commandLine, 1};
      EnableLogonStartup(request);
      DisableLogonStartup(kOlderTaskName);
    } else {
      DisableLogonStartup(kProductName);
      DisableLogonStartup(kOlderTaskName);
    }
    return 0;
  }
  UpdateRunValue(folderKnown ? folder : nullptr, length);
  return 0;
}
