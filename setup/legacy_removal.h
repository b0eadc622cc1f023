// Removal, by hand, of an installation made by the product's legacy package.
#pragma once

struct InstalledProduct;
namespace tw {
class ProtectedAreas;
}

// Removes the legacy installation of product (the lookup's entry), in this order:
// 1. finds the package's shortcut "Orvane Utility\Volt Mira.lnk" in the all-users Start menu,
//    tracing its path and then its name as stored; without one, goes on at 4;
// 2. where the shortcut's stored target can be read whole: removes the logon task "Volt Mira"
//    (before Vista the Run values "Orvane Volt Mira" and "Volt Mira") and the Run value
//    "VoltMiraTray", then the folder of the target, only where it is shown to be the product's
//    (legacy_removal.cpp: InstallFolderApproval; a refusal is traced);
// 3. deletes the shortcut;
// 4. deletes the uninstall entry at product.keyPath (relative to HKLM; none when it is empty).
// setupFolder: Setup's own folder as tw::ReadProgramFolder gives it, null when unknown. areas,
// when given, is the run's one reading of the protected areas. Returns nothing: progress and
// refusals go to the trace.
void RemoveLegacyPackage(const InstalledProduct& product, const wchar_t* setupFolder,
                         const tw::ProtectedAreas* areas);
