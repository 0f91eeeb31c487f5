// Conditional requests against a resource that has a modification time but
// never an entity tag, evaluated in the order RFC 9110 gives (section 13.2.2):
// If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since, If-Range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/http/message/headers.h"

namespace http {

enum class Precondition {
  kProceed,      // answer normally
  kNotModified,  // 304
  kFailed,       // 412
};

// modTime: the resource's modification time in whole seconds, or nothing
// when it has none worth telling (then the date conditions are ignored).
Precondition evaluatePreconditions(const Headers& request, std::string_view method,
                                   std::optional<int64_t> modTime);

// Whether a Range header may be honoured given If-Range: true without
// If-Range; with an entity tag never (there is none to match); with a date
// only when it is exactly the modification time.
bool ifRangeAllows(const Headers& request, std::optional<int64_t> modTime);

}  // namespace http
