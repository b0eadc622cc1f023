// An implementation of MD5 and RC4 of the test's own, independent of CryptoAPI, to compute the
// bytes the file cipher must produce.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ref {

std::array<uint8_t, 16> Md5(const std::string& data);

// RC4 keyed with the 16 bytes of MD5(passPhrase), applied to data.
std::string Rc4WithMd5Key(const std::string& passPhrase, const std::string& data);

std::string Hex(const std::string& bytes);

}  // namespace ref
