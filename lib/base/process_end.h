// The one way the server's process ends once it has begun: the orderly
// stop (status 0) and a fatal log line (status 1). Nothing is saved and no
// destructor runs (handlers cut by a stop may still hold their threads);
// standard output and error are flushed, and whoever started the process
// and wants to hear how it ended (a Windows service's manager) is told
// first.
#pragma once

namespace base {

// Called with the status just before the process ends; nothing by default.
using ProcessEndHook = void (*)(int status);
void setProcessEndHook(ProcessEndHook hook);

// Flushes the standard streams, calls the hook, and ends the process with
// `status`.
[[noreturn]] void endProcess(int status);

}  // namespace base
