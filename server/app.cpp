#include "server/app.h"

#include "lib/http/answers.h"

namespace server {

namespace {

http::Handler notYet() {
  return [](http::ResponseWriter& w, http::Request&) { http::plainError(w, "Not Implemented", 501); };
}

class SiteApp : public App {
 public:
  RouteHandlers routeHandlers() override {
    return {notYet(), notYet(), notYet(), notYet(), notYet(), notYet()};
  }
};

}  // namespace

std::unique_ptr<App> startApp(const Settings&) { return std::make_unique<SiteApp>(); }

}  // namespace server
