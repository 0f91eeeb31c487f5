#include "server/app.h"

#include "auth/login.h"
#include "branches/branches.h"
#include "db/database.h"
#include "files/static_routes.h"
#include "lib/base/log.h"
#include "lib/http/answers.h"

namespace server {

namespace {

http::Handler notYet() {
  return [](http::ResponseWriter& w, http::Request&) { http::plainError(w, "Not Implemented", 501); };
}

class SiteApp : public App {
 public:
  SiteApp(std::shared_ptr<sql::Pool> pool, auth::SessionStore store)
      : pool_(std::move(pool)), store_(std::move(store)) {}

  RouteHandlers routeHandlers() override {
    return {files::assetsHandler(),
            files::imagesHandler(),
            branches::makeBranchesHandler(pool_),
            auth::makeLoginHandler(pool_, store_),
            auth::makeLogoutHandler(store_),
            notYet()};
  }

 private:
  std::shared_ptr<sql::Pool> pool_;
  auth::SessionStore store_;
};

}  // namespace

std::unique_ptr<App> startApp(const Settings& settings) {
  auto pool = db::open(settings.connStr);
  if (!pool) base::fatalf("Error opening database: %s", pool.error());
  if (auto ping = (*pool)->ping(); !ping) base::fatalf("Cannot connect to database: %s", ping.error());
  // Created once, before any request is accepted, and never changed.
  auto store = auth::SessionStore::create(settings.sessionHashKey);
  if (!store) base::fatalf("Error creating session store: %s", store.error());
  return std::make_unique<SiteApp>(*pool, std::move(*store));
}

}  // namespace server
