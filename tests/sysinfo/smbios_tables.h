// Hand-built SMBIOS structure tables and the texts a walk must find in them. Plain C++ (no
// platform header): used by the probe's tests under Wine and, natively, as the fuzzer's seeds.
#pragma once

#include <string>
#include <vector>

namespace smbios_test {

using Bytes = std::string;

// One structure: type, the fields behind the 4-byte header, the string set. statedLength
// overrides the formatted-area length (to build damaged tables); terminated: false leaves out
// the NUL that ends the string set.
inline Bytes Structure(unsigned type, const Bytes& fields, const std::vector<std::string>& strings,
                       int statedLength = -1, bool terminated = true) {
  static unsigned handle = 0;
  Bytes s;
  s.push_back(static_cast<char>(type));
  s.push_back(static_cast<char>(statedLength >= 0 ? statedLength : 4 + fields.size()));
  s.push_back(static_cast<char>(handle & 0xFF));
  s.push_back(static_cast<char>(++handle >> 8));
  s += fields;
  if (strings.empty()) {
    s.push_back('\0');
  } else {
    for (const std::string& text : strings) {
      s += text;
      s.push_back('\0');
    }
  }
  if (terminated) s.push_back('\0');
  return s;
}

inline Bytes Numbers(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<char>(v));
  return b;
}

// BIOS Information (type 0), SMBIOS 2.0 layout: vendor, BIOS version, start segment, release
// date, ROM size, characteristics. version: the string number of the BIOS version.
inline Bytes Bios(const std::string& version, int versionNumber = 2) {
  return Structure(0, Numbers({1, versionNumber, 0, 0xE0, 3, 0}) + Bytes(8, '\0'),
                   {"Vendor", version, "01/02/2020"});
}

// System Information (type 1), SMBIOS 2.1 layout: manufacturer (4), product name (5), version
// (6), serial number (7), UUID, wake-up type. The numbers name the strings; 0 means none.
inline Bytes System(const std::vector<std::string>& strings, int manufacturer = 1, int product = 2,
                    int serial = 4) {
  return Structure(
      1, Numbers({manufacturer, product, 3, serial}) + Bytes(16, '\x11') + Numbers({6}), strings);
}

inline Bytes EndOfTable() { return Structure(127, "", {}); }

struct TableCase {
  const char* name;
  Bytes table;
  std::string manufacturer, serialNumber, productName, biosVersion;
};

inline std::vector<TableCase> Cases() {
  const Bytes standardSystem = System({"Orvane  ", "Volt Book 15 ", "1.0", "SN-0042  "});
  const Bytes chassis = Structure(3, Numbers({1, 0x0A, 2}), {"Orvane", "1.0"});
  const Bytes baseboardNoStrings = Structure(2, Numbers({0, 0, 0, 0}), {});
  std::vector<std::string> manyStrings;
  for (int i = 0; i < 300; ++i) manyStrings.push_back("OEM string " + std::to_string(i));
  const Bytes oemStrings =
      Structure(11, Numbers({static_cast<int>(manyStrings.size() & 0xFF)}), manyStrings);
  const std::string product80 = std::string(60, 'P') + "   " + std::string(17, 'Q');

  std::vector<TableCase> cases = {
      {"BiosThenSystem", Bios("V1.23   ") + standardSystem + EndOfTable(), "Orvane", "SN-0042",
       "Volt Book 15", "V1.23"},
      {"OtherStructuresBetween",
       Bios("V2") + baseboardNoStrings + chassis + oemStrings + standardSystem + chassis +
           EndOfTable(),
       "Orvane", "SN-0042", "Volt Book 15", "V2"},
      {"OneLetterTrimmedSpacesAloneKept", Bios("B  ") + System({"M    ", "P ", "1", "    "}), "M",
       "    ", "P", "B"},
      {"TwoSystemStructuresFirstWins",
       standardSystem + System({"Second", "Other", "2", "SN-2"}) + EndOfTable(), "Orvane",
       "SN-0042", "Volt Book 15", ""},
      {"TwoBiosStructuresLastWins", Bios("First") + Bios("Last") + EndOfTable(), "", "", "",
       "Last"},
      {"LaterBiosWithoutVersionEmptiesIt", Bios("First") + Bios("x", 0), "", "", "", ""},
      {"SerialNumberFieldZero", System({"Orvane", "Volt", "1.0"}, 1, 2, 0), "Orvane", "", "Volt",
       ""},
      {"StringNumberBeyondTheStrings", System({"Orvane", "Volt", "1.0"}, 1, 9, 4), "Orvane", "", "",
       ""},
      {"LongTextsAreCutThenTrimmed",
       Bios(std::string(200, 'b')) +
           System({std::string(300, 'm'), product80, "1", std::string(254, 's') + "  "}),
       std::string(255, 'm'), std::string(254, 's'), std::string(60, 'P'), std::string(127, 'b')},
      {"EndOfTableStopsTheWalk", Bios("V1") + EndOfTable() + standardSystem, "", "", "", "V1"},
      {"NoEndOfTableMarker", Bios("V1") + standardSystem, "Orvane", "SN-0042", "Volt Book 15",
       "V1"},
      // A field that lies outside a short formatted area is no string number, whatever the
      // string bytes behind the area hold.
      {"FieldOutsideTheFormattedArea", Structure(1, Numbers({1, 2}), {"\x01\x01", "Volt"}),
       "\x01\x01", "", "Volt", ""},
      {"EmptyTable", "", "", "", "", ""},
      // Damaged tables: the walk ends with what it had read.
      {"FormattedLengthBelowFour",
       Bios("V1") + Structure(1, Numbers({1, 2, 3, 4}), {"A"}, 3) + standardSystem, "", "", "",
       "V1"},
      {"FormattedLengthZero", Bios("V1") + Structure(5, "", {}, 0) + standardSystem, "", "", "",
       "V1"},
      {"FormattedAreaPastTheEnd", Bios("V1") + standardSystem.substr(0, 20), "", "", "", "V1"},
      {"FormattedLengthPastTheEnd", Bios("V1") + Structure(1, Numbers({1, 2, 3, 4}), {"A"}, 200),
       "", "", "", "V1"},
      {"StringSetPastTheEnd", Bios("V1") + standardSystem.substr(0, standardSystem.size() - 6), "",
       "", "", "V1"},
      {"MissingFinalNul", Bios("V1") + standardSystem.substr(0, standardSystem.size() - 1), "", "",
       "", "V1"},
      {"NoStringsMissingSecondNul", Bios("V1") + Structure(2, Numbers({0, 0}), {}, -1, false), "",
       "", "", "V1"},
      {"TypeByteOnly", Bios("V1") + Bytes(1, '\x01'), "", "", "", "V1"},
      {"HeaderOnlyNoStringSet", Bios("V1") + Numbers({1, 4, 0, 0}), "", "", "", "V1"},
  };
  return cases;
}

}  // namespace smbios_test
