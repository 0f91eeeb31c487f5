#include "server/settings.h"

namespace server {

base::Result<Settings> readSettings(const EnvLookup& getenv) {
  struct Want {
    const char* name;
    const char* meaning;
    std::string Settings::*field;
  } wants[] = {
      {"CONN_STR", "the database connection string", &Settings::connStr},
      {"SESSION_HASH_KEY", "the session cookie signing key", &Settings::sessionHashKey},
  };
  Settings s;
  for (const auto& w : wants) {
    const char* v = getenv(w.name);
    if (!v || !*v)
      return base::Error{std::string("Missing setting: the environment variable ") + w.name + " (" + w.meaning +
                         ") is not set or empty"};
    s.*w.field = v;
  }
  if (const char* v = getenv("TRUSTED_PROXIES")) s.trustedProxies = v;
  return s;
}

}  // namespace server
