#include "util/cipher/file_cipher.h"

#include <windows.h>
#include <wincrypt.h>
#include <io.h>
#include <stdio.h>

#include "util/base/handles.h"
#include "util/cipher/file_cipher_internal.h"

namespace {

const DWORD kPassBytes = 1000;              // bytes handed to the transform per call
using tw::internal::kFileCipherBlockBytes;  // bytes read and written per call
static_assert(kFileCipherBlockBytes % kPassBytes == 0, "a block holds whole passes");
const DWORD kKeyLength128 = 0x00800000;  // key length in bits, in the upper 16 bits

struct CryptProviderTraits {
  using Type = HCRYPTPROV;
  static Type None() { return 0; }
  static void Close(Type h) { CryptReleaseContext(h, 0); }
};
struct CryptHashTraits {
  using Type = HCRYPTHASH;
  static Type None() { return 0; }
  static void Close(Type h) { CryptDestroyHash(h); }
};
struct CryptKeyTraits {
  using Type = HCRYPTKEY;
  static Type None() { return 0; }
  static void Close(Type h) { CryptDestroyKey(h); }
};
struct StdFileTraits {  // fopen: buffered stream
  using Type = FILE*;
  static Type None() { return nullptr; }
  // Closing on a way out that already failed: the result changes nothing. The one close whose
  // result counts, the output's on success, is made and checked in place.
  static void Close(Type f) { (void)fclose(f); }
};

// True when outputPath exists and is the very file that input reads (whatever the spelling of
// either path), or when that cannot be told for a disk file: opening it for writing would empty
// the input. An output that is not a disk file (a device such as NUL) cannot be the input.
bool OutputIsInput(FILE* input, const char* outputPath) {
  tw::UniqueFile output(CreateFileA(outputPath, 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!output) return false;
  if (GetFileType(output.get()) != FILE_TYPE_DISK) return false;
  const HANDLE inputHandle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
  BY_HANDLE_FILE_INFORMATION in = {};
  BY_HANDLE_FILE_INFORMATION out = {};
  if (!GetFileInformationByHandle(inputHandle, &in) ||
      !GetFileInformationByHandle(output.get(), &out)) {
    return true;
  }
  return in.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
         in.nFileIndexHigh == out.nFileIndexHigh && in.nFileIndexLow == out.nFileIndexLow;
}

// One pass of the transform, in place; *count is the pass's bytes.
bool TransformPass(bool encrypt, HCRYPTKEY key, BOOL final, BYTE* bytes, DWORD* count) {
  return encrypt ? CryptEncrypt(key, 0, final, 0, bytes, count, kPassBytes) != FALSE
                 : CryptDecrypt(key, 0, final, 0, bytes, count) != FALSE;
}

int TransformFile(bool encrypt, const char* containerName, const char* passPhrase,
                  const char* inputPath, const char* outputPath) {
  // Declared so that clean-up runs input, output, buffer, key, hash, provider.
  tw::UniqueHandle<CryptProviderTraits> provider;
  tw::UniqueHandle<CryptHashTraits> hash;
  tw::UniqueHandle<CryptKeyTraits> key;
  tw::UniqueHeapMem buffer;
  tw::UniqueHandle<StdFileTraits> output;
  tw::UniqueHandle<StdFileTraits> input;

  input.reset(fopen(inputPath, "rb"));
  if (!input) return 0;
  if (OutputIsInput(input.get(), outputPath)) return 0;
  output.reset(fopen(outputPath, "wb"));
  if (!output) return 0;

  if (!CryptAcquireContextA(provider.put(), containerName, nullptr, PROV_RSA_FULL, 0) &&
      GetLastError() == static_cast<DWORD>(NTE_BAD_KEYSET)) {
    CryptAcquireContextA(provider.put(), containerName, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET);
  }
  if (!CryptCreateHash(provider.get(), CALG_MD5, 0, 0, hash.put())) return 0;
  if (!CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(passPhrase),
                     static_cast<DWORD>(lstrlenA(passPhrase)), 0)) {
    return 0;
  }
  if (!CryptDeriveKey(provider.get(), CALG_RC4, hash.get(), kKeyLength128, key.put())) return 0;
  hash.reset();

  buffer.reset(HeapAlloc(GetProcessHeap(), 0, kFileCipherBlockBytes));
  if (!buffer) return 0;
  BYTE* block = static_cast<BYTE*>(buffer.get());

  // One RC4 stream over the whole file in passes of 1,000 bytes; the key carries its state from
  // pass to pass. The file is read and written a block of whole passes at a time. Only a block
  // that comes back short holds the end of the file, and its last pass, of fewer than 1,000
  // bytes (none when the file is a whole number of passes), is the final one.
  for (;;) {
    const size_t got = fread(block, 1, kFileCipherBlockBytes, input.get());
    if (ferror(input.get())) return 0;
    const bool end = got < kFileCipherBlockBytes;
    for (size_t offset = 0; offset < got || end; offset += kPassBytes) {
      const BOOL final = got - offset < kPassBytes ? TRUE : FALSE;
      // RC4 gives back as many bytes as it takes: the block stays whole.
      DWORD count = final ? static_cast<DWORD>(got - offset) : kPassBytes;
      if (!TransformPass(encrypt, key.get(), final, block + offset, &count)) return 0;
      if (final) break;
    }
    if (fwrite(block, 1, got, output.get()) != got || ferror(output.get())) return 0;
    if (end) {
      // Success only once the output is closed: closing writes what the stream still holds,
      // and that can fail. The input goes first, as on every other way out.
      input.reset();
      return fclose(output.release()) == 0 ? 1 : 0;
    }
  }
}

}  // namespace

int File_Encrypt(const char* containerName, const char* passPhrase, const char* inputPath,
                 const char* outputPath) {
  return TransformFile(true, containerName, passPhrase, inputPath, outputPath);
}

int File_Decrypt(const char* containerName, const char* passPhrase, const char* inputPath,
                 const char* outputPath) {
  return TransformFile(false, containerName, passPhrase, inputPath, outputPath);
}
