// Why a server cannot be reached, in the system's words: when the driver
// only says it could not connect, a plain TCP connection to the same address
// tells the cause ("connection refused", "lookup db1: name or service not
// known"), which goes into the error text of the failed connect.
#pragma once

#include <string>

namespace sql {

// Tries a plain TCP connection to host:port (at most 10 seconds). The
// system's reason, lower-cased, or empty when it connects.
std::string probeTcp(const std::string& host, int port);

}  // namespace sql
