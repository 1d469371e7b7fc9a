// Transaction records from arbitrary JSON texts: the kind dispatch, the member readers and every
// kind's encoder.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "blocks/record.hpp"
#include "fuzz_support.hpp"
#include "standalone_tools/transaction_creator.hpp"

// Fuzz entry point: parses the input as JSON, encodes it as a transaction record, and checks
// either the refusal or the encoded bytes; every path returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With exceptions off (third argument false), malformed text gives a discarded value instead of
  // throwing.
  const auto value = nlohmann::json::parse(fuzz::text_of(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  (void)standalone_tools::transaction_creator::read_u32_field(value);
  const auto bytes = standalone_tools::transaction_creator::create_transaction_bytes(value);
  if (!bytes) {
    fuzz::check(!bytes.error().message.empty(), "a refusal says why");
    return 0;
  }
  // Success implies the JSON held a txtype, and the first encoded byte must equal it and lie in 2
  // to 12.
  const auto txtype = blocks::record::read_integer(value, "txtype");
  fuzz::check(txtype.has_value(), "an encoded record has a txtype");
  fuzz::check(!bytes->empty() && (*bytes)[0] == static_cast<std::uint8_t>(*txtype) &&
                  (*bytes)[0] >= 2 && (*bytes)[0] <= 12,
              "the record starts with its kind byte");
  return 0;
}
