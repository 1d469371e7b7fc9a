#include "wallets/save_wallet.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "base/fatal.hpp"
#include "platform/runtime.hpp"

namespace wallets {

namespace {

// The wallet file holds the secret key under the wallet key: only its owner may read it.
constexpr mode_t kWalletMode = 0600;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  bool close() {
    if (fd < 0) return true;
    const int result = ::close(fd);
    fd = -1;
    return result == 0;
  }
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = EIO;  // a write that takes no bytes would never finish
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool write_and_sync(int fd, std::string_view text) {
  return write_all(fd, text) && ::fsync(fd) == 0;
}

// The failure of one step, with the system's reason taken from errno.
std::unexpected<base::Error> failed(std::string_view step) {
  return std::unexpected(
      base::Error("Failed to save wallet: " + std::string(step) + ": " + std::strerror(errno)));
}

// How an attempt to put the complete file in place ended: the file (or a wallet that reached
// the path first) is there, or this way of placing it is not supported here.
enum class Placed { kDone, kUnsupported };
using Outcome = std::expected<Placed, base::Error>;

// An unnamed file in the wallet's directory, written whole and on disk before it gets the wallet
// file's name: a run killed before the link leaves nothing behind.
Outcome place_unnamed(const std::filesystem::path& dir, const std::filesystem::path& target,
                      std::string_view text) {
  Fd file(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kWalletMode));
  if (file.fd < 0) {
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return Placed::kUnsupported;
    return failed("create");
  }
  if (!write_and_sync(file.fd, text)) return failed("write");
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
      errno == EEXIST) {
    return Placed::kDone;  // an existing wallet is never replaced
  }
  if (::linkat(file.fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0 || errno == EEXIST) {
    return Placed::kDone;
  }
  return Placed::kUnsupported;
}

// A named temporary file beside the wallet file, linked (unless link is false) or renamed into
// place without replacing; the temporary name is removed whatever happens.
Outcome place_named(const std::filesystem::path& target, std::string_view text, bool link) {
  std::random_device random;
  std::filesystem::path temp;
  Fd file;
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    temp = target;
    temp.replace_filename(name);
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kWalletMode);
    if (file.fd < 0 && errno != EEXIST) return failed("create");
  }
  if (file.fd < 0) return failed("create");
  struct Remove {
    const std::filesystem::path& path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{temp};
  if (!write_and_sync(file.fd, text)) return failed("write");
  if (!file.close()) return failed("close");
  if (link && (::link(temp.c_str(), target.c_str()) == 0 || errno == EEXIST)) return Placed::kDone;
  // File systems without hard links may still rename without replacing.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ||
      errno == EEXIST) {
    return Placed::kDone;
  }
  return Placed::kUnsupported;
}

// The last resort: the wallet file itself, made only when nothing is there.
std::expected<void, base::Error> place_exclusive(const std::filesystem::path& target,
                                                 std::string_view text) {
  Fd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kWalletMode));
  if (file.fd < 0) {
    if (errno == EEXIST) return {};
    return failed("create");
  }
  if (!write_and_sync(file.fd, text)) return failed("write");
  if (!file.close()) return failed("close");
  return {};
}

// The folder's entry for the new name goes to disk as well: the file's own sync does not cover
// it, and a power loss could otherwise drop the name of a wallet that a node has already seen.
// A folder that may be written but not read cannot be opened for the sync; the wallet is in place
// and synced itself, so that alone does not fail the save.
std::expected<void, base::Error> sync_folder(const std::filesystem::path& dir) {
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0 && (errno == EACCES || errno == EPERM)) return {};
  if (folder.fd < 0 || ::fsync(folder.fd) != 0) return failed("sync folder");
  return {};
}

}  // namespace

namespace detail {

std::expected<void, base::Error> save_file(const std::filesystem::path& target,
                                           std::string_view text, SaveMethod first) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (first == SaveMethod::kUnnamed) {
    auto unnamed = place_unnamed(dir, target, text);
    if (!unnamed) return std::unexpected(std::move(unnamed.error()));
    if (*unnamed == Placed::kDone) return sync_folder(dir);
  }
  if (first != SaveMethod::kExclusive) {
    auto named = place_named(target, text, first != SaveMethod::kRenamed);
    if (!named) return std::unexpected(std::move(named.error()));
    if (*named == Placed::kDone) return sync_folder(dir);
  }
  auto made = place_exclusive(target, text);
  if (!made) return made;
  return sync_folder(dir);
}

}  // namespace detail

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
    base::fatal("Failed to serialize wallet", base::quoted(fault.what()));
  }
  return text;
}

asio::awaitable<std::expected<void, base::Error>> SavedWallet::save_the_wallet(
    std::filesystem::path target) const {
  std::string text = saved_wallet_json(*this);
  // A path that ends in "/" names a directory and can never become the wallet file.
  if (!target.has_filename()) {
    co_return std::unexpected(base::Error("Failed to save wallet: the path names a directory"));
  }
  auto save = [&] { return detail::save_file(target, text); };
  co_return co_await platform::runtime::spawn_blocking(std::move(save));
}

}  // namespace wallets
