// SPDX-License-Identifier: MIT
// Console traffic on Windows: standard output through WriteFile, byte for
// byte (no line-end translation), and standard input read a byte at a time
// with ReadFile from a console in mode 7 (processed input, line input, echo),
// a pipe or a file.
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/windows/windows_api.h"

// A standard handle, fetched anew on every call, as the standard handles
// may be changed; a failed fetch gives INVALID_HANDLE_VALUE, which every
// call below then fails on.
static HANDLE StandardHandle(DWORD which, FaultPoint point) {
  return FaultInjected(point) ? INVALID_HANDLE_VALUE : GetStdHandle(which);
}

uint32_t WriteStandardOutput(const char* bytes, uint32_t count) {
  HANDLE output = StandardHandle(STD_OUTPUT_HANDLE, FaultOutputHandle);
  uint32_t written = 0;
  while (written < count) {
    DWORD done = 0;
    if (FaultInjected(FaultConsoleWrite) || WriteFile(output, bytes + written, count - written, &done, nullptr) == 0 ||
        done == 0) {
      return written;  // a closed or failing output: the run carries on unheard
    }
    written += done;
  }
  return written;
}

void SetLineInputMode() {
  // ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT. On a pipe
  // or a file this fails, and the input is read all the same: ignored on purpose.
  if (!FaultInjected(FaultConsoleMode)) {
    (void)SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), 7);
  }
}

bool ReadStandardInputByte(char* byte) {
  DWORD got = 0;
  HANDLE input = StandardHandle(STD_INPUT_HANDLE, FaultInputHandle);
  return !FaultInjected(FaultConsoleRead) && ReadFile(input, byte, 1, &got, nullptr) != 0 && got == 1;
}
