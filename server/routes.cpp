/*
 * Binds paths to handlers and, separately, picks the lane a request runs in. The two lists are
 * kept in step by hand: a new route whose handler may block needs its own case in requestLane, or
 * it is judged as a page.
 */
#include "server/routes.h"

#include "files/static_routes.h"
#include "pages/page_data.h"
#include "pages/page_handler.h"

namespace server {

void registerRoutes(http::Router& router, RouteHandlers h) {
  router.handle(files::kAssetsPrefix, std::move(h.assets));
  router.handle(files::kImagesPrefix, std::move(h.images));
  router.handle("/api/branches", std::move(h.branches));
  router.handle("/login", std::move(h.login));
  router.handle("/logout", std::move(h.logout));
  router.handle("/", std::move(h.page));
}

const http::Lane* requestLane(const http::Request& r, const std::string& root) {
  const std::string& p = r.path;
  if (p == "/api/branches") return &kDatabaseLane;
  // Only the POST signs in, so other methods on /login take no lane.
  if (p == "/login") return r.method == "POST" ? &kDatabaseLane : kNoLane;
  if (p == "/logout") return kNoLane;
  if (p.starts_with(files::kAssetsPrefix) || p.starts_with(files::kImagesPrefix))
    return files::wouldList(r, root) ? &kComputeLane : kNoLane;
  const pages::PageWork work = pages::pageWork(root, p);
  switch (work.kind) {
    case pages::PageWork::kRender:
      // The page that offers provinces reads them from the database first.
      return pages::offersProvinces(work.basePath) ? &kDatabaseLane : &kComputeLane;
    case pages::PageWork::kList:
      return &kComputeLane;
    case pages::PageWork::kSend:
      break;
  }
  // A page that is merely sent (kSend) leaves the switch and ends here.
  return kNoLane;
}

}  // namespace server
