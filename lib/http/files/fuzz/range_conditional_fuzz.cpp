// Range and conditional headers from outside: the range plan must stay inside
// the file, add up to no more than it and hold few parts that share no byte;
// conditionals must not crash.
// Input: the first byte picks the method, the next 8 the file size, the rest
// is split at newlines into Range, If-Range, If-Match, If-None-Match,
// If-Modified-Since and If-Unmodified-Since.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/http/files/conditional.h"
#include "lib/http/files/ranges.h"
#include "lib/http/message/headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT"};
  const char* method = kMethods[data[0] % 4];
  uint64_t fileSize = 0;
  std::memcpy(&fileSize, data + 1, 8);
  if (data[1] & 1) fileSize %= 4096;  // mostly small files, where edges are
  std::string_view rest(reinterpret_cast<const char*>(data + 9), size - 9);

  static const char* const kNames[] = {"Range", "If-Range", "If-Match", "If-None-Match", "If-Modified-Since",
                                       "If-Unmodified-Since"};
  http::Headers h;
  std::string_view range;
  for (const char* name : kNames) {
    size_t nl = rest.find('\n');
    std::string_view v = rest.substr(0, nl);
    if (std::string_view(name) == "Range") range = v;
    if (!v.empty()) h.add(name, std::string(v));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  http::RangePlan plan = http::planRanges(range, fileSize);
  uint64_t total = 0;
  for (const http::ByteRange& r : plan.ranges) {
    if (r.length == 0 || r.start >= fileSize || r.length > fileSize - r.start) std::abort();
    total += r.length;
  }
  if (plan.kind == http::RangePlan::kPartial && (plan.ranges.empty() || total > fileSize)) std::abort();
  // Few parts, none sharing a byte with another.
  if (plan.ranges.size() > http::kMaxRanges) std::abort();
  for (size_t i = 0; i < plan.ranges.size(); ++i)
    for (size_t j = i + 1; j < plan.ranges.size(); ++j)
      if (plan.ranges[i].start < plan.ranges[j].start + plan.ranges[j].length &&
          plan.ranges[j].start < plan.ranges[i].start + plan.ranges[i].length)
        std::abort();
  if (plan.kind != http::RangePlan::kPartial && !plan.ranges.empty()) std::abort();
  if (range.empty() && plan.kind != http::RangePlan::kWhole) std::abort();

  const int64_t mod = static_cast<int64_t>(fileSize % 4000000000u);
  (void)http::evaluatePreconditions(h, method, mod);
  (void)http::evaluatePreconditions(h, method, std::nullopt);
  (void)http::ifRangeAllows(h, mod);
  return 0;
}
