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

// The requests that query the database: the branch lookup, a sign-in and
// the branches page (its province list). The server runs only so many of
// them at once, so a database that stops answering never takes the threads
// that serve everything else.
bool mayWaitOnDatabase(const http::Request& r);

}  // namespace server
