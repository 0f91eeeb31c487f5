// Serves a fixed 1 KiB body for every request: the HTTP toolkit's own cost,
// without disk or templates. Usage: bench_http_server PORT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/http/server.h"

int main(int argc, char** argv) {
  std::string port = argc > 1 ? argv[1] : "9910";
  static const std::string body(1024, 'x');
  http::Server server("127.0.0.1:" + port, [](http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.write(body);
  });
  if (auto st = server.listen(); !st) {
    std::fprintf(stderr, "%s\n", st.error().text.c_str());
    return 1;
  }
  std::printf("listening on %u\n", server.port());
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", server.serve().text.c_str());
  return 1;
}
