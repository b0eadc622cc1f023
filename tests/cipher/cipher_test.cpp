// The file cipher against Wine's CryptoAPI provider; expected bytes come from the test's own
// MD5 and RC4 (reference_rc4.cpp), not from CryptoAPI.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/cipher/reference_rc4.h"
#include "tests/support/import_hook.h"
#include "tests/support/machine.h"
#include "util/cipher/file_cipher.h"
#include "util/cipher/file_cipher_internal.h"

namespace {

using tw::internal::kFileCipherBlockBytes;
using tw_test::FileExists;
using tw_test::ReadTextFile;
using tw_test::WriteTextFile;

const char kContainer[] = "TarnwickCipherTest";
const char kNewContainer[] = "TarnwickCipherTestNew";

std::string Narrow(const std::wstring& path) { return tw_test::Narrow(path); }

// Deterministic bytes covering every value.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return data;
}

void DeleteContainer(const char* name) {
  HCRYPTPROV provider = 0;
  CryptAcquireContextA(&provider, name, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

class FileCipher : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tw_test::ScratchFolder(L"cipher");
    input_ = folder_ + L"\\input.bin";
    output_ = folder_ + L"\\output.bin";
    back_ = folder_ + L"\\back.bin";
  }
  void TearDown() override {
    tw_test::RemoveTree(folder_);
    DeleteContainer(kContainer);
  }
  int Encrypt(const std::string& pass, const std::wstring& in, const std::wstring& out) {
    return File_Encrypt(kContainer, pass.c_str(), Narrow(in).c_str(), Narrow(out).c_str());
  }
  int Decrypt(const std::string& pass, const std::wstring& in, const std::wstring& out) {
    return File_Decrypt(kContainer, pass.c_str(), Narrow(in).c_str(), Narrow(out).c_str());
  }

  std::wstring folder_, input_, output_, back_;
};

TEST(ReferenceRc4, MatchesTheKnownAnswer) {
  EXPECT_EQ("fe7994b3d45fd8e90f79dbd8355e26",
            ref::Hex(ref::Rc4WithMd5Key("secret", "hello world!!!!")));
}

TEST_F(FileCipher, KnownAnswer) {
  ASSERT_TRUE(WriteTextFile(input_, "hello world!!!!"));
  EXPECT_EQ(1, Encrypt("secret", input_, output_));
  EXPECT_EQ("fe7994b3d45fd8e90f79dbd8355e26", ref::Hex(ReadTextFile(output_)));
}

// Sizes around the 1,000-byte passes: one stream over every pass, and a last pass of 0 bytes
// when the length is a multiple of 1,000.
class FileCipherSizes : public FileCipher, public ::testing::WithParamInterface<size_t> {};

TEST_P(FileCipherSizes, EncryptsAsRc4AndRoundTrips) {
  const std::string plain = Pattern(GetParam());
  const std::string expected = ref::Rc4WithMd5Key("pass phrase", plain);
  ASSERT_TRUE(WriteTextFile(input_, plain));

  EXPECT_EQ(1, Encrypt("pass phrase", input_, output_));
  const std::string cipher = ReadTextFile(output_);
  EXPECT_EQ(plain.size(), cipher.size());
  EXPECT_TRUE(cipher == expected) << "encrypted bytes differ from RC4 over MD5";

  EXPECT_EQ(1, Decrypt("pass phrase", output_, back_));
  EXPECT_TRUE(ReadTextFile(back_) == plain) << "decryption does not give back the input";

  // A stream cipher: decrypting the plain input gives what encrypting it gave.
  EXPECT_EQ(1, Decrypt("pass phrase", input_, back_));
  EXPECT_TRUE(ReadTextFile(back_) == expected);
}

// The files are read and written a block at a time; the 1,000-byte passes must not notice.
// Recorded: each pass's byte count, final flag and (encrypting) room.
struct Pass {
  DWORD bytes;
  BOOL final;
  DWORD room;
  bool operator==(const Pass& o) const {
    return bytes == o.bytes && final == o.final && room == o.room;
  }
};
std::vector<Pass> g_passes;
using CryptEncryptFn = BOOL(WINAPI*)(HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*, DWORD);
using CryptDecryptFn = BOOL(WINAPI*)(HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE*, DWORD*);
CryptEncryptFn g_realEncrypt = nullptr;
CryptDecryptFn g_realDecrypt = nullptr;
BOOL WINAPI RecordingEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                             DWORD* count, DWORD room) {
  g_passes.push_back({*count, final, room});
  return g_realEncrypt(key, hash, final, flags, data, count, room);
}
BOOL WINAPI RecordingDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                             DWORD* count) {
  g_passes.push_back({*count, final, 0});
  return g_realDecrypt(key, hash, final, flags, data, count);
}

