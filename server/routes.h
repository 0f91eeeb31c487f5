// The route table of the site, in registration order.
#pragma once

#include "lib/http/handler.h"
#include "lib/http/router.h"

namespace server {

struct RouteHandlers {
  http::Handler assets;    // "/assets/"  folder "assets"
  http::Handler images;    // "/images/"  folder "images"
  http::Handler branches;  // "/api/branches"
  http::Handler login;     // "/login"
  http::Handler logout;    // "/logout"
  http::Handler page;      // "/": everything else
};

void registerRoutes(http::Router& router, RouteHandlers handlers);

}  // namespace server
