// The two settings, read once at start from the environment:
//   CONN_STR          the SQL Server connection string (holds a password)
//   SESSION_HASH_KEY  the key that signs session cookies
// Their values never appear in a log line or an error text. One optional:
//   TRUSTED_PROXIES   addresses of proxies (comma-separated) whose
//                     X-Forwarded-For names the client a sign-in is counted for
// Values are UTF-8 text, on Windows converted from the environment's UTF-16
// (base::environmentValue), so a key or a password with Thai letters means
// the same bytes on both systems.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/base/result.h"

namespace server {

struct Settings {
  std::string connStr;
  std::string sessionHashKey;
  std::string trustedProxies;  // empty: none, X-Forwarded-For is ignored
};

// A variable's value, nothing when it is not set, or an error when the
// system's value cannot be read as text (base::environmentValue's form).
using EnvLookup = std::function<base::Result<std::optional<std::string>>(const char* name)>;

// A missing or empty required variable is an error that names it; so is
// one that cannot be read as text.
base::Result<Settings> readSettings(const EnvLookup& getenv);

}  // namespace server
