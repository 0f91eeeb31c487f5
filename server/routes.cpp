#include "server/routes.h"

#include "files/static_routes.h"

namespace server {

void registerRoutes(http::Router& router, RouteHandlers h) {
  router.handle(files::kAssetsPrefix, std::move(h.assets));
  router.handle(files::kImagesPrefix, std::move(h.images));
  router.handle("/api/branches", std::move(h.branches));
  router.handle("/login", std::move(h.login));
  router.handle("/logout", std::move(h.logout));
  router.handle("/", std::move(h.page));
}

}  // namespace server
