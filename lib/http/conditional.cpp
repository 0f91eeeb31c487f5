#include "lib/http/conditional.h"

#include <string>

#include "lib/http/http_date.h"

namespace http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// All fields of the name joined as one list; empty when absent or blank.
std::string listValue(const Headers& h, std::string_view name) {
  std::string out;
  for (std::string_view v : h.values(name)) {
    v = trim(v);
    if (v.empty()) continue;
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// True when one element of the list is "*". Every other element is an entity
// tag, and this resource has none, so those never match.
bool listHasStar(std::string_view list) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    if (trim(list.substr(pos, comma - pos)) == "*") return true;
    pos = comma + 1;
  }
  return false;
}

std::optional<int64_t> dateValue(const Headers& h, std::string_view name) {
  std::string_view v = trim(h.get(name));
  if (v.empty()) return std::nullopt;
  return parseHttpDate(v);
}

}  // namespace

Precondition evaluatePreconditions(const Headers& request, std::string_view method,
                                   std::optional<int64_t> modTime) {
  const bool getOrHead = method == "GET" || method == "HEAD";

  const std::string ifMatch = listValue(request, "If-Match");
  if (!ifMatch.empty()) {
    if (!listHasStar(ifMatch)) return Precondition::failed;
  } else if (modTime) {
    if (auto since = dateValue(request, "If-Unmodified-Since"); since && *modTime > *since)
      return Precondition::failed;
  }

  const std::string ifNoneMatch = listValue(request, "If-None-Match");
  if (!ifNoneMatch.empty()) {
    if (listHasStar(ifNoneMatch)) return getOrHead ? Precondition::notModified : Precondition::failed;
    // No tag matched: the condition holds, and If-Modified-Since is not looked at.
    return Precondition::proceed;
  }

  if (getOrHead && modTime) {
    if (auto since = dateValue(request, "If-Modified-Since"); since && *modTime <= *since)
      return Precondition::notModified;
  }
  return Precondition::proceed;
}

bool ifRangeAllows(const Headers& request, std::optional<int64_t> modTime) {
  std::string_view v = trim(request.get("If-Range"));
  if (v.empty()) return true;
  if (v.front() == '"' || v.substr(0, 2) == "W/") return false;
  auto date = parseHttpDate(v);
  return date && modTime && *date == *modTime;
}

}  // namespace http
