// Benchmark helper (not a test): log_bench <count, a multiple of 1,000>
// Appends <count> entries with WriteLog to the log beside this program, timing each append.
// Line 1: the seconds each block of 1,000 appends took, in order. Line 2: the median append of
// each block in milliseconds (robust against load spikes of a shared machine). Then, as a
// control taken at the same machine load, it moves that log aside (to log-full.xml) and appends
// 1,000 entries to a new log: line 3, "<seconds> <median ms>".
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "util/eventlog/event_log.h"

namespace {

UINT g_message = 0;

struct Block {
  double seconds;
  double medianMs;
};

int CompareDoubles(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Times 1,000 appends: their sum and their median.
Block AppendBlock() {
  static double each[1000];
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  double total = 0;
  for (int i = 0; i < 1000; ++i) {
    QueryPerformanceCounter(&start);
    WriteLog(i & 1, g_message, L"Benchmark entry with a text of ordinary length & one entity", i,
             L"log_bench", L"1.0.0", i);
    QueryPerformanceCounter(&end);
    each[i] = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    total += each[i];
  }
  qsort(each, 1000, sizeof(double), CompareDoubles);
  return {total, (each[499] + each[500]) / 2 * 1000};
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 10000;
  if (count < 1000 || count % 1000 != 0) return 2;
  g_message = RegisterWindowMessageW(L"TarnwickLogBench");
  const int blocks = count / 1000;
  Block* results = new Block[blocks];
  for (int b = 0; b < blocks; ++b) results[b] = AppendBlock();
  for (int b = 0; b < blocks; ++b) printf("%.3f ", results[b].seconds);
  printf("\n");
  for (int b = 0; b < blocks; ++b) printf("%.3f ", results[b].medianMs);
  printf("\n");
  delete[] results;

  wchar_t log[MAX_PATH], aside[MAX_PATH];
  GetModuleFileNameW(nullptr, log, MAX_PATH);
  *(wcsrchr(log, L'\\') + 1) = L'\0';
  lstrcpyW(aside, log);
  lstrcatW(log, L"log.xml");
  lstrcatW(aside, L"log-full.xml");
  if (!MoveFileExW(log, aside, MOVEFILE_REPLACE_EXISTING)) return 3;
  const Block control = AppendBlock();
  printf("%.3f %.3f\n", control.seconds, control.medianMs);
  return 0;
}
