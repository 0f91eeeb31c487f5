#include "lib/http/runtime/thread_policy.h"

namespace http {

ThreadAction decideThreads(const ThreadSnapshot& s) {
  const size_t staying = s.threads > s.retiring ? s.threads - s.retiring : 0;
  // A few starts at a time: a new thread takes waiting work before later
  // ticks decide whether yet more are needed, and a busy machine that is
  // slow to run new threads does not hold the others up.
  if (s.threads > 0 && s.starting < kMaxStarting && s.blocked >= staying && s.threads + s.starting < s.max)
    return ThreadAction::kStart;
  // The threads a burst needed stay for the keep period (a burst that comes
  // back soon finds them), then go one by one; never below the base, and
  // never so far that the free threads would fall below it.
  if (s.retiring == 0 && s.threads > s.base + s.recentBlocked && s.threads - s.blocked > s.base)
    return ThreadAction::kRetire;
  return ThreadAction::kNone;
}

}  // namespace http
