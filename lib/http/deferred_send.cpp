/*
 * Sends a stretch of a file to a socket, either to the end on the calling thread or in pieces as
 * the socket takes them. On Linux both ways go through sendSome, which moves offset and count
 * forward, so whoever calls next continues at the first unsent byte. DeferredFile stores that
 * position between start and resume. Elsewhere start blocks until everything is sent, so nothing
 * is ever left pending.
 */
#include "lib/http/deferred_send.h"

#include <algorithm>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/sendfile.h>
#endif

namespace http {

namespace {

#ifndef _WIN32
// Waits until the socket can take more bytes (it is non-blocking inside).
bool waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (true) {
    int r = ::poll(&p, 1, -1);
    // An error flag together with POLLOUT still counts as writable; the next send then reports the
    // error.
    if (r > 0) return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 || (p.revents & POLLOUT);
    if (r < 0 && errno != EINTR) return false;
  }
}
#endif

#ifdef __linux__
// Sends what the socket takes now of the file from off; advances off and left.
Sent sendSome(int fd, int file, uint64_t& offset, uint64_t& left) {
  off_t off = static_cast<off_t>(offset);
  Sent result = Sent::done;
  while (left > 0) {
    // The kernel advances off itself, so only left is adjusted here. With offset 100 and left
    // 1000, a socket that takes 400 bytes leaves 500 and 600 with wouldBlock.
    ssize_t n = ::sendfile(fd, file, &off, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)));
    if (n > 0) {
      left -= static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) {
      result = Sent::failed;  // the file is shorter than it was
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      result = Sent::wouldBlock;
    } else {
      result = Sent::failed;
    }
    break;
  }
  offset = static_cast<uint64_t>(off);
  return result;
}
#endif

}  // namespace

bool sendFileBlocking(tcp::socket& socket, NativeFile file, uint64_t offset, uint64_t length) {
#ifdef __linux__
  while (true) {
    switch (sendSome(socket.native_handle(), file, offset, length)) {
      case Sent::done: return true;
      case Sent::failed: return false;
      case Sent::wouldBlock:
        if (!waitWritable(socket.native_handle())) return false;
    }
  }
#else
  std::vector<char> buf(64 * 1024);
  uint64_t done = 0;
  while (done < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
#ifdef _WIN32
    OVERLAPPED ov{};
    uint64_t at = offset + done;
    // The 64-bit position is split in two halves: 4294967312 (2^32 + 16) gives Offset 16 and
    // OffsetHigh 1.
    ov.Offset = static_cast<DWORD>(at & 0xffffffffu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(file), buf.data(), static_cast<DWORD>(want), &got, &ov) || got == 0)
      return false;
#else
    ssize_t got = ::pread(file, buf.data(), want, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
#endif
    error_code ec;
    asio::write(socket, asio::buffer(buf.data(), static_cast<size_t>(got)), ec);
    if (ec) return false;
    // Counts what was read, not what was wanted, so a short read only means another round.
    done += static_cast<uint64_t>(got);
  }
  return true;
#endif
}

#ifdef __linux__
Sent DeferredFile::start(tcp::socket& socket, NativeFile file, uint64_t offset, uint64_t length) {
  Sent r = sendSome(socket.native_handle(), file, offset, length);
  if (r != Sent::wouldBlock) return r;
  // The client is not taking it as fast: keep the rest, on a handle of our
  // own, for the event loop.
  int own = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  // Without a handle to keep, the rest goes out blocking; sendSome has already moved offset and
  // length past the sent bytes.
  if (own < 0) return sendFileBlocking(socket, file, offset, length) ? Sent::done : Sent::failed;
  file_ = own;
  own_ = true;
  offset_ = offset;
  left_ = length;
  return Sent::wouldBlock;
}

Sent DeferredFile::resume(tcp::socket& socket) {
  Sent r = sendSome(socket.native_handle(), file_, offset_, left_);
  // Failure drops the rest too, so pending() turns false either way and only the result tells them
  // apart.
  if (r != Sent::wouldBlock) drop();
  return r;
}

bool DeferredFile::finishBlocking(tcp::socket& socket) {
  if (!pending()) return true;
  bool ok = sendFileBlocking(socket, file_, offset_, left_);
  drop();
  return ok;
}

void DeferredFile::drop() {
  if (own_) ::close(file_);
  // Clearing own_ lets the destructor call drop again without closing the descriptor twice.
  own_ = false;
  left_ = 0;
}
#else
Sent DeferredFile::start(tcp::socket& socket, NativeFile file, uint64_t offset, uint64_t length) {
  return sendFileBlocking(socket, file, offset, length) ? Sent::done : Sent::failed;
}
Sent DeferredFile::resume(tcp::socket&) { return Sent::done; }
bool DeferredFile::finishBlocking(tcp::socket&) { return true; }
void DeferredFile::drop() { left_ = 0; }
#endif

}  // namespace http
