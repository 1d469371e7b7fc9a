// The wallet file's reader on arbitrary bytes. A record it accepts, written back as the object
// form, reads back the same.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "wallets/load_wallets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto wallet = wallets::read_saved_wallet(fuzz::text_of(data, size));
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
