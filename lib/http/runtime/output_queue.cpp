#include "lib/http/runtime/output_queue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include "lib/base/log.h"
#include "lib/fs/fs.h"

namespace http {

namespace {

// Where the system cannot send from a file, the queue reads a piece at a
// time into memory; small, since a slow reader keeps it until taken.
constexpr size_t kFileCopyPiece = 16 * 1024;
// Parts of files copied into the temporary file go through a buffer this big.
constexpr size_t kSpillCopyPiece = 64 * 1024;

bool wouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

size_t writeSome(tcp::socket& socket, std::span<const std::string_view> pieces, size_t skip, error_code& ec) {
  // On the stack: an answer is a few pieces (head, body, chunk framing).
  // More than fit go with a later call, as any write may send only part.
  std::array<asio::const_buffer, 16> bufs;
  size_t n = 0;
  for (auto p : pieces) {
    if (skip >= p.size()) {
      skip -= p.size();
      continue;
    }
    const char* from = p.data() + skip;
    const size_t size = p.size() - skip;
    skip = 0;
    if (n > 0 && static_cast<const char*>(bufs[n - 1].data()) + bufs[n - 1].size() == from) {
      // Pieces that follow each other in memory (a header block and the
      // body behind it) go as one.
      bufs[n - 1] = asio::const_buffer(bufs[n - 1].data(), bufs[n - 1].size() + size);
      continue;
    }
    if (n == bufs.size()) break;
    bufs[n++] = asio::const_buffer(from, size);
  }
  if (n == 0) return 0;
  // One piece goes with a plain send, cheaper for the system than a
  // gathered one.
  size_t sent = n == 1 ? socket.write_some(bufs[0], ec) : socket.write_some(std::span(bufs.data(), n), ec);
  if (wouldBlock(ec)) ec = {};
  return sent;
}

OutputQueue::OwnedFile::~OwnedFile() { fs::closeNative(handle); }

void OutputQueue::addBytes(std::span<const std::string_view> pieces, size_t skip) {
  // Appended to the last piece of bytes when there is one: an answer
  // written in many small pieces stays one piece here.
  if (segments_.empty() || segments_.back().file) segments_.emplace_back();
  std::string& to = segments_.back().bytes;
  for (auto p : pieces) {
    if (skip >= p.size()) {
      skip -= p.size();
      continue;
    }
    to.append(p.data() + skip, p.size() - skip);
    memory_ += p.size() - skip;
    skip = 0;
  }
}

bool OutputQueue::addFile(NativeFile file, uint64_t offset, uint64_t length) {
  std::shared_ptr<OwnedFile> owned;
  if (lastSource_ && lastSource_->native == file) owned = lastSource_->owned.lock();
  if (!owned) {
    NativeFile dup;
    if (!fs::duplicate(file, dup)) return false;
    owned = std::make_shared<OwnedFile>(dup);
    lastSource_ = std::make_unique<Source>(Source{file, owned});
  }
  Segment s;
  s.file = std::move(owned);
  s.offset = offset;
  s.left = length;
  segments_.push_back(std::move(s));
  return true;
}

bool OutputQueue::reserveSpill(uint64_t n) {
  if (!room_ || !room_->tryTake(n, spillEnd_)) {
    if (room_ && room_->reportDue())
      base::logf("http: an answer waiting for its client found no room in memory or in temporary files "
                 "(%v MiB of them in use); answers are cut short",
                 std::to_string(room_->used() >> 20));
    return false;
  }
  if (!spill_) {
    NativeFile f;
    fs::Status e = fs::openTemporary(f);
    if (!e.ok()) {
      room_->give(n);
      if (room_->reportDue())
        base::logf("http: cannot make a temporary file (%v); answers beyond the memory limit are cut short",
                   e.error().text);
      return false;
    }
    spill_ = std::make_shared<OwnedFile>(f);
  }
  if (!spilling() || segments_.back().offset + segments_.back().left != spillEnd_) {
    Segment s;
    s.file = spill_;
    s.offset = spillEnd_;
    s.spill = true;
    segments_.push_back(std::move(s));
    ++spillPieces_;
  }
  spillEnd_ += n;  // counted from now on, even if a write below fails
  return true;
}

bool OutputQueue::appendSpill(const char* data, size_t n) {
  Segment& s = segments_.back();
  if (!fs::writeAt(spill_->handle, data, n, s.offset + s.left).ok()) {
    if (room_->reportDue()) base::logf("http: cannot write a temporary file; answers are cut short");
    return false;
  }
  s.left += n;
  return true;
}

bool OutputQueue::spillBytes(std::span<const std::string_view> pieces, size_t skip) {
  uint64_t total = 0;
  for (auto p : pieces) total += p.size();
  if (skip >= total) return true;
  if (!reserveSpill(total - skip)) return false;
  for (auto p : pieces) {
    if (skip >= p.size()) {
      skip -= p.size();
      continue;
    }
    if (!appendSpill(p.data() + skip, p.size() - skip)) return false;
    skip = 0;
  }
  return true;
}

bool OutputQueue::spillFile(NativeFile file, uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  if (!reserveSpill(length)) return false;
  std::string buf(static_cast<size_t>(std::min<uint64_t>(length, kSpillCopyPiece)), '\0');
  while (length > 0) {
    size_t got = 0;
    if (!fs::readAt(file, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), length)), offset, got)
             .ok() ||
        got == 0 || !appendSpill(buf.data(), got))
      return false;
    offset += got;
    length -= got;
  }
  return true;
}

