// One client connection, driven by the event loop: it waits for a request
// head and the body that comes with it, runs the handler on the thread that
// completed them, and sends from the event loop whatever the client did not
// take at once. Waiting of any kind (a slow head, a slow body, a client that
// does not read) holds memory from the server's budget but no thread.
// Internal to lib/http.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "lib/http/answers/response_writer.h"
#include "lib/http/message/request_parser.h"
#include "lib/http/runtime/body_reader.h"
#include "lib/http/runtime/output_queue.h"
#include "lib/http/runtime/server_core.h"

namespace http {

class Connection : public std::enable_shared_from_this<Connection>, private Transport {
 public:
  Connection(ServerCore& server, tcp::socket socket);
  ~Connection() override;

  void start() { waitReadable(); }
  // Ends the connection while it waits idle for its next request: called
  // from another thread, under the server's idle lock.
  void shutdownIdle();
  // Ends the connection while it waits for its client to take its answer,
  // when the client has gone (peer_left.h): called from another thread,
  // under the server's lock of such connections.
  void shutdownIfPeerLeft();
  // The server stops: the connection waits for a request whose client has
  // sent nothing of it, and ends that wait (its read completes with the end
  // of the stream, and it closes). Called from another thread, under the
  // server's idle lock.
  void endWaitIfQuiet();
  // Its client has sent while it waited in the server's readiness set
  // (ready_watch.h): the read it did not start then starts now.
  void resumeRead();
  // While held (request_hold.h): closes the connection if its client has
  // gone. Called from the watchdog's thread.
  void releaseIfPeerLeft();

 private:
  // Reads the next bytes straight into the connection's buffer, with room
  // in step with what is buffered, so a client sending a head a byte at a
  // time costs about its bytes; waits first when the budget is short.
  void waitReadable();
  // The read itself, into in_ from `old`, `want` bytes.
  void startRead(size_t old, size_t want, bool draining);
  // Answers every complete request in the buffer, then waits for more.
  void process();
  // Takes the next head from the buffer into pending_; false when it is
  // not all here yet or was malformed (answered), with the next step begun.
  bool takeHead();
  // Whether as much of the pending request's body is here as its handler
  // may read.
  bool bodyAwaited();
  // Takes from the budget the room for the body its handler reads and for
  // what the handler makes of it; false when it must wait for memory (it
  // resumes by itself).
  bool reserveBody();
  // Asks ServerOptions::holdBefore about the pending request, once; true
  // when it waits (it resumes by itself). request_hold.cpp.
  bool holdIfAsked();
  // These return true when the connection may go on with the next request
  // now, false when an event of the loop will (or the connection closed).
  bool handle(Request& req, const HeadResult& head);
  // After the handler: the rest of its body, then its answer, then the next.
  bool dropRestOfBody();
  bool finishAndFlush();
  bool flush();
  // During a drain, a connection that comes to wait for a request whose
  // client has sent nothing closes instead: true when it did.
  bool endIfDraining();
  void answerMalformed(int status, const std::string& reason, int minor);
  void closeSocket();

  // The budget's share of this connection follows what it holds.
  size_t holding() const { return in_.capacity() + out_.memoryBytes() + bodyWork_; }
  void account();

  // Transport: what the socket does not take at once waits in out_.
  bool write(std::span<const std::string_view> pieces) override;
  bool sendFile(NativeFile file, uint64_t offset, uint64_t length) override;

  ServerCore& server_;
  tcp::socket socket_;
  std::string remote_;
  std::string in_;       // bytes received and not yet used
  size_t scanned_ = 0;   // how far the head parser has looked into in_
  // The request whose head is in, while its body comes, it waits for
  // memory or for its lane: parsed once, however many reads its body takes.
  std::optional<Request> pending_;
  HeadResult pendingHead_;
  uint64_t bodyWanted_ = 0;      // body bytes its handler may read
  bool continueSent_ = false;    // "100 Continue" went out for it
  // A chunked body being awaited: how far its framing has been followed,
  // and how many bytes of content that framing held.
  ChunkedDecoder bodyScan_;
  size_t bodyScanned_ = 0;
  uint64_t bodyDecoded_ = 0;
  size_t bodyWork_ = 0;  // budget taken for what the handler makes of the body
  uint64_t bodyRaw_ = 0;      // body bytes (framing included) awaited at most
  bool bodyReserved_ = false;
  // The pending request's wait before it is handled (request_hold.h).
  bool holdAsked_ = false;
  std::atomic<bool> held_{false};
  std::unique_ptr<asio::steady_timer> holdTimer_;
  std::optional<HeldRequests::Slot> heldSlot_;
  HeldRequests::List heldNode_;

  OutputQueue out_;
  bool broken_ = false;   // a write failed: the connection ends
  bool servedAny_ = false;
  size_t charged_ = 0;    // bytes of the budget this connection holds
  BlockingGate* lane_ = nullptr;  // the gate of the lane whose place this request holds
  void leaveLane();
  std::optional<ServerCore::IdleSlot> idle_;
  ServerCore::IdleList idleNode_;  // the node idle_ points at, while not on the server's list
  std::optional<ServerCore::IdleSlot> writing_;  // on the server's list of those waiting to write
  ServerCore::IdleList writingNode_;
  ReadyWatch::Cell readyCell_;  // its place in the server's readiness set
  bool lastReadShort_ = false;  // the last read took less than it asked for

  // The request after its handler returned, until its answer is complete.
  std::optional<ConnectionBody> body_;
  std::optional<ResponseWriter> writer_;
  uint64_t dropped_ = 0;  // body bytes dropped after the handler
  bool keep_ = true;      // the connection stays open after this answer
};

}  // namespace http
