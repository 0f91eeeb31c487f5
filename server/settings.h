// The two settings, read once at start from the environment:
//   CONN_STR          the SQL Server connection string (holds a password)
//   SESSION_HASH_KEY  the key that signs session cookies
// Their values never appear in a log line or an error text. One optional:
//   TRUSTED_PROXIES   addresses of proxies (comma-separated) whose
//                     X-Forwarded-For names the client a sign-in is counted for
#pragma once

#include <functional>
#include <string>

#include "lib/base/result.h"

namespace server {

struct Settings {
  std::string connStr;
  std::string sessionHashKey;
  std::string trustedProxies;  // empty: none, X-Forwarded-For is ignored
};

using EnvLookup = std::function<const char*(const char* name)>;

// A missing or empty required variable is an error that names it.
base::Result<Settings> readSettings(const EnvLookup& getenv);

}  // namespace server
