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

#include "lib/http/answers/response_writer.h"
#include "lib/http/runtime/server_core.h"
#include "lib/http/runtime/spill_room.h"

namespace http {

enum class Sent { kDone, kWouldBlock, kFailed };

class OutputQueue {
 public:
  // Pieces may wait on disk, within `room` (none when null).
  explicit OutputQueue(SpillRoom* room = nullptr) : room_(room) {}
  ~OutputQueue() { clear(); }
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  bool empty() const { return segments_.empty(); }
  // Memory held, what the memory budget counts: the bytes, and for every
  // piece its place in the queue (an answer of a hundred thousand small
  // parts costs by its parts, not only by its bytes).
  size_t memoryBytes() const { return memory_ + segments_.size() * kPieceCost; }
  // Bytes in the temporary file (what the spill room counts).
  uint64_t spilledBytes() const { return spillEnd_; }
  // What one piece costs beside its bytes, at most.
  static constexpr size_t kPieceCost = 128;

  void addBytes(std::span<const std::string_view> pieces, size_t skip);
  // False when no handle of our own could be had on the file.
  bool addFile(NativeFile file, uint64_t offset, uint64_t length);
  // Puts bytes in the queue's temporary file instead of memory (when memory
  // is short). There is one such file per queue, made when first needed and
  // written on from one piece to the next, so an answer of many pieces
  // holds one descriptor; it closes (giving its room back) once the client
  // has taken every byte in it. False when the spill room or the disk
  // refuses the bytes; the answer is then broken.
  bool spillBytes(std::span<const std::string_view> pieces, size_t skip);
  // The same for part of a file, whose bytes are copied into it.
  bool spillFile(NativeFile file, uint64_t offset, uint64_t length);
  // Bytes go on to the temporary file until the queue has emptied.
  bool spilling() const { return !segments_.empty() && segments_.back().spill; }
  // A new answer: file handles are not shared with an earlier one.
  void newAnswer() { lastSource_.reset(); }
  void clear();

  // Sends what the socket takes now (the socket does not block).
  Sent sendSome(tcp::socket& socket);
  // For a write that sends from the queue itself (write_wait.h): the
  // unsent bytes of the first piece, when it is bytes (on a system that
  // cannot send from a file, after sendSome said kWouldBlock it always
  // is), and then how many of them went. The queue must not change in
  // between: the bytes are sent from where they are.
  std::string_view unsentBytes() const;
  void taken(size_t n);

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
    bool spill = false;  // part of the temporary file, which ends at spillEnd_
  };
  Sent sendFileSome(tcp::socket& socket, Segment& s);
  // Takes room for n more bytes in the temporary file (making it when
  // needed) and leaves a piece of it last in the queue to write them to.
  bool reserveSpill(uint64_t n);
  bool appendSpill(const char* data, size_t n);
  void pop();
  void releaseSpill();

  std::deque<Segment> segments_;
  size_t memory_ = 0;
  // The file of the last file part, so that the ranges of one answer
  // share one handle of our own.
  struct Source {
    NativeFile native;
    std::weak_ptr<OwnedFile> owned;
  };
  std::unique_ptr<Source> lastSource_;
  // The temporary file, written only at its end; its pieces in the queue.
  SpillRoom* room_;
  std::shared_ptr<OwnedFile> spill_;
  uint64_t spillEnd_ = 0;
  size_t spillPieces_ = 0;
};

// Sends what the socket takes now; the count of bytes sent, or an error.
size_t writeSome(tcp::socket& socket, std::span<const std::string_view> pieces, size_t skip, error_code& ec);

}  // namespace http
