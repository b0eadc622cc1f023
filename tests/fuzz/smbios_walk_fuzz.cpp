// libFuzzer target for the SMBIOS walk, built natively with AddressSanitizer and
// UndefinedBehaviorSanitizer (tests/fuzz/run.sh): any read outside the table is reported by
// the sanitizers, and every text must come back terminated within its field and trimmed.
#include <stdint.h>
#include <string.h>

#include "util/sysinfo/smbios_walk.h"

namespace {

void CheckText(const char* text, size_t capacity) {
  const void* nul = memchr(text, 0, capacity);
  if (nul == nullptr) __builtin_trap();
  const size_t length = static_cast<const char*>(nul) - text;
  if (length > 0 && text[length - 1] == ' ') {
    // Only a text of spaces alone keeps a trailing space.
    for (size_t i = 0; i < length; ++i) {
      if (text[i] != ' ') __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SmbiosTexts texts;
  SmbiosWalk(data, size, &texts);
  CheckText(texts.manufacturer, sizeof(texts.manufacturer));
  CheckText(texts.serialNumber, sizeof(texts.serialNumber));
  CheckText(texts.productName, sizeof(texts.productName));
  CheckText(texts.biosVersion, sizeof(texts.biosVersion));
  return 0;
}
