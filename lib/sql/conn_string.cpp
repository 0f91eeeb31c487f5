#include "lib/sql/conn_string.h"

#include <charconv>

#include "lib/base/ascii.h"
#include "lib/sql/errors.h"

namespace sql {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

base::Error badString(std::string_view what) {
  return base::makeError("invalid connection string: " + std::string(what), make_error_code(Errc::kBadConnString));
}

// A port number from its decimal text; none when it is not 1 to 65535.
std::optional<int> parsePort(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

// A time-out in whole seconds, 0 to 65535.
std::optional<int> parseSeconds(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) return std::nullopt;
  return value;
}

base::Status parseServer(std::string_view value, ConnConfig& config) {
  std::string_view rest = trim(value);
  if (size_t comma = rest.find(','); comma != std::string_view::npos) {
    std::string_view portText = rest.substr(comma + 1);
    auto port = parsePort(portText);
    if (!port) {
      return badString("key \"server\": port \"" + std::string(trim(portText)) +
                       "\" is not a number from 1 to 65535");
    }
    config.port = port;
    rest = trim(rest.substr(0, comma));
  }
  if (size_t slash = rest.find('\\'); slash != std::string_view::npos) {
    config.instance = std::string(trim(rest.substr(slash + 1)));
    rest = trim(rest.substr(0, slash));
  }
  std::string host(rest);
  if (host.empty() || host == "." || base::equalsIgnoreCase(host, "(local)")) host = "localhost";
  config.host = std::move(host);
  return {};
}

}  // namespace

std::string ConnConfig::address() const {
  if (port) return host + ":" + std::to_string(*port);
  if (!instance.empty()) return host + "\\" + instance;
  return host + ":1433";
}

base::Result<ConnConfig> parseConnString(std::string_view text) {
  ConnConfig config;
  config.host = "localhost";
  std::optional<int> serverPort;  // from "host,port"
  std::optional<int> keyPort;     // from the port key
  std::string previousKey;
  size_t segment = 0;
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    ++segment;
    // The key runs to "=" (or, in a malformed segment, to ";").
    size_t keyEnd = pos;
    while (keyEnd < n && text[keyEnd] != '=' && text[keyEnd] != ';') ++keyEnd;
    if (keyEnd == n || text[keyEnd] == ';') {
      if (!trim(text.substr(pos, keyEnd - pos)).empty()) {
        // The segment's own text is not shown: it may be a piece of a
        // password that held an unquoted ";".
        std::string where = previousKey.empty() ? "" : " (after key \"" + previousKey + "\")";
        return badString("segment " + std::to_string(segment) + " has no \"=\"" + where);
      }
      pos = keyEnd + 1;
      continue;
    }
    std::string key = base::asciiLowerCopy(trim(text.substr(pos, keyEnd - pos)));
    pos = keyEnd + 1;
    while (pos < n && isSpace(text[pos])) ++pos;
    std::string value;
    if (pos < n && (text[pos] == '"' || text[pos] == '\'')) {
      const char quote = text[pos++];
      bool closed = false;
      while (pos < n) {
        if (text[pos] == quote) {
          if (pos + 1 < n && text[pos + 1] == quote) {
            value += quote;
            pos += 2;
            continue;
          }
          ++pos;
          closed = true;
          break;
        }
        value += text[pos++];
      }
      if (!closed) return badString("key \"" + key + "\": the quoted value has no closing quote");
      while (pos < n && isSpace(text[pos])) ++pos;
      if (pos < n && text[pos] != ';') {
        return badString("key \"" + key + "\": text after the closing quote");
      }
      ++pos;
    } else {
      size_t end = text.find(';', pos);
      if (end == std::string_view::npos) end = n;
      value = std::string(trim(text.substr(pos, end - pos)));
      pos = end + 1;
    }
    previousKey = key;

    if (key == "server") {
      ConnConfig server;
      if (auto st = parseServer(value, server); !st) return st.error();
      config.host = server.host;
      config.instance = server.instance;
      serverPort = server.port;
    } else if (key == "user id") {
      config.user = value;
    } else if (key == "password") {
      config.password = value;
    } else if (key == "port") {
      keyPort = parsePort(value);
      if (!keyPort) return badString("key \"port\": \"" + value + "\" is not a number from 1 to 65535");
    } else if (key == "database") {
      config.database = value;
    } else if (key == "encrypt") {
      std::string v = base::asciiLowerCopy(value);
      if (v == "disable") config.encrypt = Encrypt::kDisable;
      else if (v == "false") config.encrypt = Encrypt::kFalse;
      else if (v == "true") config.encrypt = Encrypt::kTrue;
      else if (v == "strict") config.encrypt = Encrypt::kStrict;
      else return badString("key \"encrypt\": unknown value \"" + value + "\" (disable, false, true or strict)");
    } else if (key == "driver") {
      config.driver = value;
    } else if (key == "app name") {
      config.appName = value;
    } else if (key == "connect timeout") {
      auto seconds = parseSeconds(value);
      if (!seconds) return badString("key \"connect timeout\": \"" + value + "\" is not a number of seconds from 0 to 65535");
      config.connectTimeout = *seconds;
    }
    // Any other key is not ours to judge and is ignored.
  }
  // A port written into the server's address ("host,port") names it
  // exactly and wins over the separate key.
  config.port = serverPort ? serverPort : keyPort;
  return config;
}

