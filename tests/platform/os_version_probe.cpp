// Test helper: writes "<major> <minor> <product type>" from Sys_GetOSVersion to the file named
// by its argument, as the Windows version its program file name is given sees it.
#include <stdio.h>

#include "util/platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  DWORD major = 0xDEADBEEF, minor = 0xDEADBEEF, product = 0xDEADBEEF;
  Sys_GetOSVersion(&major, &minor, &product);
  FILE* out = fopen(argv[1], "w");
  if (out == nullptr) return 3;
  fprintf(out, "%lu %lu %lu", major, minor, product);
  fclose(out);
  return 0;
}