void OutputQueue::releaseSpill() {
  if (room_) room_->give(spillEnd_);
  spillEnd_ = 0;
  spillPieces_ = 0;
  spill_.reset();
}

void OutputQueue::pop() {
  const bool spill = segments_.front().spill;
  segments_.pop_front();
  // The client has taken every byte of the temporary file: it closes, and
  // the next spill (of this answer or a later one) starts a new file.
  if (spill && --spillPieces_ == 0) releaseSpill();
}

void OutputQueue::clear() {
  segments_.clear();
  memory_ = 0;
  lastSource_.reset();
  releaseSpill();
}

Sent OutputQueue::sendFileSome(tcp::socket& socket, Segment& s) {
#ifdef __linux__
  off_t off = static_cast<off_t>(s.offset);
  while (s.left > 0) {
    ssize_t n = ::sendfile(socket.native_handle(), s.file->handle, &off,
                           static_cast<size_t>(std::min<uint64_t>(s.left, 1u << 30)));
    if (n > 0) {
      s.left -= static_cast<uint64_t>(n);
      continue;
    }
    s.offset = static_cast<uint64_t>(off);
    if (n == 0) return Sent::kFailed;  // the file is shorter than it was
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::kWouldBlock;
    return Sent::kFailed;
  }
  s.offset = static_cast<uint64_t>(off);
  return Sent::kDone;
#else
  // Read the next piece into a part of bytes in front of this one; it goes
  // out as bytes do.
  size_t want = static_cast<size_t>(std::min<uint64_t>(kFileCopyPiece, s.left));
  Segment piece;
  piece.bytes.resize(want);
  size_t got = 0;
  if (!fs::readAt(s.file->handle, piece.bytes.data(), want, s.offset, got).ok() || got == 0) return Sent::kFailed;
  piece.bytes.resize(got);
  s.offset += got;
  s.left -= got;
  memory_ += got;
  segments_.push_front(std::move(piece));
  return Sent::kDone;
#endif
}

Sent OutputQueue::sendSome(tcp::socket& socket) {
  while (!segments_.empty()) {
    Segment& s = segments_.front();
    if (s.file) {
      if (s.left > 0) {
        Sent r = sendFileSome(socket, s);
        if (r != Sent::kDone) return r;
      }
      if (&segments_.front() != &s) continue;  // a piece was read in front
      if (s.left == 0) pop();
      continue;
    }
    std::string_view rest(s.bytes);
    error_code ec;
    size_t n = writeSome(socket, std::span<const std::string_view>(&rest, 1), s.sent, ec);
    if (ec) return Sent::kFailed;
    s.sent += n;
    if (s.sent < s.bytes.size()) return Sent::kWouldBlock;
    memory_ -= s.bytes.size();
    pop();
  }
  lastSource_.reset();
  return Sent::kDone;
}

std::string_view OutputQueue::unsentBytes() const {
  if (segments_.empty() || segments_.front().file) return {};
  const Segment& s = segments_.front();
  return std::string_view(s.bytes).substr(s.sent);
}

void OutputQueue::taken(size_t n) {
  if (n == 0) return;
  Segment& s = segments_.front();
  s.sent += n;
  if (s.sent < s.bytes.size()) return;
  memory_ -= s.bytes.size();
  pop();
  if (segments_.empty()) lastSource_.reset();
}

}  // namespace http
