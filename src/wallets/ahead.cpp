#include "wallets/ahead.hpp"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/network_paths_and_settings.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"

namespace wallets::ahead {

namespace {

// What tells one file from another at a path, or the same file after a change.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};

  friend bool operator==(const Identity& a, const Identity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

// Symbolic links are followed, as the unlock follows them.
std::optional<Identity> identity_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// A key pair is wiped when it is taken or dropped.
struct HeldKeys {
  std::optional<create_keys::KeyPairBytes> keys;
  ~HeldKeys() { wipe(); }
  void wipe() {
    if (keys) ::explicit_bzero(keys->secret_key.data(), keys->secret_key.size());
    keys.reset();
  }
};

struct State {
  std::mutex mutex;
  std::condition_variable ended;
  bool running = false;
  std::string path;
  Identity identity;
  std::optional<std::expected<SealedWallet, base::Error>> sealed;
  HeldKeys held;
};

// Never destroyed: a pool thread may still use it while the process exits.
State& state() {
  static State* const s = new State;
  return *s;
}

void finish(State& s) {
  {
    std::lock_guard lock(s.mutex);
    s.running = false;
  }
  s.ended.notify_all();
}

// Ends the work with what it found.
void publish(State& s, std::string path, Identity identity,
             std::optional<std::expected<SealedWallet, base::Error>> sealed,
             std::optional<create_keys::KeyPairBytes> keys) {
  {
    std::lock_guard lock(s.mutex);
    s.path = std::move(path);
    s.identity = identity;
    s.sealed = std::move(sealed);
    s.held.keys = std::move(keys);
    if (keys) ::explicit_bzero(keys->secret_key.data(), keys->secret_key.size());
    s.running = false;
  }
  s.ended.notify_all();
}

// The wallet file read and sealed, or a key pair made when there is no file.
void read_wallet(std::string path) {
  State& s = state();
  const auto before = identity_of(path);
  if (!before) {
    if (errno != ENOENT) return finish(s);
    return publish(s, {}, {}, std::nullopt, create_keys::try_generate_key_pair_bytes());
  }
  auto contents = platform::files::read_regular_file(path.c_str());
  // The file must not have changed while it was read.
  if (!contents || identity_of(path) != before) return finish(s);
  auto sealed = seal_wallet_text(std::move(*contents));
  publish(s, std::move(path), *before, std::move(sealed), std::nullopt);
}

}  // namespace

void begin() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.running) return;
    s.running = true;
    s.sealed.reset();
    s.held.wipe();
  }
  // OpenSSL first: its start-up is the longer of the two. It registers nothing for the exit, so
  // an exit of the real calls may come while it runs. Settings that do not load leave everything
  // to the real calls, which report them.
  auto& pool = platform::runtime::current().blocking_pool();
  pool.post([] {
    try {
      pixelsafe::decryption::text::prepare();
    } catch (...) {
    }
  });
  pool.post([] {
    try {
      auto path = common::network_paths_and_settings::find_wallet_file_path();
      if (!path) return finish(state());
      read_wallet(std::move(*path));
    } catch (...) {
      finish(state());  // out of memory: the real call meets it again
    }
  });
}

std::optional<std::expected<SealedWallet, base::Error>> take_sealed(const std::string& path) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.ended.wait(lock, [&] { return !s.running; });
  if (!s.sealed || s.path != path) return std::nullopt;
  auto sealed = std::exchange(s.sealed, std::nullopt);
  if (identity_of(path) != s.identity) return std::nullopt;
  return sealed;
}

std::optional<create_keys::KeyPairBytes> take_key_pair() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.ended.wait(lock, [&] { return !s.running; });
  auto keys = s.held.keys;
  s.held.wipe();
  return keys;
}

}  // namespace wallets::ahead
