/*
 * Opens a listener on IPv6 loopback with an ephemeral port and a backlog of 0, and never calls
 * accept. Nonblocking filler sockets then connect until one connect stays pending, which is taken
 * as proof that the queue is full. Every step that fails returns early and leaves full_ false, so
 * ok() reports it. The destructor closes the fillers first and the listener last.
 */
#include "tests/support/silent_listener.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

SilentListener::SilentListener() {
  listener_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // size is in/out for getsockname, which writes the bound port back into address; the fillers
  // then connect to that same address.
  socklen_t size = sizeof address;
  // Backlog 0: the queue holds one connection that nobody takes.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // On this path port_ stays 0 and full_ stays false.
    return;
  }
  port_ = ntohs(address.sin6_port);
  // Connections until one is left waiting: from then on the queue is full.
  for (int i = 0; i < 16 && !full_; ++i) {
    const int filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler < 0) return;
    fillers_.push_back(filler);
    // An immediate success means the kernel already queued that connection, so another filler is
    // needed.
    if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    pollfd p{filler, POLLOUT, 0};
    // poll returns 0 only if the socket is still not writable after 200 ms. For example, if the
    // first filler connects and the second times out, full_ is true with two fillers held open.
    full_ = ::poll(&p, 1, 200) == 0;
  }
}

SilentListener::~SilentListener() {
  for (int filler : fillers_) ::close(filler);
  if (listener_ >= 0) ::close(listener_);
}

asio::ip::tcp::endpoint SilentListener::endpoint() const {
  return {asio::ip::make_address("::1"), port_};
}

std::string SilentListener::address_text() const {
  return "[::1]:" + std::to_string(port_);
}

}  // namespace test_support
