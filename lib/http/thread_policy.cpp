#include "lib/http/thread_policy.h"

namespace http {

ThreadAction decideThreads(const ThreadSnapshot& s) {
  const size_t staying = s.threads > s.retiring ? s.threads - s.retiring : 0;
  // One start at a time: the new thread takes the waiting work before the
  // next tick decides whether yet another is needed.
  if (s.threads > 0 && s.starting == 0 && s.blocked >= staying && s.threads + s.starting < s.max)
    return ThreadAction::start;
  // The threads a burst needed stay for the keep period (a burst that comes
  // back soon finds them), then go one by one; never below the base, and
  // never so far that the free threads would fall below it.
  if (s.retiring == 0 && s.threads > s.base + s.recentBlocked && s.threads - s.blocked > s.base)
    return ThreadAction::retire;
  return ThreadAction::none;
}

}  // namespace http
