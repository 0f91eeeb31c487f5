// The HTTP/1.x server: plain TCP, persistent connections, pipelining, no
// time limits. An idle connection holds no thread: it waits in the event
// loop. A request being handled holds the thread that read it, which runs
// the handler synchronously. There is one such thread per processor; when
// every thread is held inside a request (asleep in it, by its processor
// time, or computing for 10 ms) another is started, so static files and
// pages of other connections do not wait behind them. The threads belong to
// the server: surplus ones retire once the need has passed, and all are
// joined when serve() returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/http/handler.h"

namespace http {

// A kind of request that may hold its thread long, waiting on something
// outside the server (the database) or computing much (a folder listing, a
// page): at most `limit` requests of a lane run at once. The others wait in
// the event loop without a thread, in the order they came, so one lane
// never takes the threads that serve the other lanes and the requests in
// none. A lane is known by its address: define each once, for the whole
// program (the server makes one gate for each it is shown).
struct Lane {
  const char* name;  // for people reading logs, tests and code
  size_t limit;
};

struct ServerOptions {
  size_t maxThreads = 1024;                 // threads that run handlers, at most
  // How long threads started for blocked requests stay after the last tick
  // that needed them (a burst that comes back soon finds them there).
  std::chrono::milliseconds threadKeep{5000};
  size_t unreadBodyLimit = 256 * 1024;      // left-over body bytes drained before keep-alive
  // Memory for request heads and bodies being received and answers waiting
  // for their clients, for the whole server. At the limit the connections
  // holding the most wait (without a thread) until memory comes back.
  size_t memoryBudget = 256 * 1024 * 1024;
  // Beyond the memory budget, answers a client is not taking wait in
  // temporary files: this much for the whole server, an eighth of it for
  // one connection. With neither memory nor this room left, an answer is
  // cut short and its connection closed; no thread waits for a client.
  uint64_t spillLimit = 256ull * 1024 * 1024;
  // How much of a request's body its handler may read: the body is
  // received in the event loop, up to this, before the handler runs (a
  // client waiting for "100 Continue" is told to send it first), so no
  // handler ever waits on its client; a handler reading further finds the
  // body cut short. Without bodyLimit, awaitedBodyLimit for every request.
  std::function<uint64_t(const Request&)> bodyLimit;
  uint64_t awaitedBodyLimit = 1024 * 1024;
  // What a handler may hold, at most, for each byte of body it reads (the
  // body copied, the values parsed from it, what it passes on): taken from
  // the memory budget before the handler runs and given back after, so that
  // a burst of large forms waits for memory, without a thread, instead of
  // growing past the budget.
  size_t bodyWorkFactor = 3;
  // The lane of a request (above), or null for none: asked once its head
  // and body are in.
  std::function<const Lane*(const Request&)> lane;
  // How long a request waits before it is handled (a sign-in from a
  // client that keeps guessing): asked once its head and body are in, with
  // remoteAddr set and the body readable, before it takes a place in its
  // lane. It waits in the event loop, holding no thread and no lane place;
  // a client that leaves meanwhile is found as a lane's waiters are, and
  // its request dropped without running. What the hook keeps in the
  // request's context reaches the handler. Empty: nothing waits.
  std::function<std::chrono::milliseconds(Request&)> holdBefore;
  // Kept-alive connections wait for their next request in the server's own
  // readiness set, which saves a read that would find nothing on each
  // request, while at least this many different connections have come to
  // wait within the last few milliseconds (many busy clients); 0: always.
  // Linux; see runtime/ready_watch.h.
  size_t readinessFrom = 8;
  // A socket already bound and listening, handed over by whoever started
  // the program (systemd's socket activation): served instead of binding
  // the address, so that connections arriving while the program restarts
  // wait in its queue instead of being refused. -1: bind the address. POSIX.
  int listenDescriptor = -1;
};

class ServerCore;  // the inside, with the event loop (server_core.h)

// How an orderly stop (Server::drain) ended: the connections still open
// when its grace ran out, which were cut, and what they were doing then.
// All zero: every request was answered and every answer sent.
struct DrainReport {
  size_t cut = 0;
  size_t handling = 0;  // of them, requests whose handler was running
  size_t sending = 0;   // of them, answers waiting for their client to take them
};

class Server {
 public:
  // address: ":9902" (every interface) or "host:port"; port 0 picks a free one.
  Server(std::string address, Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. The error names the address and the failed step,
  // then the system's message: "listen tcp :9902: bind: Address already in use".
  base::Status listen();
  // Serves until the listener fails (or stop() is called); gives the error.
  base::Error serve();
  // The bound port (after listen()).
  uint16_t port() const;
  // Ends serve() and closes the listener at once (used by tests).
  void stop();
  // An orderly stop, from any thread (a signal's watcher, a console's or a
  // service's control handler): the listener closes; connections waiting
  // for a request whose client has sent nothing close; requests already
  // sent (or arriving) are answered and answers being sent go out, each
  // connection closing after its answer. serve() returns once no
  // connection is left, or once `grace` has passed: then what is left is
  // cut (serve() returns without waiting for handlers that are still
  // running; the caller ends the process). Called again, the earlier of
  // the two ends holds: drain(0) cuts now. See runtime/RUNTIME.md, "Stopping".
  void drain(std::chrono::milliseconds grace);
  // Once serve() has returned: how the drain ended, if one was asked for.
  std::optional<DrainReport> drained() const;
  // Kept-alive requests read once the readiness set had seen their client
  // send (ServerOptions::readinessFrom): tests see the saving at work.
  uint64_t readsAfterReadiness() const;
  // Requests waiting now for the time ServerOptions::holdBefore gave them.
  size_t heldRequests() const;

 private:
  std::unique_ptr<ServerCore> core_;
};

}  // namespace http
