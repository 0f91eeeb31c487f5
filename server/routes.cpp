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

bool mayWaitOnDatabase(const http::Request& r) {
  if (r.path == "/api/branches") return true;
  if (r.path == "/login") return r.method == "POST";
  return pages::pageNames(r.path).basePath == "branches";
}

}  // namespace server