std::string defaultDriver() {
#ifdef _WIN32
  return "ODBC Driver 18 for SQL Server";
#else
  return "FreeTDS";
#endif
}

std::string braceQuote(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

bool usesFreeTds(const ConnConfig& config) {
  const std::string lowered = base::asciiLowerCopy(config.driver.empty() ? defaultDriver() : config.driver);
  return lowered.find("freetds") != std::string::npos || lowered.find("tdsodbc") != std::string::npos;
}

base::Result<std::string> odbcConnString(const ConnConfig& config) {
  const std::string driver = config.driver.empty() ? defaultDriver() : config.driver;
  const bool freetds = usesFreeTds(config);
  std::string out;
  std::string refused;  // the first key whose value FreeTDS cannot take
  auto add = [&](std::string_view key, std::string_view value, std::string_view ourKey) {
    if (freetds && value.find('}') != std::string_view::npos) {
      if (refused.empty()) refused = std::string(ourKey);
      return;
    }
    if (!out.empty()) out += ';';
    out += key;
    out += '=';
    // Braces around every value: ";" inside is then harmless for both
    // drivers; "}" is doubled for Microsoft's and never reaches FreeTDS.
    out += braceQuote(value);
  };
  add("DRIVER", driver, "driver");
  if (freetds) {
    // FreeTDS takes the host and the port apart; with a named instance and
    // no port it asks the server's browser service for the port.
    if (config.port) {
      add("SERVER", config.host, "server");
      add("PORT", std::to_string(*config.port), "port");
    } else if (!config.instance.empty()) {
      add("SERVER", config.host + "\\" + config.instance, "server");
    } else {
      add("SERVER", config.host, "server");
      add("PORT", "1433", "port");
    }
    add("TDS_Version", "7.4", "");
    // Character data then arrives as UTF-8 (see usesFreeTds).
    add("ClientCharset", "UTF-8", "");
    // FreeTDS knows no "strict" (TDS 8): "require" is the closest it offers.
    switch (config.encrypt) {
      case Encrypt::kDisable: add("Encryption", "off", ""); break;
      case Encrypt::kFalse: add("Encryption", "request", ""); break;
      case Encrypt::kTrue:
      case Encrypt::kStrict: add("Encryption", "require", ""); break;
    }
  } else {
    // Microsoft's driver: "tcp:host,port" or "host\instance".
    if (config.port) {
      add("SERVER", "tcp:" + config.host + "," + std::to_string(*config.port), "server");
    } else if (!config.instance.empty()) {
      add("SERVER", config.host + "\\" + config.instance, "server");
    } else {
      add("SERVER", "tcp:" + config.host + ",1433", "server");
    }
    switch (config.encrypt) {
      case Encrypt::kDisable:
      case Encrypt::kFalse: add("Encrypt", "no", ""); break;
      case Encrypt::kTrue: add("Encrypt", "yes", ""); break;
      case Encrypt::kStrict: add("Encrypt", "strict", ""); break;
    }
  }
  if (!config.user.empty()) add("UID", config.user, "user id");
  if (!config.password.empty()) add("PWD", config.password, "password");
  if (!config.database.empty()) add("DATABASE", config.database, "database");
  if (!config.appName.empty()) add("APP", config.appName, "app name");
  if (!refused.empty()) {
    return badString("key \"" + refused + "\": the FreeTDS driver cannot take a value with \"}\"");
  }
  // FreeTDS (1.3) ends a braced value only at a "}" followed by ";": without
  // the final ";" the last value would keep its closing brace.
  out += ';';
  return out;
}

}  // namespace sql
