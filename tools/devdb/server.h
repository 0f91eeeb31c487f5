// The devdb server: a listening socket and one thread per client connection,
// each speaking TDS over its own SQLite connection to the shared file.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "lib/base/result.h"

namespace devdb {

struct Options {
  std::string dbPath;
  std::string host = "127.0.0.1";
  int port = -1;
  std::string user, password;  // the one login accepted
  std::string initScript;      // path of a SQLite script run before listening
  bool verbose = false;        // also log each login and devdb_control command
  size_t maxConnections = 512;  // more are refused at once
};

// Command-line parsing; the error text is meant for a usage message.
base::Result<Options> parseOptions(int argc, char** argv);

// State every connection shares: the fault switches tests flip through
// devdb_control and the table of live connections.
struct Shared {
  Options opts;
  std::atomic<int> delayMs{0};
  std::atomic<bool> refuseLogins{false};
  std::atomic<int> nextSpid{51};

  std::mutex mu;
  std::map<int, int> conns;  // spid -> socket

  // Shuts down every client socket except `keep`'s; their threads notice
  // and close them.
  void killOthers(int keep);
};

// Serves one accepted client until it goes away; closes the socket.
void serveConnection(Shared& shared, int fd, std::string peer);

// Opens the database (running the init script), listens, prints the ready
// line and accepts forever. Returns only on a start-up failure.
base::Status runServer(const Options& opts);

}  // namespace devdb
