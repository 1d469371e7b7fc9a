#pragma once
// What the fuzz targets share: the input as text or bytes, a scratch file per process, and a
// check that ends the run with a message when a property of the code under test fails.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline base::ByteView bytes_of(const std::uint8_t* data, std::size_t size) {
  return {data, size};
}

// A property failure is a crash for the engine: it keeps the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

// A fresh directory of this process, removed at exit.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Replaces the file's contents; returns its path.
  std::string write(const std::string& name, std::string_view contents) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) fail("writing a scratch file");
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

// A local socket pair standing in for a node: its node end holds the reply bytes and is shut for
// writing, so the client end reads them and then the end of the stream.
class ReplyPair {
 public:
  ReplyPair(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("socketpair");
    client_ = fds[0];
    node_ = fds[1];
    // Room for the whole reply one way and the client's request the other.
    const int buffer = 1 << 20;
    ::setsockopt(node_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    while (size > 0) {
      const ssize_t n = ::write(node_, data, size);
      if (n <= 0) fail("writing the reply into the socket pair");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    ::shutdown(node_, SHUT_WR);
  }
  ~ReplyPair() {
    if (client_ >= 0) ::close(client_);
    ::close(node_);
  }
  ReplyPair(const ReplyPair&) = delete;
  ReplyPair& operator=(const ReplyPair&) = delete;

  // The client end, for the caller's stream to own.
  int release_client() {
    const int fd = client_;
    client_ = -1;
    return fd;
  }

 private:
  int client_ = -1;
  int node_ = -1;
};

}  // namespace fuzz
