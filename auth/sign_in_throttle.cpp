#include "auth/sign_in_throttle.h"

#include <algorithm>

#include "lib/base/ascii.h"

namespace auth {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

SignInThrottleOptions serverThrottleOptions() {
  // After the guidance on authentication of OWASP (an exponential delay
  // starting at about a second rather than a lock, counted per account and
  // not only per source, over a window of the order of a quarter of an
  // hour):
  //   - an address has 5 failures free in 15 minutes (a person mistyping
  //     a few times never waits), then waits 1, 2, 4, 8, 16 and then 30 s
  //     for each attempt, checked one after another: one client guesses at
  //     most about 120 times an hour, against tens of thousands a minute
  //     unthrottled;
  //   - a user name has 10 failures free (the person's own typing from
  //     several machines comes on top of anyone else's), then waits 1, 2,
  //     4 and then 8 s: a low cap, since everyone who signs in as that
  //     person waits it, the person too; it never grows past 8 s however
  //     many guesses come, so nobody can keep a colleague out;
  //   - a count is forgotten 15 minutes after its last failure, so a
  //     guesser who keeps going stays slowed down.
  // At most 10,000 addresses and 10,000 names are counted at once (keys of
  // at most 256 bytes: a few MB at most).
  return {{5, 15min, 1s, 30s}, {10, 15min, 1s, 8s}, 10000, 10000};
}

milliseconds throttleDelay(const ThrottleLimits& limits, unsigned failures) {
  if (failures < limits.freeFailures) return 0ms;
  const unsigned doublings = std::min(failures - limits.freeFailures, 30u);
  const auto delay = limits.firstDelay * (int64_t{1} << doublings);
  return std::min<milliseconds>(delay, limits.maxDelay);
}

std::string SignInThrottle::nameKey(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return base::asciiLowerCopy(name);
}

bool SignInThrottle::Table::expired(const Entry& e, ThrottleClock::time_point now) const {
  return now - e.lastFailure >= limits_.window && e.nextCheck <= now;
}

SignInThrottle::Entry* SignInThrottle::Table::find(const std::string& key) {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second.entry;
}

void SignInThrottle::Table::erase(const std::string& key) {
  auto it = map_.find(key);
  if (it == map_.end()) return;
  order_.erase(it->second.at);
  map_.erase(it);
}

void SignInThrottle::Table::makeRoom(ThrottleClock::time_point now) {
  // Counts that are over go first, all of them at once; with none over,
  // the one with the fewest failures (the oldest of those): an address or
  // a name being slowed down is the last to be forgotten, so spraying new
  // addresses or names pushes out only others with as little against them.
  auto least = map_.end();
  for (auto at = order_.begin(); at != order_.end();) {
    auto it = map_.find(*at);
    ++at;
    if (expired(it->second.entry, now)) {
      order_.erase(it->second.at);
      map_.erase(it);
    } else if (least == map_.end() || it->second.entry.failures < least->second.entry.failures) {
      least = it;
    }
  }
  if (map_.size() < capacity_) return;
  order_.erase(least->second.at);
  map_.erase(least);
}

SignInThrottle::Entry& SignInThrottle::Table::touch(const std::string& key, ThrottleClock::time_point now) {
  auto it = map_.find(key);
  if (it != map_.end()) {
    order_.splice(order_.end(), order_, it->second.at);
    if (expired(it->second.entry, now)) it->second.entry = Entry{};
    return it->second.entry;
  }
  if (map_.size() >= capacity_) makeRoom(now);
  order_.push_back(key);
  auto at = std::prev(order_.end());
  return map_.emplace(key, Slot{Entry{}, at}).first->second.entry;
}

SignInThrottle::SignInThrottle(SignInThrottleOptions options)
    : addresses_(options.address, std::max<size_t>(options.maxAddresses, 1)),
      names_(options.name, std::max<size_t>(options.maxNames, 1)) {}

ThrottleDecision SignInThrottle::attempt(std::string_view address, std::optional<std::string_view> name,
                                         ThrottleClock::time_point now) {
  ThrottleDecision d;
  const std::string addressKey(address);
  const std::optional<std::string> key = name ? std::optional(nameKey(*name)) : std::nullopt;
  std::lock_guard lock(mutex_);

  // The address: slowed attempts are checked one after another.
  Entry& a = addresses_.touch(addressKey, now);
  d.addressFailures = a.failures;
  const milliseconds addressDelay = throttleDelay(addresses_.limits(), a.failures);
  ThrottleClock::time_point at = now;
  if (addressDelay > 0ms) {
    at = std::max(now, a.nextCheck) + addressDelay;
    if (at - now > addresses_.limits().maxDelay) {
      d.refused = true;
      d.retryAfter = std::chrono::ceil<milliseconds>(a.nextCheck - now);
      return d;
    }
    a.nextCheck = at;
    d.addressStartsWaiting = !a.announced;
    a.announced = true;
  }
  ++a.failures;
  a.lastFailure = now;

  // The name: a wait of its own from now, never a queue.
  if (key) {
    Entry& n = names_.touch(*key, now);
    d.nameFailures = n.failures;
    const milliseconds nameDelay = throttleDelay(names_.limits(), n.failures);
    if (nameDelay > 0ms) {
      at = std::max(at, now + nameDelay);
      d.nameStartsWaiting = !n.announced;
      n.announced = true;
    }
    ++n.failures;
    n.lastFailure = now;
  }
  d.wait = std::chrono::ceil<milliseconds>(at - now);
  return d;
}

void SignInThrottle::succeeded(std::string_view address, std::optional<std::string_view> name) {
  std::lock_guard lock(mutex_);
  addresses_.erase(std::string(address));
  if (name) names_.erase(nameKey(*name));
}

void SignInThrottle::notChecked(std::string_view address, std::optional<std::string_view> name) {
  std::lock_guard lock(mutex_);
  if (Entry* a = addresses_.find(std::string(address)); a && a->failures > 0) --a->failures;
  if (name)
    if (Entry* n = names_.find(nameKey(*name)); n && n->failures > 0) --n->failures;
}

size_t SignInThrottle::addressesKept() const {
  std::lock_guard lock(mutex_);
  return addresses_.size();
}

size_t SignInThrottle::namesKept() const {
  std::lock_guard lock(mutex_);
  return names_.size();
}

}  // namespace auth
