// SPDX-License-Identifier: MIT
// The fault points' names, shared by both switches and the tests.
#include "host/fault_injection.h"

// Each name is the text a schedule writes before ":N" for that point, and the switch matches
// entries against these strings. Renaming one changes which schedules select it.
const char* HostFaultName(HostFault point) {
  switch (point) {
    case HostFault::ProgramPipe: return "program-pipe";
    case HostFault::ProgramStart: return "program-start";
    case HostFault::ProgramInput: return "program-input";
    case HostFault::ProgramOutput: return "program-output";
    case HostFault::OutputOpen: return "output-open";
    case HostFault::OutputWrite: return "output-write";
    case HostFault::OutputSync: return "output-sync";
    case HostFault::OutputRename: return "output-rename";
    case HostFault::Digest: return "digest";
    case HostFault::Random: return "random";
    case HostFault::HttpConnect: return "http-connect";
    case HostFault::HttpSend: return "http-send";
    case HostFault::HttpReceive: return "http-receive";
    // Count only ends the enumeration and is no fault point. The schedule parser asks only for
    // points below Count, so this empty name is never matched.
    case HostFault::Count: break;
  }
  return "";
}
