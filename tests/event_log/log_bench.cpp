// Benchmark helper (not a test): log_bench <count>
// Appends <count> entries with WriteLog to the log beside this program and prints the seconds
// the first 1,000 and the last 1,000 appends took: "<first> <last>".
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "util/event_log.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 10000;
  if (count < 1000) return 2;
  const UINT message = RegisterWindowMessageW(L"TarnwickLogBench");
  LARGE_INTEGER frequency, mark, now;
  QueryPerformanceFrequency(&frequency);
  double first = 0, last = 0;
  QueryPerformanceCounter(&mark);
  for (int i = 0; i < count; ++i) {
    if (i == count - 1000) QueryPerformanceCounter(&mark);
    WriteLog(i & 1, message, L"Benchmark entry with a text of ordinary length & one entity", i,
             L"log_bench", L"1.0.0", i);
    if (i == 999) {
      QueryPerformanceCounter(&now);
      first = static_cast<double>(now.QuadPart - mark.QuadPart) / frequency.QuadPart;
    }
  }
  QueryPerformanceCounter(&now);
  last = static_cast<double>(now.QuadPart - mark.QuadPart) / frequency.QuadPart;
  printf("%.3f %.3f\n", first, last);
  return 0;
}
