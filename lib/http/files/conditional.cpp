#include "lib/http/files/conditional.h"

#include <string>

#include "lib/http/message/http_date.h"
#include "lib/http/message/syntax.h"

namespace http {

namespace {

// All fields of the name joined as one list; empty when absent or blank.
std::string listValue(const Headers& h, std::string_view name) {
  std::string out;
  for (std::string_view v : h.values(name)) {
    v = trimOws(v);
    if (v.empty()) continue;
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// True when one element of the list is "*". Every other element is an entity
// tag, and this resource has none, so those never match.
bool listHasStar(std::string_view list) {
  bool star = false;
  forEachListItem(list, [&](std::string_view item) { star = star || item == "*"; });
  return star;
}

std::optional<int64_t> dateValue(const Headers& h, std::string_view name) {
  std::string_view v = trimOws(h.get(name));
  if (v.empty()) return std::nullopt;
  return parseHttpDate(v);
}

}  // namespace

Precondition evaluatePreconditions(const Headers& request, std::string_view method,
                                   std::optional<int64_t> modTime) {
  const bool getOrHead = method == "GET" || method == "HEAD";

  const std::string ifMatch = listValue(request, "If-Match");
  if (!ifMatch.empty()) {
    if (!listHasStar(ifMatch)) return Precondition::kFailed;
  } else if (modTime) {
    if (auto since = dateValue(request, "If-Unmodified-Since"); since && *modTime > *since)
      return Precondition::kFailed;
  }

  const std::string ifNoneMatch = listValue(request, "If-None-Match");
  if (!ifNoneMatch.empty()) {
    if (listHasStar(ifNoneMatch)) return getOrHead ? Precondition::kNotModified : Precondition::kFailed;
    // No tag matched: the condition holds, and If-Modified-Since is not looked at.
    return Precondition::kProceed;
  }

  if (getOrHead && modTime) {
    if (auto since = dateValue(request, "If-Modified-Since"); since && *modTime <= *since)
      return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool ifRangeAllows(const Headers& request, std::optional<int64_t> modTime) {
  std::string_view v = trimOws(request.get("If-Range"));
  if (v.empty()) return true;
  if (v.front() == '"' || v.substr(0, 2) == "W/") return false;
  auto date = parseHttpDate(v);
  return date && modTime && *date == *modTime;
}

}  // namespace http
