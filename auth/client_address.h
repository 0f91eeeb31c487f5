// Who a sign-in comes from, for the throttle: the address of the
// connection, or, when that connection comes from a proxy named as trusted
// (TRUSTED_PROXIES), the address that proxy saw, from X-Forwarded-For.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/http/message/headers.h"

namespace auth {

// "a, b,c" as a list of addresses; blanks around each go, empty ones too.
std::vector<std::string> parseAddressList(std::string_view text);

// The address part of Request::remoteAddr ("1.2.3.4:5678" or
// "[::1]:5678"): "1.2.3.4" or "::1"; an IPv4 address mapped into IPv6
// ("[::ffff:1.2.3.4]:5678") as the IPv4 address.
std::string_view addressOf(std::string_view remoteAddr);

// The client of a request: the connection's address when no trusted proxy
// is named or the connection does not come from one (X-Forwarded-For is
// then anyone's say, ignored). From a trusted proxy, the right-most address
// of X-Forwarded-For (every field line, in order) that is not itself a
// trusted proxy: each proxy adds the address it saw to the right, so what
// lies to the left of the last untrusted one is the client's own say. A
// field with no such address, or one that is not an address at all, gives
// the last trusted hop.
std::string clientAddress(std::string_view remoteAddr, const http::Headers& headers,
                          const std::vector<std::string>& trustedProxies);

}  // namespace auth
