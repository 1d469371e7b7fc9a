#include "wallets/save_wallet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "common/fatal.hpp"
#include "common/runtime.hpp"

namespace wallets {

namespace {

// A new file beside the wallet file that becomes the wallet file only once it is complete and on
// disk; whatever is left of it when the save ends is removed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates it with the default permissions less the process's file-creation mask, as the wallet
  // file itself would be made.
  bool create(const std::filesystem::path& target) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
      auto candidate = target;
      candidate.replace_filename("." + target.filename().string() + suffix);
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = std::move(candidate);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  bool write_all_and_sync(std::string_view text) {
    while (!text.empty()) {
      ssize_t put = ::write(fd_, text.data(), text.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(put));
    }
    if (::fsync(fd_) != 0) return false;
    return close();
  }

  // Links the complete file in at target unless something is there already; an existing wallet
  // is never replaced. The temporary name is removed either way.
  void publish(const std::filesystem::path& target) {
    if (::link(path_.c_str(), target.c_str()) != 0 && errno != EEXIST) {
      // File systems without hard links may still rename without replacing.
      if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        path_.clear();
      }
    }
  }

 private:
  bool close() {
    if (fd_ < 0) return true;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

std::string saved_wallet_json(const SavedWallet& wallet) {
  std::string text;
  text.reserve(128);
  try {
    nlohmann::ordered_json json;
    json["long_address"] = wallet.long_address;
    json["short_address"] = wallet.short_address;
    json["vanity_address"] =
        wallet.vanity_address ? nlohmann::ordered_json(*wallet.vanity_address) : nullptr;
    json["public_key"] = wallet.public_key;
    json["private_key"] = wallet.private_key;
    text += json.dump(2);
  } catch (const std::exception& fault) {
    common::fatal("Failed to serialize wallet", common::quoted(fault.what()));
  }
  return text;
}

asio::awaitable<void> SavedWallet::save_the_wallet(std::filesystem::path target) const {
  std::string text = saved_wallet_json(*this);
  // A path that ends in "/" names a directory and can never become the wallet file.
  if (!target.has_filename()) co_return;

  TempFile temp;
  using common::runtime::spawn_blocking;
  if (!co_await spawn_blocking([&] { return temp.create(target); })) co_return;
  if (!co_await spawn_blocking([&] { return temp.write_all_and_sync(text); })) co_return;
  co_await spawn_blocking([&] { temp.publish(target); });
}

}  // namespace wallets
