// The wallet file's reader on arbitrary bytes. A record it accepts, written back as the object
// form, reads back the same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_reader.hpp"
#include "fuzz_support.hpp"
#include "wallets/load_wallets.hpp"

namespace {

// Reads and keeps nothing: the JSON reader's grammar alone.
struct Ignore final : base::json_reader::Handler {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number(std::string_view, bool) override { return true; }
  bool string(std::string_view) override { return true; }
  bool key(std::string_view) override { return true; }
  bool start_object() override { return true; }
  bool end_object() override { return true; }
  bool start_array() override { return true; }
  bool end_array() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  Ignore ignore;
  const bool whole =
      base::json_reader::read(text, ignore).status == base::json_reader::Result::Status::kComplete;
  const bool has_nul = text.find('\0') != std::string_view::npos;
  fuzz::check(!(whole && has_nul), "a NUL byte is never part of JSON");
  // A second reader agrees on every text without a NUL byte or byte-order mark (at which it
  // stops or which it skips) whose numbers it can hold; on short texts only, where the grammar's
  // corners are, since it costs more than the reader under test.
  if (size <= 4096 && !has_nul && !text.starts_with("\xEF\xBB\xBF") &&
      nlohmann::json::accept(text)) {
    fuzz::check(whole, "valid JSON is read whole");
  }

  const auto wallet = wallets::read_saved_wallet(text);
  if (!wallet) {
    fuzz::check(!wallet.error().message.empty(), "a refusal says why");
    return 0;
  }
  nlohmann::json object = {{"long_address", wallet->long_address},
                           {"short_address", wallet->short_address},
                           {"vanity_address", nullptr},
                           {"public_key", wallet->public_key},
                           {"private_key", wallet->private_key}};
  if (wallet->vanity_address) object["vanity_address"] = *wallet->vanity_address;
  const auto again = wallets::read_saved_wallet(object.dump(2));
  fuzz::check(again.has_value() && *again == *wallet, "written record reads back");
  return 0;
}
