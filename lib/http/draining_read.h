// Reading a connection without the system call that finds nothing. Internal
// to lib/http; included where connections read.
//
// A keep-alive connection reads again as soon as its answer is sent, and
// the client cannot have sent its next request yet: Asio's read tries the
// socket first and gets nothing back, one wasted system call per request.
// The event loop waits on sockets edge-triggered (epoll): once the socket is
// known to be empty, the next read can wait for the socket's next event
// instead of trying first. A read that comes back short does not prove the
// socket empty (short reads that left bytes behind were seen), so the system
// is asked: with TCP_INQ set on the socket, every read also reports the
// bytes left in the socket after it. A read into a DrainingBuffer that
// leaves none tells the event loop not to try again before the next event,
// the way it does at the end of a stream; the event loop notes that under
// its lock for the socket, and bytes that come later bring an event that
// lets reads try again.
//
// Elsewhere a DrainingBuffer is an ordinary buffer: on Windows a read is a
// request to the system that completes later; where the system cannot tell
// what is left, every read tries the socket first as before.
#pragma once

#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace http {

struct DrainingBuffer {
  using value_type = boost::asio::mutable_buffer;
  using const_iterator = const boost::asio::mutable_buffer*;
  DrainingBuffer(void* data, std::size_t size) : buffer(data, size) {}
  const_iterator begin() const { return &buffer; }
  const_iterator end() const { return &buffer + 1; }
  boost::asio::mutable_buffer buffer;
};

// Asks the system to report, with every read of the socket, the bytes left
// after it. Where it cannot, reads into a DrainingBuffer try first as usual.
void askForBytesLeft(boost::asio::ip::tcp::socket& socket);

}  // namespace http

#if defined(__linux__)
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>

#if defined(TCP_INQ) && defined(TCP_CM_INQ)
namespace boost::asio::detail {

// Asio's receive for this buffer: one recvmsg, which also brings the bytes
// left in the socket; none left is reported as done_and_exhausted, which
// the reactor takes as "do not try this socket before its next event".
// Written against Asio 1.26 (Boost 1.81); a change of the reactor's
// interface shows here at compile time.
template <>
class reactive_socket_recv_op_base<http::DrainingBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state, const http::DrainingBuffer& buffers,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        buffer_(buffers.buffer),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    iovec iov{o->buffer_.data(), o->buffer_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(o->socket_, &msg, o->flags_);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return not_done;
      o->ec_ = boost::system::error_code(errno, boost::asio::error::get_system_category());
      o->bytes_transferred_ = 0;
      return done;
    }
    o->bytes_transferred_ = static_cast<std::size_t>(n);
    if (n == 0) {
      o->ec_ = boost::asio::error::eof;
      return done_and_exhausted;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_TCP && c->cmsg_type == TCP_CM_INQ) {
        int left = 1;
        std::memcpy(&left, CMSG_DATA(c), sizeof left);
        return left == 0 ? done_and_exhausted : done;
      }
    }
    return done;
  }

 private:
  socket_type socket_;
  boost::asio::mutable_buffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail

#define TAVIN_HTTP_BYTES_LEFT 1
#endif
#endif

inline void http::askForBytesLeft([[maybe_unused]] boost::asio::ip::tcp::socket& socket) {
#ifdef TAVIN_HTTP_BYTES_LEFT
  const int on = 1;
  ::setsockopt(socket.native_handle(), SOL_TCP, TCP_INQ, &on, sizeof on);
#endif
}
