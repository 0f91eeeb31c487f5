// One client connection. Between requests it waits in the event loop
// without a thread; a request runs to its end on one thread. Internal to
// lib/http.
#pragma once

#include <memory>
#include <string>

#include "lib/http/deferred_send.h"
#include "lib/http/request_parser.h"
#include "lib/http/response_writer.h"
#include "lib/http/server_core.h"

namespace http {

class Connection : public std::enable_shared_from_this<Connection>, private Transport {
 public:
  Connection(ServerCore& server, tcp::socket socket);
  ~Connection() override = default;

  void start() { waitReadable(); }

 private:
  // Reads the next bytes straight into the connection's buffer. Asio skips
  // re-arming the descriptor when its last read drained the socket, so
  // waiting costs no system call; the price is a small buffer held by an
  // idle connection (where a request head usually fits).
  void waitReadable();

  // Answers every complete request in the buffer, then waits for more.
  void process();
  bool handleOne(Request& req, const HeadResult& head);
  void answerMalformed(int status, const std::string& reason, int minor);
  void closeSocket();

  // Transport: blocking writes on this thread.
  bool write(std::span<const std::string_view> pieces) override;
  bool sendFile(NativeFile file, uint64_t offset, uint64_t length) override;
  bool sendFileLast(NativeFile file, uint64_t offset, uint64_t length) override;

  // Sends the deferred end of a file answer from the event loop, then goes
  // on with the connection (or closes it when the answer asked for that).
  void sendPending(bool keep);

  ServerCore& server_;
  tcp::socket socket_;
  std::string remote_;
  std::string in_;       // bytes received and not yet used
  size_t scanned_ = 0;   // how far the head parser has looked into in_
  DeferredFile pending_;
};

}  // namespace http
