// Sending part of a file to a socket without copying it through the
// process, and keeping what the client cannot take at once for later, when
// the event loop finds the socket writable again (the handler's thread has
// gone back to other work by then). Internal to lib/http.
#pragma once

#include <cstdint>

#include "lib/http/response_writer.h"
#include "lib/http/server_core.h"

namespace http {

enum class Sent { done, wouldBlock, failed };

// The end of a file answer still to send: a handle of our own on the file,
// where to go on from and how much is left.
class DeferredFile {
 public:
  DeferredFile() = default;
  DeferredFile(const DeferredFile&) = delete;
  DeferredFile& operator=(const DeferredFile&) = delete;
  ~DeferredFile() { drop(); }

  // Sends what the socket takes now of the file's bytes from offset on;
  // when that is not all, keeps the rest (on a handle of its own) and
  // answers wouldBlock.
  Sent start(tcp::socket& socket, NativeFile file, uint64_t offset, uint64_t length);
  // Sends more of what is kept; done once it is all gone.
  Sent resume(tcp::socket& socket);
  // Sends the rest, waiting for the socket as a blocking write does.
  bool finishBlocking(tcp::socket& socket);

  bool pending() const { return left_ > 0; }
  void drop();

 private:
  NativeFile file_{};
  bool own_ = false;
  uint64_t offset_ = 0;
  uint64_t left_ = 0;
};

// Sends length bytes of the file from offset, blocking.
bool sendFileBlocking(tcp::socket& socket, NativeFile file, uint64_t offset, uint64_t length);

}  // namespace http
