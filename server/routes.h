// The route table of the site, in registration order.
#pragma once

#include "lib/http/answers/router.h"
#include "lib/http/handler.h"
#include "lib/http/server.h"

#include <string>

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

// Requests that may hold a thread long run in lanes with a limit each, so
// that neither kind ever takes the threads that serve the other or the
// requests that only send a file: those that query the database (the
// branch lookup, a sign-in, the branches page), which wait as long as the
// database does, and the other pages and the folder listings, which
// compute. The lane goes by what the request will do, asked of the site's
// folder root where the path alone cannot tell: "/" (the sign-in form),
// the back office's style sheets and scripts and every other file are sent
// without a lane, however many listings wait.
inline constexpr http::Lane kDatabaseLane{"database", 128};
inline constexpr http::Lane kComputeLane{"compute", 4};
inline constexpr const http::Lane* kNoLane = nullptr;
const http::Lane* requestLane(const http::Request& r, const std::string& root = ".");

}  // namespace server
