// What an answer has produced and the client has not taken yet: bytes, and
// parts of files on a handle of the queue's own. The handler puts them here
// and goes; the event loop sends them when the client is ready, so a client
// that reads slowly holds no thread. Internal to lib/http.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/http/response_writer.h"
#include "lib/http/server_core.h"

namespace http {

enum class Sent { done, wouldBlock, failed };

class OutputQueue {
 public:
  OutputQueue() = default;
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  bool empty() const { return segments_.empty(); }
  // Bytes held in memory (what the memory budget counts).
  size_t memoryBytes() const { return memory_; }

  void addBytes(std::span<const std::string_view> pieces, size_t skip);
  // False when no handle of our own could be had on the file.
  bool addFile(NativeFile file, uint64_t offset, uint64_t length);
  // Puts bytes in a temporary file of the queue's own instead of memory
  // (when memory is short); the count of bytes taken, short of all when
  // the disk refuses them.
  size_t spillBytes(std::span<const std::string_view> pieces, size_t skip);
  // Bytes go on to the temporary file until the queue has emptied.
  bool spilling() const { return !segments_.empty() && segments_.back().spill; }
  // A new answer: file handles are not shared with an earlier one.
  void newAnswer() { lastSource_.reset(); }
  void clear();

  // Sends what the socket takes now (the socket does not block).
  Sent sendSome(tcp::socket& socket);
  // Sends everything, waiting for the socket as needed.
  bool sendAll(tcp::socket& socket);

 private:
  struct OwnedFile {
    explicit OwnedFile(NativeFile h) : handle(h) {}
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();
    NativeFile handle;
  };
  struct Segment {
    std::string bytes;
    size_t sent = 0;
    std::shared_ptr<OwnedFile> file;
    uint64_t offset = 0;
    uint64_t left = 0;
    bool spill = false;  // the file is ours, bytes are appended at offset + left
  };
  Sent sendFileSome(tcp::socket& socket, Segment& s);

  std::deque<Segment> segments_;
  size_t memory_ = 0;
  // The file of the last file part, so that the ranges of one answer
  // share one handle of our own.
  struct Source {
    NativeFile native;
    std::weak_ptr<OwnedFile> owned;
  };
  std::unique_ptr<Source> lastSource_;
};

// Waits until the socket (which does not block) is ready to read or to
// write. Asio's own wait does not wait on such a socket.
bool waitReady(tcp::socket& socket, bool forWrite);

// Writes pieces on a socket that does not block, waiting for it as needed;
// skip bytes at the front are already sent.
bool writeBlocking(tcp::socket& socket, std::span<const std::string_view> pieces, size_t skip);
// Sends what the socket takes now; the count of bytes sent, or an error.
size_t writeSome(tcp::socket& socket, std::span<const std::string_view> pieces, size_t skip, error_code& ec);

}  // namespace http
