/*
 * Turns a request's encoded path into a handler call, a redirect or a plain error. Registration
 * stores each pattern as decoded segments; at request time the path is split by the same function,
 * so both sides are compared in the same form. Serving goes from the "*" target through path
 * cleaning to the lookup and the trailing-slash redirect, and the first step that answers ends the
 * request. Serving and matching share that lookup and only read the table, so registration has to
 * be over before requests arrive.
 */
#include "lib/http/answers/router.h"

#include <algorithm>

#include "lib/http/answers/answers.h"
#include "lib/http/message/url.h"

namespace http {

namespace {

// Splits "/a/b%2Fc/" into {"a", "b/c", ""}; false when an escape is broken.
// Segments without escapes are views of `path`; decoded ones live in
// `decoded`, which never grows past the room reserved here, so the views
// into it stay valid.
bool decodedSegments(std::string_view path, std::vector<std::string_view>& out, std::vector<std::string>& decoded) {
  out.clear();
  decoded.clear();
  if (path.empty() || path[0] != '/') return false;
  // Each "/" opens one segment, so this is the exact number: "/a/b%2Fc/" has three slashes and
  // three segments, and the escaped slash does not count.
  size_t count = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
  out.reserve(count);
  if (path.find('%') != std::string_view::npos) decoded.reserve(count);
  size_t i = 1;
  while (true) {
    size_t j = path.find('/', i);
    std::string_view raw = path.substr(i, j == std::string_view::npos ? path.npos : j - i);
    if (raw.find('%') == std::string_view::npos) {
      out.push_back(raw);
    } else {
      auto seg = percentDecode(raw);
      if (!seg) return false;
      out.push_back(decoded.emplace_back(std::move(*seg)));
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return true;
}

bool sameSegments(std::span<const std::string_view> a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

std::string withQuery(std::string path, const Request& r) {
  if (!r.rawQuery.empty()) {
    path += '?';
    path += r.rawQuery;
  }
  return path;
}

}  // namespace

bool routePathIsClean(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  size_t i = 1;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    // "/a//b" fails on the empty element at index 3, while "/a/" passes because the loop ends
    // before its empty last element is looked at.
    if ((el.empty() && j < p.size()) || el == "." || el == "..") return false;
    i = j + 1;
  }
  return true;
}

std::string cleanRoutePath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  std::string cleaned = cleanPath(rooted);
  // The second test keeps the root from turning into "//", as when "/a/../" resolves to "/".
  if (rooted.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

void Router::handle(std::string pattern, Handler handler) {
  Route r;
  r.subtree = !pattern.empty() && pattern.back() == '/';
  std::vector<std::string_view> views;
  std::vector<std::string> decoded;
  decodedSegments(pattern, views, decoded);
  // "/assets/" splits into {"assets", ""} and keeps {"assets"}; "/" keeps no segments and so
  // matches as the fallback for every path that splits.
  if (r.subtree && !views.empty()) views.pop_back();
  // The views point into pattern and decoded, so they are copied into owned strings before pattern
  // is moved away below.
  r.segments.assign(views.begin(), views.end());
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
}

const Router::Route* Router::find(std::span<const std::string_view> segs) const {
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    if (!r.subtree) {
      if (sameSegments(segs, r.segments)) return &r;  // an exact pattern beats every subtree
      continue;
    }
    // A subtree pattern needs its segments and at least one more (possibly empty).
    if (segs.size() <= r.segments.size()) continue;
    bool prefix = true;
    for (size_t k = 0; k < r.segments.size() && prefix; ++k) prefix = segs[k] == r.segments[k];
    // The deepest prefix wins whatever the registration order: for "/a/b/c", "/a/b/" beats "/a/".
    // Between equal patterns the first registered stays.
    if (prefix && (!best || r.segments.size() > best->segments.size())) best = &r;
  }
  return best;
}

std::string_view Router::match(std::string_view escapedPath) const {
  std::vector<std::string_view> segs;
  std::vector<std::string> decoded;
  if (!decodedSegments(escapedPath, segs, decoded)) return {};
  const Route* r = find(segs);
  return r ? std::string_view(r->pattern) : std::string_view();
}

void Router::serve(ResponseWriter& w, Request& r) const {
  if (r.target == "*") {
    if (r.method == "OPTIONS") {
      w.header().set("Content-Length", "0");
      w.writeHeader(200);
      return;
    }
    // The writer reads this field when it builds the header block and then marks the connection
    // for closing.
    if (r.protoAtLeast(1, 1)) w.header().set("Connection", "close");
    w.writeHeader(400);
    return;
  }

  std::string path = r.escapedPath();
  if (r.method != "CONNECT" && !routePathIsClean(path)) {
    std::string cleaned = cleanRoutePath(path);
    // Redirecting to an unchanged path would send the client round in a loop.
    if (cleaned != path) {
      redirect(w, r, withQuery(std::move(cleaned), r), 301);
      return;
    }
  }

  std::vector<std::string_view> segs;
  std::vector<std::string> decoded;
  const Route* route = decodedSegments(path, segs, decoded) ? find(segs) : nullptr;
  if (route && !route->subtree) {
    route->handler(w, r);
    return;
  }
  // "/assets" names the folder "/assets/": send the client there. Only a
  // subtree pattern as deep as the path can be named that way.
  const bool deepEnough = std::any_of(routes_.begin(), routes_.end(), [&](const Route& candidate) {
    return candidate.subtree && candidate.segments.size() == segs.size();
  });
  if (!segs.empty() && deepEnough) {
    std::vector<std::string_view> withSlash = segs;
    withSlash.push_back("");
    for (const Route& candidate : routes_) {
      // With "/" and "/assets/" registered, "/assets" first finds "/"; with the empty segment
      // added, the lookup gives "/assets/", which is deeper (1 against 0), so the client is
      // redirected.
      if (candidate.subtree && candidate.segments.size() + 1 == withSlash.size() &&
          find(withSlash) == &candidate && (!route || route->segments.size() < candidate.segments.size())) {
        redirect(w, r, withQuery(path + "/", r), 301);
        return;
      }
    }
  }
  if (!route) {
    plainError(w, "404 page not found", 404);
    return;
  }
  route->handler(w, r);
}

}  // namespace http
