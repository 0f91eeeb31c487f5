// Slows down password guessing: failed sign-ins are counted per client
// address and per user name, and after a few failures each further attempt
// waits before it is checked, longer and longer up to a cap. A success
// clears the count of its address and its name. Nothing is ever locked:
//
//   - per address, the attempts after the free ones are checked one after
//     another, each no sooner than the delay after the one before it, so a
//     client that sends many at once gains nothing; an attempt that would
//     have to wait more than the cap (it came while others of its address
//     still wait) is not checked at all and is told to come back later;
//   - per user name, an attempt waits the name's delay, counted from when it
//     came, whoever sends it, and is never queued behind other attempts nor
//     refused. So guesses at someone's name from many addresses cost each of
//     them a wait, but that person, from a client that is not itself slowed
//     down, gets in after at most the name's cap, however many guesses
//     others make. (A queue per name would let anyone keep a colleague out
//     with a guess every few seconds.)
//
// The numbers (see kServerLimits in sign_in_throttle.cpp) and the memory
// bound (a fixed number of addresses and of names) are set at construction,
// so tests use small ones. Times are passed in: the policy is a pure
// function of what it was told. Safe for concurrent use (one short lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace auth {

using ThrottleClock = std::chrono::steady_clock;

struct ThrottleLimits {
  unsigned freeFailures;                  // failures in the window that wait nothing
  std::chrono::milliseconds window;       // a count is forgotten this long after its last failure
  std::chrono::milliseconds firstDelay;   // the wait of the first slowed attempt; doubles after each
  std::chrono::milliseconds maxDelay;     // the cap of that wait
};

struct SignInThrottleOptions {
  ThrottleLimits address;
  ThrottleLimits name;
  size_t maxAddresses;  // counts kept at once, each kind; beyond, the least telling go
  size_t maxNames;
};

// The numbers the server uses.
SignInThrottleOptions serverThrottleOptions();

// What to do with one sign-in attempt.
struct ThrottleDecision {
  std::chrono::milliseconds wait{0};  // before it is checked
  bool refused = false;               // not checked at all: too many of its address wait already
  std::chrono::milliseconds retryAfter{0};  // for a refused one: when its address is checked again
  // The address or the name starts being slowed down with this attempt
  // (once per run of failures): worth one log line.
  bool addressStartsWaiting = false;
  bool nameStartsWaiting = false;
  unsigned addressFailures = 0;  // failures counted before this attempt
  unsigned nameFailures = 0;
};

class SignInThrottle {
 public:
  explicit SignInThrottle(SignInThrottleOptions options);

  // An attempt from `address` for `name` (nothing: a name no employee can
  // have, which is not counted by name). It counts as a failure from now on
  // unless succeeded() follows; a refused attempt counts nothing.
  ThrottleDecision attempt(std::string_view address, std::optional<std::string_view> name,
                           ThrottleClock::time_point now);
  // The attempt was a success: its address and its name start afresh.
  void succeeded(std::string_view address, std::optional<std::string_view> name);
  // The attempt could not be checked (the database failed): it was no
  // guess, and is not counted.
  void notChecked(std::string_view address, std::optional<std::string_view> name);

  size_t addressesKept() const;
  size_t namesKept() const;

  // The key a user name is counted under: the database compares names
  // without regard to letter case and ignoring trailing spaces, so
  // "Somchai " is the same employee as "somchai" and is counted with it.
  static std::string nameKey(std::string_view name);

 private:
  struct Entry {
    unsigned failures = 0;
    ThrottleClock::time_point lastFailure{};
    ThrottleClock::time_point nextCheck{};  // addresses: when the last slowed attempt is checked
    bool announced = false;                 // its start of waiting was told
  };
  // Counts of one kind, at most `capacity`, in order of last use.
  class Table {
   public:
    Table(ThrottleLimits limits, size_t capacity) : limits_(limits), capacity_(capacity) {}
    Entry& touch(const std::string& key, ThrottleClock::time_point now);
    Entry* find(const std::string& key);
    void erase(const std::string& key);
    size_t size() const { return map_.size(); }
    const ThrottleLimits& limits() const { return limits_; }
    bool expired(const Entry& e, ThrottleClock::time_point now) const;

   private:
    void makeRoom(ThrottleClock::time_point now);
    ThrottleLimits limits_;
    size_t capacity_;
    std::list<std::string> order_;  // least recently used first
    struct Slot {
      Entry entry;
      std::list<std::string>::iterator at;
    };
    std::unordered_map<std::string, Slot> map_;
  };

  mutable std::mutex mutex_;
  Table addresses_;
  Table names_;
};

// The wait of the attempt after `failures` failures: none while they are
// fewer than the free ones, then firstDelay doubling up to maxDelay.
std::chrono::milliseconds throttleDelay(const ThrottleLimits& limits, unsigned failures);

}  // namespace auth