// The passes of a file of `size` bytes: 1,000 bytes each, then the rest (0 bytes when the size is
// a multiple of 1,000) as the final one.
std::vector<Pass> ExpectedPasses(size_t size, DWORD room) {
  std::vector<Pass> passes(size / 1000, Pass{1000, FALSE, room});
  passes.push_back({static_cast<DWORD>(size % 1000), TRUE, room});
  return passes;
}

// The passes File_Encrypt (or File_Decrypt) makes over the input, recorded at its import.
std::vector<Pass> RecordPasses(bool encrypt, const std::wstring& in, const std::wstring& out) {
  tw_test::ScopedImportHook hook("ADVAPI32.dll", encrypt ? "CryptEncrypt" : "CryptDecrypt",
                                 encrypt ? reinterpret_cast<void*>(&RecordingEncrypt)
                                         : reinterpret_cast<void*>(&RecordingDecrypt));
  EXPECT_TRUE(hook.installed());
  if (!hook.installed()) return {};
  g_realEncrypt = hook.original<CryptEncryptFn>();  // only the hooked one is called
  g_realDecrypt = hook.original<CryptDecryptFn>();
  g_passes.clear();
  const auto cipher = encrypt ? &File_Encrypt : &File_Decrypt;
  EXPECT_EQ(1, cipher(kContainer, "pass phrase", Narrow(in).c_str(), Narrow(out).c_str()));
  return g_passes;
}

TEST_P(FileCipherSizes, TransformsInPassesOf1000BytesWithTheLastOneFinal) {
  ASSERT_TRUE(WriteTextFile(input_, Pattern(GetParam())));
  const std::vector<Pass> encrypted = RecordPasses(true, input_, output_);
  EXPECT_TRUE(encrypted == ExpectedPasses(GetParam(), 1000)) << encrypted.size() << " passes";
  const std::vector<Pass> decrypted = RecordPasses(false, input_, output_);
  EXPECT_TRUE(decrypted == ExpectedPasses(GetParam(), 0)) << decrypted.size() << " passes";
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileCipherSizes,
                         ::testing::Values(size_t{0}, size_t{1}, size_t{999}, size_t{1000},
                                           size_t{2000}, size_t{2001}, size_t{70000}));

// Files that end at a disk block's edge, one byte either side of it, and at a whole number of
// passes that is no whole number of blocks.
INSTANTIATE_TEST_SUITE_P(BlockEdges, FileCipherSizes,
                         ::testing::Values(kFileCipherBlockBytes - 1, kFileCipherBlockBytes,
                                           kFileCipherBlockBytes + 1, kFileCipherBlockBytes + 1000,
                                           2 * kFileCipherBlockBytes));

TEST_F(FileCipher, AnotherPassPhraseGivesOtherBytesAndStillSucceeds) {
  const std::string plain = Pattern(1500);
  ASSERT_TRUE(WriteTextFile(input_, plain));
  ASSERT_EQ(1, Encrypt("right", input_, output_));
  EXPECT_EQ(1, Decrypt("wrong", output_, back_));
  const std::string back = ReadTextFile(back_);
  EXPECT_EQ(plain.size(), back.size());
  EXPECT_FALSE(back == plain);
  EXPECT_TRUE(back == ref::Rc4WithMd5Key("wrong", ref::Rc4WithMd5Key("right", plain)));
}

TEST_F(FileCipher, MissingInputFailsWithoutCreatingTheOutput) {
  EXPECT_EQ(0, Encrypt("secret", folder_ + L"\\missing.bin", output_));
  EXPECT_EQ(0, Decrypt("secret", folder_ + L"\\missing.bin", output_));
  EXPECT_FALSE(FileExists(output_));
}

TEST_F(FileCipher, AnOutputThatNamesTheInputIsRefusedAndLeftUnchanged) {
  const std::string plain = Pattern(3000);
  ASSERT_TRUE(WriteTextFile(input_, plain));
  const std::wstring link = folder_ + L"\\hard link.bin";
  ASSERT_TRUE(CreateHardLinkW(link.c_str(), input_.c_str(), nullptr));
  const std::wstring spellings[] = {
      input_,
      L"C:\\TW_TEST\\Cipher\\INPUT.BIN",     // other case
      folder_ + L"\\.\\sub\\..\\input.bin",  // other path, same file
      link,                                  // another name of the same file
  };
  for (const std::wstring& out : spellings) {
    EXPECT_EQ(0, Encrypt("secret", input_, out)) << Narrow(out);
    EXPECT_EQ(0, Decrypt("secret", input_, out)) << Narrow(out);
    EXPECT_TRUE(ReadTextFile(input_) == plain) << "input changed through " << Narrow(out);
  }
  // A different file beside it is still written.
  EXPECT_EQ(1, Encrypt("secret", input_, output_));
}

