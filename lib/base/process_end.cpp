/*
 * Ends the process through std::_Exit after a flush and one atomic read of the hook, which another
 * thread may be setting.
 */
#include "lib/base/process_end.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace base {

namespace {
std::atomic<ProcessEndHook> gHook{nullptr};
}  // namespace

void setProcessEndHook(ProcessEndHook hook) { gHook = hook; }

void endProcess(int status) {
  std::fflush(nullptr);
  if (ProcessEndHook hook = gHook) hook(status);
  std::_Exit(status);
}

}  // namespace base
