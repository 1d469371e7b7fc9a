#include "wallets/load_wallets.hpp"

#include <sys/stat.h>

#include <array>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/json_reader.hpp"
#include "common/network_paths_and_settings.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"

namespace wallets {

namespace {

// The five members in declared order, which is also the order of the array form.
enum Field : std::size_t { kLongAddress, kShortAddress, kVanityAddress, kPublicKey, kPrivateKey };
constexpr std::size_t kFieldCount = 5;
constexpr std::array<std::string_view, kFieldCount> kFieldNames{
    "long_address", "short_address", "vanity_address", "public_key", "private_key"};

// Builds a SavedWallet while the reader runs, so that the reader rules (unknown members skipped
// at any depth, duplicates refused, the exact array length) hold without a value tree, and the
// texts are copied once, from the file's bytes into the record.
class SavedWalletReader final : public base::json_reader::Handler {
 public:
  SavedWalletReader() = default;
  // The image is not copied when its string stands unescaped in `text`: image() views it there.
  explicit SavedWalletReader(std::string_view text) : text_(text) {}

  SavedWallet& wallet() { return wallet_; }
  // The image's text: in the input when it was left there, else the record's copy.
  std::string_view image() const {
    return image_view_.data() != nullptr ? image_view_ : std::string_view(wallet_.private_key);
  }
  std::string& error() { return error_; }

  bool null() override { return value("null", nullptr); }
  bool boolean(bool) override { return value("boolean", nullptr); }
  bool number(std::string_view, bool integral) override {
    return value(integral ? "integer" : "floating-point number", nullptr);
  }
  bool string(std::string_view text) override { return value("string", &text); }

  bool key(std::string_view name) override {
    if (skip_depth_ > 0) return true;
    target_ = kSkip;
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      if (name != kFieldNames[f]) continue;
      if (seen_[f]) return fail("duplicate field `" + std::string(name) + "`");
      target_ = f;
    }
    return true;
  }

  bool start_object() override { return open(Form::kObject, "object"); }
  bool start_array() override { return open(Form::kArray, "array"); }

  bool end_object() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    for (Field f : {kLongAddress, kShortAddress, kPublicKey, kPrivateKey}) {
      if (!seen_[f]) return fail("missing field `" + std::string(kFieldNames[f]) + "`");
    }
    return true;
  }

  bool end_array() override {
    if (skip_depth_ > 0) return --skip_depth_, true;
    if (index_ < kFieldCount) {
      return fail("invalid length " + std::to_string(index_) +
                  ", expected struct SavedWallet with 5 elements");
    }
    return true;
  }

 private:
  enum class Form { kNone, kObject, kArray };
  static constexpr std::size_t kSkip = kFieldCount;

  bool fail(std::string description) {
    error_ = std::move(description);
    return false;
  }

  // The member or element slot that the next value at the top level fills; kSkip for a member
  // that is not one of the five.
  std::optional<std::size_t> next_slot() {
    if (form_ == Form::kObject) return target_;
    if (index_ == kFieldCount) {
      fail("invalid length, more than 5 elements, expected struct SavedWallet with 5 elements");
      return std::nullopt;
    }
    return index_++;
  }

  bool type_error(std::size_t slot, std::string_view found) {
    std::string expected = slot == kVanityAddress ? "a string or null" : "a string";
    return fail("invalid type for field `" + std::string(kFieldNames[slot]) + "`: found " +
                std::string(found) + ", expected " + expected);
  }

  bool open(Form form, std::string_view kind) {
    if (skip_depth_ > 0) return ++skip_depth_, true;
    if (form_ == Form::kNone) {
      form_ = form;
      return true;
    }
    auto slot = next_slot();
    if (!slot) return false;
    if (*slot == kSkip) return skip_depth_ = 1, true;
    return type_error(*slot, kind);
  }

  // A scalar value; text is set for strings only.
  bool value(std::string_view kind, const std::string_view* text) {
    if (skip_depth_ > 0) return true;
    if (form_ == Form::kNone) {
      return fail("invalid type: found " + std::string(kind) + ", expected struct SavedWallet");
    }
    auto slot = next_slot();
    if (!slot) return false;
    if (*slot == kSkip) return true;
    if (text == nullptr && !(*slot == kVanityAddress && kind == "null")) {
      return type_error(*slot, kind);
    }
    seen_[*slot] = true;
    switch (*slot) {
      case kLongAddress:
        wallet_.long_address = std::string(*text);
        break;
      case kShortAddress:
        wallet_.short_address = std::string(*text);
        break;
      case kVanityAddress:
        if (text != nullptr) wallet_.vanity_address = std::string(*text);
        break;
      case kPublicKey:
        wallet_.public_key = std::string(*text);
        break;
      case kPrivateKey:
        if (text_.data() != nullptr && text->data() >= text_.data() &&
            text->data() + text->size() <= text_.data() + text_.size()) {
          image_view_ = *text;
        } else {
          wallet_.private_key = std::string(*text);
        }
        break;
    }
    return true;
  }

  SavedWallet wallet_;
  std::string error_;
  std::string_view text_;        // the input, when the image may be left in it
  std::string_view image_view_;  // the image in the input, when it was left there
  Form form_ = Form::kNone;
  std::size_t target_ = kSkip;
  std::size_t index_ = 0;
  std::size_t skip_depth_ = 0;
  std::array<bool, kFieldCount> seen_{};
};

