/*
 * Starts the site and wires its routes: the database is opened and pinged, the session store is
 * created, and both go into one application object whose handlers are built from them.
 */
#include "server/app.h"

#include "auth/client_address.h"
#include "auth/login.h"
#include "branches/branches.h"
#include "db/database.h"
#include "files/static_routes.h"
#include "lib/base/log.h"
#include "pages/page_handler.h"

namespace server {

namespace {

class SiteApp : public App {
 public:
  SiteApp(std::shared_ptr<sql::Pool> pool, auth::SessionStore store, auth::SignInOptions signIn)
      : pool_(std::move(pool)), store_(std::move(store)), signIn_(pool_, store_, std::move(signIn)) {}

  // The list is filled by position, so its order must match RouteHandlers. The page handler gets
  // only store and pool, which leaves its default clock and the folder ".".
  RouteHandlers routeHandlers() override {
    return {files::assetsHandler(),
            files::imagesHandler(),
            branches::makeBranchesHandler(pool_),
            signIn_.handler(),
            auth::makeLogoutHandler(store_),
            pages::makePageHandler({store_, pool_})};
  }

  std::chrono::milliseconds holdBefore(http::Request& r) override {
    // The sign-in route, as request_body.cpp tells its body.
    if (r.path == "/login") return signIn_.holdBefore(r);
    return std::chrono::milliseconds{0};
  }

 private:
  // Members are initialized in this order, and signIn_ is built from the two above it, so it must
  // stay last.
  std::shared_ptr<sql::Pool> pool_;
  auth::SessionStore store_;
  auth::SignIn signIn_;
};

}  // namespace

std::unique_ptr<App> startApp(const Settings& settings) {
  auto pool = db::open(settings.connStr);
  // The result is dereferenced next, so this relies on fatalf not returning.
  if (!pool) base::fatalf("Error opening database: %s", pool.error());
  if (auto ping = (*pool)->ping(); !ping) base::fatalf("Cannot connect to database: %s", ping.error());
  // Created once, before any request is accepted, and never changed.
  auto store = auth::SessionStore::create(settings.sessionHashKey);
  if (!store) base::fatalf("Error creating session store: %s", store.error());
  auth::SignInOptions signIn;
  signIn.trustedProxies = auth::parseAddressList(settings.trustedProxies);
  return std::make_unique<SiteApp>(*pool, std::move(*store), std::move(signIn));
}

}  // namespace server