// An output that is not a disk file cannot be the input: a device is written like a file.
TEST_F(FileCipher, ADeviceOutputIsAccepted) {
  ASSERT_TRUE(WriteTextFile(input_, Pattern(2500)));
  for (const char* device : {"NUL", "nul", "\\\\.\\NUL"}) {
    EXPECT_EQ(1, File_Encrypt(kContainer, "secret", Narrow(input_).c_str(), device)) << device;
    EXPECT_EQ(1, File_Decrypt(kContainer, "secret", Narrow(input_).c_str(), device)) << device;
  }
}

// A disk that takes the bytes but fails at the close (full, gone, a network drive) cannot be
// arranged under Wine; the stand-in fclose closes the stream for real and reports a failure.
using FcloseFn = int(__cdecl*)(FILE*);
FcloseFn g_realFclose = nullptr;
int __cdecl FailingFclose(FILE* stream) {
  g_realFclose(stream);
  return EOF;
}

TEST_F(FileCipher, AFailedCloseOfTheOutputIsAFailure) {
  ASSERT_TRUE(WriteTextFile(input_, Pattern(1500)));
  tw_test::ScopedImportHook hook("msvcrt.dll", "fclose", reinterpret_cast<void*>(&FailingFclose));
  ASSERT_TRUE(hook.installed());
  g_realFclose = hook.original<FcloseFn>();
  EXPECT_EQ(0, Encrypt("secret", input_, output_));
  EXPECT_EQ(0, Decrypt("secret", input_, output_));
}

// A disk that fills up part way through the file cannot be arranged under Wine; the stand-in
// fwrite writes the output's first block for real, then takes no more bytes (a short count, as
// a full disk gives). What the program itself prints goes through untouched.
using FwriteFn = size_t(__cdecl*)(const void*, size_t, size_t, FILE*);
FwriteFn g_realFwrite = nullptr;
size_t g_writeRoom = 0;
size_t __cdecl FwriteUpToTheRoom(const void* data, size_t size, size_t count, FILE* stream) {
  if (stream == stdout || stream == stderr) return g_realFwrite(data, size, count, stream);
  const size_t taken = count * size <= g_writeRoom ? count : g_writeRoom / size;
  g_writeRoom -= taken * size;
  return g_realFwrite(data, size, taken, stream);
}

TEST_F(FileCipher, AWriteThatFailsAfterTheFirstBlockIsAFailure) {
  ASSERT_TRUE(WriteTextFile(input_, Pattern(2 * kFileCipherBlockBytes + 500)));
  tw_test::ScopedImportHook hook("msvcrt.dll", "fwrite",
                                 reinterpret_cast<void*>(&FwriteUpToTheRoom));
  ASSERT_TRUE(hook.installed());
  g_realFwrite = hook.original<FwriteFn>();
  g_writeRoom = kFileCipherBlockBytes;
  EXPECT_EQ(0, Encrypt("secret", input_, output_));
  g_writeRoom = kFileCipherBlockBytes;
  EXPECT_EQ(0, Decrypt("secret", input_, output_));
}

TEST_F(FileCipher, CreatesItsKeyContainerOnFirstUse) {
  DeleteContainer(kNewContainer);
  HCRYPTPROV provider = 0;
  ASSERT_FALSE(CryptAcquireContextA(&provider, kNewContainer, nullptr, PROV_RSA_FULL, 0));
  ASSERT_EQ(static_cast<DWORD>(NTE_BAD_KEYSET), GetLastError());

  ASSERT_TRUE(WriteTextFile(input_, "hello world!!!!"));
  EXPECT_EQ(1,
            File_Encrypt(kNewContainer, "secret", Narrow(input_).c_str(), Narrow(output_).c_str()));
  EXPECT_EQ("fe7994b3d45fd8e90f79dbd8355e26", ref::Hex(ReadTextFile(output_)));

  EXPECT_TRUE(CryptAcquireContextA(&provider, kNewContainer, nullptr, PROV_RSA_FULL, 0))
      << "the container was not created";
  if (provider != 0) CryptReleaseContext(provider, 0);
  DeleteContainer(kNewContainer);
}

}  // namespace
