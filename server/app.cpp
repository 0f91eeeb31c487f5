#include "server/app.h"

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
  explicit SiteApp(std::shared_ptr<sql::Pool> pool) : pool_(std::move(pool)) {}

  RouteHandlers routeHandlers() override {
    return {files::assetsHandler(), files::imagesHandler(), branches::makeBranchesHandler(pool_), notYet(),
            notYet(), notYet()};
  }

 private:
  std::shared_ptr<sql::Pool> pool_;
};

}  // namespace

std::unique_ptr<App> startApp(const Settings& settings) {
  auto pool = db::open(settings.connStr);
  if (!pool) base::fatalf("Error opening database: %s", pool.error());
  if (auto ping = (*pool)->ping(); !ping) base::fatalf("Cannot connect to database: %s", ping.error());
  return std::make_unique<SiteApp>(*pool);
}

}  // namespace server
