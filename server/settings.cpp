#include "server/settings.h"

#include <vector>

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
  // Everything wrong is said at once: an operator setting up a machine
  // should not learn of the second missing variable only on the next start.
  std::vector<std::string> missing, invalid;
  Settings s;
  for (const auto& w : wants) {
    auto v = getenv(w.name);
    if (!v)
      invalid.push_back(v.error().text + " (" + w.meaning + "); set it again as plain text");
    else if (!*v || (*v)->empty())
      missing.push_back(std::string(w.name) + " (" + w.meaning + ")");
    else
      s.*w.field = std::move(**v);
  }
  // Optional: unset or empty, no proxy is trusted.
  if (auto v = getenv("TRUSTED_PROXIES"); !v)
    invalid.push_back(v.error().text + " (the trusted proxies); set it again as plain text");
  else if (*v)
    s.trustedProxies = std::move(**v);
  if (missing.empty() && invalid.empty()) return s;

  std::string text;
  if (!missing.empty()) {
    const bool one = missing.size() == 1;
    text = one ? "Missing setting: the environment variable " : "Missing settings: the environment variables ";
    for (size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    text += one ? " is not set or empty" : " are not set or empty";
  }
  for (const auto& i : invalid) text += (text.empty() ? "Invalid setting: " : "; invalid setting: ") + i;
  return base::Error{text};
}

}  // namespace server
