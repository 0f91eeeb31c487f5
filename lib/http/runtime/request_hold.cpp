#include "lib/http/runtime/request_hold.h"

#include <vector>

#include "lib/http/runtime/body_reader.h"
#include "lib/http/runtime/connection.h"
#include "lib/http/runtime/peer_left.h"

namespace http {

HeldRequests::Slot HeldRequests::add(List& node) {
  std::lock_guard lock(mutex_);
  held_.splice(held_.end(), node);
  return std::prev(held_.end());
}

void HeldRequests::remove(Slot slot, List& node) {
  std::lock_guard lock(mutex_);
  node.splice(node.end(), held_, slot);
}

size_t HeldRequests::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void HeldRequests::sweepLeft() {
  std::vector<std::shared_ptr<Connection>> held;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : held_)
      if (auto c = weak.lock()) held.push_back(std::move(c));
  }
  for (auto& c : held) c->releaseIfPeerLeft();
}

bool Connection::holdIfAsked() {
  const auto& holdBefore = server_.options().holdBefore;
  if (holdAsked_ || !holdBefore) return false;
  holdAsked_ = true;
  // The hook sees the request as its handler will: its address, and its
  // body read from the buffer (a reader of its own: the handler's starts
  // again from the beginning).
  Request& req = *pending_;
  ConnectionBody body(in_, pendingHead_.consumed, req.contentLength, pendingHead_.chunked,
                      pendingHead_.expectContinue && !continueSent_);
  req.remoteAddr = remote_;
  req.clientLeft = [this] { return peerLeft(socket_); };
  req.body = &body;
  const std::chrono::milliseconds wait = holdBefore(req);
  req.body = nullptr;
  if (wait.count() <= 0) return false;

  // What the handler would make of the body is not held while it waits.
  bodyWork_ = 0;
  bodyReserved_ = false;
  account();
  if (heldNode_.empty()) heldNode_.push_back(weak_from_this());
  heldSlot_ = server_.held().add(heldNode_);
  held_ = true;
  if (!holdTimer_) holdTimer_ = std::make_unique<asio::steady_timer>(server_.io());
  holdTimer_->expires_after(wait);
  holdTimer_->async_wait([self = shared_from_this()](const error_code&) {
    if (!self->held_.exchange(false)) return;  // its client left: closed by the sweep
    self->server_.held().remove(*self->heldSlot_, self->heldNode_);
    self->heldSlot_.reset();
    if (peerLeft(self->socket_)) return self->closeSocket();
    self->process();
  });
  return true;
}

void Connection::releaseIfPeerLeft() {
  if (!held_.load() || !peerLeft(socket_)) return;
  if (!held_.exchange(false)) return;  // the timer came first
  asio::post(server_.io(), [self = shared_from_this()] {
    self->server_.held().remove(*self->heldSlot_, self->heldNode_);
    self->heldSlot_.reset();
    self->closeSocket();
  });
}

}  // namespace http
