#include "auth/client_address.h"

#include <algorithm>

#include "lib/base/ascii.h"
#include "lib/http/message/syntax.h"

namespace auth {

namespace {

// An IPv4 or IPv6 address as text: what a proxy writes. Anything else in
// the field (a name, "unknown", garbage) is not counted as a client.
bool looksLikeAddress(std::string_view s) {
  if (s.empty() || s.size() > 45) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
  });
}

bool trusted(std::string_view address, const std::vector<std::string>& proxies) {
  return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
}

}  // namespace

std::vector<std::string> parseAddressList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = http::trimOws(text.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return out;
}

std::string_view addressOf(std::string_view remoteAddr) {
  if (remoteAddr.starts_with('[')) {
    const size_t close = remoteAddr.find(']');
    std::string_view a = close == std::string_view::npos ? remoteAddr : remoteAddr.substr(1, close - 1);
    // An IPv4 client of a socket that takes both kinds shows as an IPv6
    // address that maps it: it is counted, and named, by its IPv4 address.
    constexpr std::string_view kMapped = "::ffff:";
    if (a.size() > kMapped.size() && base::equalsIgnoreCase(a.substr(0, kMapped.size()), kMapped) &&
        a.find('.') != std::string_view::npos)
      a.remove_prefix(kMapped.size());
    return a;
  }
  const size_t colon = remoteAddr.rfind(':');
  return colon == std::string_view::npos ? remoteAddr : remoteAddr.substr(0, colon);
}

std::string clientAddress(std::string_view remoteAddr, const http::Headers& headers,
                          const std::vector<std::string>& trustedProxies) {
  std::string_view hop = addressOf(remoteAddr);
  if (trustedProxies.empty() || !trusted(hop, trustedProxies)) return std::string(hop);
  std::vector<std::string_view> chain;
  for (std::string_view line : headers.values("X-Forwarded-For")) {
    while (true) {
      const size_t comma = line.find(',');
      chain.push_back(http::trimOws(line.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      line = line.substr(comma + 1);
    }
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!looksLikeAddress(*it)) break;
    hop = *it;
    if (!trusted(hop, trustedProxies)) break;
  }
  return std::string(hop);
}

}  // namespace auth
