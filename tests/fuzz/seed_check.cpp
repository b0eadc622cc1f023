// Native check of the SMBIOS walk over the crafted tables (under the sanitizers), which then
// become the fuzzer's seed corpus.
//   seed_check <seed folder>
// Walks each table from an exactly sized heap copy, compares the texts with the expected ones,
// and writes the table to <seed folder>/<case name>. Exit code: the number of mismatches.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "tests/sysinfo/smbios_tables.h"
#include "util/sysinfo/smbios_walk.h"

namespace {

int Compare(const char* table, const char* field, const std::string& expected, const char* got) {
  if (expected == got) return 0;
  fprintf(stderr, "seed_check: %s: %s is \"%s\", expected \"%s\"\n", table, field, got,
          expected.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  int failures = 0;
  for (const smbios_test::TableCase& c : smbios_test::Cases()) {
    // An exact copy, so that the sanitizers see a read one byte past the end.
    std::unique_ptr<unsigned char[]> table(new unsigned char[c.table.size()]);
    memcpy(table.get(), c.table.data(), c.table.size());
    SmbiosTexts texts;
    SmbiosWalk(table.get(), c.table.size(), &texts);
    failures += Compare(c.name, "manufacturer", c.manufacturer, texts.manufacturer);
    failures += Compare(c.name, "serialNumber", c.serialNumber, texts.serialNumber);
    failures += Compare(c.name, "productName", c.productName, texts.productName);
    failures += Compare(c.name, "biosVersion", c.biosVersion, texts.biosVersion);

    const std::string path = std::string(argv[1]) + "/" + c.name;
    FILE* seed = fopen(path.c_str(), "wb");
    if (seed == nullptr) return 101;
    fwrite(c.table.data(), 1, c.table.size(), seed);
    fclose(seed);
  }
  printf("seed_check: %zu crafted tables, %d mismatches\n", smbios_test::Cases().size(), failures);
  return failures;
}