// Runs the reader over the text; the error is the reader's description of the fault.
std::expected<void, base::Error> run_reader(std::string_view text, SavedWalletReader& reader) {
  // A byte-order mark is no JSON white space, though the parser would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(base::Error("expected a JSON value at byte 1, found a byte-order mark"));
  }
  try {
    const auto result = base::json_reader::read(text, reader);
    if (result.status == base::json_reader::Result::Status::kSyntaxError) {
      return std::unexpected(base::Error(result.description));
    }
    if (result.status == base::json_reader::Result::Status::kStopped) {
      return std::unexpected(base::Error(std::move(reader.error())));
    }
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(base::Error("out of memory"));
  }
}

}  // namespace

std::expected<SavedWallet, base::Error> read_saved_wallet(std::string_view text) {
  SavedWalletReader reader;
  auto read = run_reader(text, reader);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(reader.wallet());
}

std::expected<SealedWallet, base::Error> seal_wallet_text(std::string contents) {
  SavedWalletReader reader(contents);
  auto read = run_reader(contents, reader);
  if (!read) {
    return std::unexpected(
        base::Error("Deserialization of wallet failed: " + read.error().message));
  }
  // The image is decoded over the bytes that held its Base64 text, the file's or the copy's.
  const std::string_view image = reader.image();
  std::string& holder =
      image.data() == reader.wallet().private_key.data() ? reader.wallet().private_key : contents;
  const auto offset = static_cast<std::size_t>(image.data() - holder.data());
  auto encrypted = pixelsafe::decryption::images::image_to_text_in_place(
      std::span<char>(holder.data() + offset, image.size()));
  if (!encrypted) return std::unexpected(base::Error("Decryption of image failed."));
  SealedWallet sealed{.saved = std::move(reader.wallet()), .encrypted = std::move(*encrypted)};
  sealed.saved.private_key.clear();
  return sealed;
}

std::expected<SealedWallet, base::Error> open_wallet_file(const std::string& path) {
  // Anything but a regular file within the cap (a FIFO, a device, a huge file) cannot be read.
  auto contents = platform::files::read_regular_file(path.c_str());
  if (!contents) return std::unexpected(base::Error("Wallet path did not exist"));
  return seal_wallet_text(std::move(*contents));
}

asio::awaitable<std::expected<Wallet, base::Error>> Wallet::try_obtain_wallet(
    base::SecretText wallet_key, std::optional<std::filesystem::path> path) {
  std::filesystem::path wallet_file =
      path ? std::move(*path)
           : std::filesystem::path(common::network_paths_and_settings::get_wallet_file_path());
  co_return co_await load_wallet(std::move(wallet_key), std::move(wallet_file));
}

asio::awaitable<std::expected<Wallet, base::Error>> Wallet::load_wallet(
    base::SecretText wallet_key, std::filesystem::path path) {
  // Symbolic links are followed; any kind of object at the path counts as an existing wallet.
  // Tasks are named locals: g++ 12 destroys a temporary with a non-trivial destructor twice when
  // it stands in a co_await expression.
  auto ask_metadata = [path] {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  };
  bool exists = false;
  try {
    exists = co_await platform::runtime::spawn_blocking(std::move(ask_metadata));
  } catch (const std::exception&) {
    exists = false;
  }
  if (exists) co_return co_await private_key_from_wallet(std::move(wallet_key), std::move(path));
  co_return co_await generate_saved_struct(std::move(wallet_key), std::move(path));
}

asio::awaitable<std::expected<Wallet, base::Error>> Wallet::private_key_from_wallet(
    base::SecretText wallet_key, std::filesystem::path path) {
  auto open = [path] { return open_wallet_file(path.string()); };
  auto sealed = co_await platform::runtime::spawn_blocking(std::move(open));
  if (!sealed) co_return std::unexpected(std::move(sealed.error()));
  auto& saved = sealed->saved;
  const auto& encrypted = sealed->encrypted;
  auto secret = pixelsafe::decryption::text::decrypt_text(encrypted, wallet_key.view());
  if (!secret) co_return std::unexpected(base::Error("Decryption of private key failed."));
  base::SecretText private_key = std::move(*secret);

  co_return Wallet{.long_address = std::move(saved.long_address),
                   .short_address = std::move(saved.short_address),
                   .vanity_address = std::move(saved.vanity_address),
                   .public_key = std::move(saved.public_key),
                   .private_key = std::move(private_key),
                   .wallet_key = std::move(wallet_key)};
}

WalletSigner WalletSigner::from_texts(std::string_view long_address,
                                      const base::SecretText& private_key) {
  return {Wallet::long_address_to_bytes(long_address),
          signature::SigningKey::from_hex(private_key.view())};
}

asio::awaitable<std::expected<WalletSigner, base::Error>> obtain_wallet_signer(
    base::SecretText wallet_key, std::optional<std::filesystem::path> path) {
  auto wallet = co_await Wallet::try_obtain_wallet(std::move(wallet_key), std::move(path));
  if (!wallet) co_return std::unexpected(std::move(wallet.error()));
  co_return WalletSigner::from_texts(wallet->long_address, wallet->private_key);
}

}  // namespace wallets
