// The static routes alone behind the server: "/assets/" and "/images/" of
// the site directory given. Usage: bench_static_server PORT SITE_DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "files/static_routes.h"
#include "lib/http/answers/router.h"
#include "lib/http/server.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT SITE_DIR\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  // The handlers below use the default root ".", so the working directory must be the site's
  // folder before requests are served.
  std::filesystem::current_path(argv[2], ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", argv[2], ec.message().c_str());
    return 1;
  }
  http::Router router;
  router.handle(files::kAssetsPrefix, files::assetsHandler());
  router.handle(files::kImagesPrefix, files::imagesHandler());
  // The lambda refers to the router, which is declared first and so outlives the server.
  http::Server server(std::string("127.0.0.1:") + argv[1],
                      [&router](http::ResponseWriter& w, http::Request& r) { router.serve(w, r); });
  if (auto st = server.listen(); !st) {
    std::fprintf(stderr, "%s\n", st.error().text.c_str());
    return 1;
  }
  std::printf("listening on %u\n", server.port());
  // Output to a pipe is buffered; without the flush a waiting script would not see the port.
  std::fflush(stdout);
  // serve() blocks until serving ends, then returns the reason.
  std::fprintf(stderr, "%s\n", server.serve().text.c_str());
  return 1;
}
