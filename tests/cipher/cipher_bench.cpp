// Benchmark helper (not a test): cipher_bench <container> <pass phrase> <input> <output>
// Runs File_Encrypt once and prints "<result> <seconds>" of that call alone.
#include <stdio.h>
#include <windows.h>

#include "util/cipher/file_cipher.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const int result = File_Encrypt(argv[1], argv[2], argv[3], argv[4]);
  QueryPerformanceCounter(&end);
  printf(
      "%d %.3f\n", result,
      static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
  return result == 1 ? 0 : 1;
}
