#pragma once
// A listener on [::1] that never accepts: its accept queue is filled at once, so the kernel drops
// every further connection request and a connect to it waits (the system would retry for about
// two minutes).
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // False when the queue could not be seen to be full.
  bool ok() const { return full_; }
  std::uint16_t port() const { return port_; }
  asio::ip::tcp::endpoint endpoint() const;
  std::string address_text() const;  // "[::1]:port"

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  bool full_ = false;
};

}  // namespace test_support
