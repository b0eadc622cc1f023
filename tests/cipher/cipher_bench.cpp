// Benchmark helper (not a test), for bench/cipher.sh. Each mode prints "<result> <seconds>" of the
// timed part alone; result 1 is success.
//   cipher_bench encrypt <container> <pass phrase> <input> <output>
//       File_Encrypt once.
//   cipher_bench transform <container> <pass phrase> <input>
//       The bare transform: the input read into memory first (not timed), then CryptEncrypt over
//       it in 1,000-byte calls, as File_Encrypt makes them, under the same key.
//   cipher_bench copy <input> <output>
//       A plain copy through the C streams in 1 MiB blocks: what reading and writing the file
//       cost without the transform.
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "util/cipher/file_cipher.h"

namespace {

const DWORD kPassBytes = 1000;
const size_t kCopyBlockBytes = 1024 * 1024;

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

bool ReadWholeFile(const char* path, std::vector<BYTE>* data) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  BYTE block[64 * 1024];
  size_t got;
  while ((got = fread(block, 1, sizeof block, f)) > 0)
    data->insert(data->end(), block, block + got);
  const bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

int Transform(const char* container, const char* pass, const char* inputPath, double* seconds) {
  std::vector<BYTE> data;
  if (!ReadWholeFile(inputPath, &data)) return 0;
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, container, nullptr, PROV_RSA_FULL, 0) &&
      !CryptAcquireContextA(&provider, container, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
    return 0;
  }
  HCRYPTHASH hash = 0;
  HCRYPTKEY key = 0;
  int result = 0;
  if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
      CryptHashData(hash, reinterpret_cast<const BYTE*>(pass), static_cast<DWORD>(strlen(pass)),
                    0) &&
      CryptDeriveKey(provider, CALG_RC4, hash, 0x00800000, &key)) {
    result = 1;
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    // Full passes, then the last one (0 bytes when the length is a multiple of 1,000) as final.
    size_t offset = 0;
    for (;;) {
      const size_t left = data.size() - offset;
      const BOOL final = left < kPassBytes ? TRUE : FALSE;
      DWORD count = final ? static_cast<DWORD>(left) : kPassBytes;
      BYTE* at = data.empty() ? nullptr : data.data() + offset;
      if (!CryptEncrypt(key, 0, final, 0, at, &count, kPassBytes)) {
        result = 0;
        break;
      }
      offset += count;
      if (final) break;
    }
    QueryPerformanceCounter(&end);
    *seconds = Seconds(start, end);
  }
  if (key != 0) CryptDestroyKey(key);
  if (hash != 0) CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  return result;
}

int Copy(const char* inputPath, const char* outputPath, double* seconds) {
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  FILE* in = fopen(inputPath, "rb");
  if (in == nullptr) return 0;
  FILE* out = fopen(outputPath, "wb");
  if (out == nullptr) {
    fclose(in);
    return 0;
  }
  std::vector<BYTE> block(kCopyBlockBytes);
  int result = 1;
  size_t got;
  while ((got = fread(block.data(), 1, block.size(), in)) > 0) {
    if (fwrite(block.data(), 1, got, out) != got) {
      result = 0;
      break;
    }
  }
  if (ferror(in)) result = 0;
  fclose(in);
  if (fclose(out) != 0) result = 0;
  QueryPerformanceCounter(&end);
  *seconds = Seconds(start, end);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  double seconds = 0;
  int result;
  if (strcmp(mode, "encrypt") == 0 && argc == 6) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    result = File_Encrypt(argv[2], argv[3], argv[4], argv[5]);
    QueryPerformanceCounter(&end);
    seconds = Seconds(start, end);
  } else if (strcmp(mode, "transform") == 0 && argc == 5) {
    result = Transform(argv[2], argv[3], argv[4], &seconds);
  } else if (strcmp(mode, "copy") == 0 && argc == 4) {
    result = Copy(argv[2], argv[3], &seconds);
  } else {
    return 2;
  }
  printf("%d %.3f\n", result, seconds);
  return result == 1 ? 0 : 1;
}
