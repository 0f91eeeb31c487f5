// The fixed-length HTTP date: "Mon, 02 Jan 2006 15:04:05 GMT" (always UTC).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

std::string formatHttpDate(int64_t unixSeconds);

// Accepts the fixed-length form and the two obsolete forms of RFC 9110
// (RFC 850 and asctime); nothing when the text is none of them.
std::optional<int64_t> parseHttpDate(std::string_view text);

}  // namespace http
