// The route table: patterns ending in "/" match their whole subtree, others
// only the identical path. Paths are compared segment by segment, each
// segment percent-decoded, byte for byte. Before a handler sees a request,
// its path is cleaned and, if that changed it, the client is redirected.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/handler.h"

namespace http {

// The path cleaning applied to the encoded path: "" becomes "/", a leading
// "/" is added, repeated "/" collapse, "." and ".." resolve (never above the
// root), a trailing "/" stays.
std::string cleanRoutePath(std::string_view escapedPath);
// Whether cleaning leaves the path as it is: it begins with "/" and has no
// empty element but a last one, and no "." or ".." element.
bool routePathIsClean(std::string_view escapedPath);

class Router {
 public:
  // Registered during start-up only; the table never changes afterwards.
  void handle(std::string pattern, Handler handler);

  // Dispatches one request: the "*" target, path cleaning and the canonical
  // redirects, then the most specific matching handler.
  void serve(ResponseWriter& w, Request& r) const;

  // The pattern that would serve an already clean encoded path, or "".
  std::string_view match(std::string_view escapedPath) const;

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // for a subtree pattern, without the trailing ""
    bool subtree = false;
    Handler handler;
  };
  const Route* find(std::span<const std::string_view> segments) const;

  std::vector<Route> routes_;
};

}  // namespace http
