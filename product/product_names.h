// The product's fixed names, which Setup and Launcher share: the tray program, the Run value
// that starts it at logon, and the names the product and its legacy package go by.
#pragma once

// The tray program's file name: Setup ends it and looks for it in the legacy install folder;
// Launcher's Run value starts it.
inline constexpr wchar_t kTrayProgram[] = L"VoltMira.exe";
// The machine's Run key (below HKEY_LOCAL_MACHINE) and the tray program's value in it.
inline constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kTrayRunValue[] = L"VoltMiraTray";
// The product's name: its uninstall entry's display name and Launcher's logon task.
inline constexpr wchar_t kProductName[] = L"Orvane Volt Mira";
// The legacy package's name: its Start-menu shortcut and its logon task.
inline constexpr wchar_t kLegacyProductName[] = L"Volt Mira";
