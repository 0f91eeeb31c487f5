/*
 * Turns the command line into Options, prepares the SQLite file once and then hands accepted
 * sockets to detached threads. Control runs one way: parseOptions rejects bad input before
 * anything is opened, then runServer sets up the database, binds the socket, prints the port and
 * enters the accept loop. The threads share one Shared object on the heap, whose mutex guards the
 * table of live connections that the loop compares with the limit. The database has to be ready
 * before the socket listens, because a login opens the same file again.
 */
#include "tools/devdb/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/base/log.h"
#include "tools/devdb/engine.h"
#include "tools/devdb/tsql.h"

namespace devdb {

// Options are read left to right, and a repeated one overwrites the earlier value. Required
// options are checked after the loop, so their order does not matter.
base::Result<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    // Takes the next argument whatever it looks like and moves k past it, so the loop does not
    // read it as an option.
    auto value = [&](std::string& out) -> bool {
      if (k + 1 >= argc) return false;
      out = argv[++k];
      return true;
    };
    std::string v;
    if (a == "--db") {
      if (!value(o.dbPath)) return base::makeError("--db needs a file name");
    } else if (a == "--host") {
      if (!value(o.host)) return base::makeError("--host needs an address");
    } else if (a == "--port") {
      if (!value(v)) return base::makeError("--port needs a number");
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      // *end catches trailing characters: "80x" stops at the x and is refused, while "0" passes.
      if (v.empty() || *end || p < 0 || p > 65535) return base::makeError("--port wants 0 to 65535");
      o.port = static_cast<int>(p);
    } else if (a == "--login") {
      if (!value(v)) return base::makeError("--login needs USER:PASSWORD");
      size_t colon = v.find(':');
      // The first colon splits, so "sa:a:b" gives user "sa" and password "a:b". An empty password
      // is accepted, an empty user is not.
      if (colon == std::string::npos || colon == 0) return base::makeError("--login wants USER:PASSWORD");
      o.user = v.substr(0, colon);
      o.password = v.substr(colon + 1);
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--max-connections") {
      if (!value(v)) return base::makeError("--max-connections needs a number");
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 1 || n > 100000) return base::makeError("--max-connections wants 1 to 100000");
      o.maxConnections = static_cast<size_t>(n);
    } else if (a == "--init") {
      if (!value(o.initScript)) return base::makeError("--init needs a SQL file");
    } else {
      return base::makeError("unknown argument " + a);
    }
  }
  if (o.dbPath.empty()) return base::makeError("--db FILE is required");
  if (o.port < 0) return base::makeError("--port N is required (0 picks a free port)");
  if (o.user.empty()) return base::makeError("--login USER:PASSWORD is required");
  return o;
}

base::Status runServer(const Options& opts) {
  {
    auto db = Database::open(opts.dbPath);
    if (!db) return db.error();
    // WAL lets connections read while another writes.
    if (auto s = (*db)->execScript("PRAGMA journal_mode=WAL;"); !s) return base::makeError("cannot use " + opts.dbPath + ": " + s.error().text);
    // The script runs on every start, also against a file that already holds data, so it has to
    // cope with tables that exist.
    if (!opts.initScript.empty()) {
      std::ifstream in(opts.initScript, std::ios::binary);
      if (!in) return base::makeError("cannot read " + opts.initScript);
      std::stringstream ss;
      ss << in.rdbuf();
      if (auto s = (*db)->execScript(replaceMaxLengths(ss.str())); !s) return base::makeError(opts.initScript + ": " + s.error().text);
    }
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string port = std::to_string(opts.port);
  if (int rc = ::getaddrinfo(opts.host.c_str(), port.c_str(), &hints, &res); rc != 0)
    return base::makeError("cannot resolve " + opts.host + ": " + gai_strerror(rc));
  int lfd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (lfd < 0) {
    ::freeaddrinfo(res);
    return base::makeError(std::string("socket: ") + std::strerror(errno));
  }
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(lfd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(lfd, 128) != 0) {
    // Saved first, since freeaddrinfo and close may overwrite errno.
    std::string err = std::strerror(errno);
    ::freeaddrinfo(res);
    ::close(lfd);
    return base::makeError("listen on " + opts.host + ":" + port + ": " + err);
  }
  ::freeaddrinfo(res);
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&bound), &blen);
  // Read back from the socket, because with port 0 the kernel makes the choice.
  int actualPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  // Detached threads still refer to it when accept fails and runServer returns.
  auto* shared = new Shared();  // lives as long as the process
  shared->opts = opts;
  std::printf("devdb listening on %s:%d\n", opts.host.c_str(), actualPort);
  // A piped stdout is fully buffered, so without the flush a waiting test would not see the ready
  // line.
  std::fflush(stdout);

  for (;;) {
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        // Out of descriptors, the pending client stays queued and accept would fail again at once;
        // the pause keeps the loop from spinning.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return base::makeError(std::string("accept: ") + std::strerror(errno));
    }
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      if (shared->conns.size() >= shared->opts.maxConnections) {
        ::close(fd);
        continue;
      }
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), plen, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    std::string name = std::string(host) + ":" + serv;
    try {
      // The thread takes over fd and a copy of name. If it cannot be started, the socket still
      // belongs to this loop, which closes it.
      std::thread([shared, fd, name] { serveConnection(*shared, fd, name); }).detach();
    } catch (const std::exception& e) {
      base::logf("devdb: cannot start a thread for %s: %s", name, e.what());
      ::close(fd);
    }
  }
}

}  // namespace devdb
