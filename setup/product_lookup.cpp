#include "setup/product_lookup.h"

#include <wchar.h>

#include "setup/uninstall_list.h"
#include "util/base/handles.h"

namespace {

const int kVersionFields = 10;
const int kComparedFields = 9;

// Fills row with the first ten fields of a version string, as IsVersionLess describes.
void ParseVersionRow(const wchar_t* text, long row[kVersionFields]) {
  for (int i = 0; i < kVersionFields; ++i) row[i] = 0;
  // The fields are cut out of a private copy, which goes with the owner on every way out.
  const int length = lstrlenW(text);
  tw::UniqueHeapMem owner(HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t)));
  if (!owner) return;
  wchar_t* copy = static_cast<wchar_t*>(owner.get());
  lstrcpyW(copy, text);
  wchar_t* rest = copy;
  if (*rest == L'V' || *rest == L'v') ++rest;
  // Split at dots as the standard tokenizer does: a run of dots is one separator and leading or
  // trailing dots are ignored, so empty fields are dropped rather than read as 0.
  int field = 0;
  wchar_t* p = rest;
  while (field < kVersionFields) {
    while (*p == L'.') ++p;
    if (*p == L'\0') break;
    wchar_t* token = p;
    while (*p != L'\0' && *p != L'.') ++p;
    const bool last = (*p == L'\0');
    *p = L'\0';
    row[field++] = wcstol(token, nullptr, 16);
    if (last) break;
    ++p;
  }
}

// The first entry of the product's display name, read into product. The walk ends there, also
// when the version cannot be read.
class FirstProductEntry : public UninstallEntryVisitor {
 public:
  explicit FirstProductEntry(InstalledProduct& product) : product_(product) {}
  bool Visit(HKEY entry, const wchar_t* keyPath) override {
    if (!IsProductEntry(entry)) return false;
    lstrcpyW(product_.keyPath, keyPath);
    ReadEntryString(entry, L"DisplayVersion", product_.version, kVersionChars);
    ReadEntryString(entry, L"InstallLocation", product_.location, kInstallLocationChars);
    product_.listedLocationRead =
        ReadListedPath(entry, L"InstallLocation", product_.listedLocation);
    return true;
  }

 private:
  InstalledProduct& product_;
};

}  // namespace

BOOL FindInstalledProduct(InstalledProduct* product) {
  ZeroMemory(product, sizeof(*product));
  product->listedLocationRead = ListedFolder::kNone;
  FirstProductEntry lookup(*product);
  WalkUninstallList(HKEY_LOCAL_MACHINE, 0, lookup);
  return product->version[0] != L'\0' ? TRUE : FALSE;
}

BOOL IsVersionLess(const wchar_t* version, const wchar_t* reference) {
  if (version == nullptr || reference == nullptr) return FALSE;
  long left[kVersionFields];
  long right[kVersionFields];
  ParseVersionRow(version, left);
  ParseVersionRow(reference, right);
  for (int i = 0; i < kComparedFields; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? TRUE : FALSE;
  }
  return FALSE;
}
