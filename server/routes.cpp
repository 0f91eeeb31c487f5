#include "server/routes.h"

#include "files/static_routes.h"
#include "pages/page_path.h"

namespace server {

void registerRoutes(http::Router& router, RouteHandlers h) {
  router.handle(files::kAssetsPrefix, std::move(h.assets));
  router.handle(files::kImagesPrefix, std::move(h.images));
  router.handle("/api/branches", std::move(h.branches));
  router.handle("/login", std::move(h.login));
  router.handle("/logout", std::move(h.logout));
  router.handle("/", std::move(h.page));
}

size_t requestLane(const http::Request& r) {
  const std::string& p = r.path;
  if (p == "/api/branches") return kDatabaseLane;
  if (p == "/login") return r.method == "POST" ? kDatabaseLane : kNoLane;
  if (p == "/logout") return kNoLane;
  const bool staticRoute = p.starts_with(files::kAssetsPrefix) || p.starts_with(files::kImagesPrefix);
  // Static files are the quick requests that must always find a thread;
  // a folder's listing may list thousands of names.
  if (staticRoute) return p.ends_with('/') ? kComputeLane : kNoLane;
  return pages::pageNames(p).basePath == "branches" ? kDatabaseLane : kComputeLane;
}

}  // namespace server
