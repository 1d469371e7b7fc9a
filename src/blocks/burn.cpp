/*
 * Ties the burn record to the shared reader and encoder. create reads the members from JSON in the
 * listed order and then the one signature text, to_bytes writes the layout in its order, and
 * kind() hands all of it out as one static Kind.
 */
#include "blocks/burn.hpp"

namespace blocks {

namespace {

using S = BurnTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

constexpr std::array members{
    T::timestamp(),
    T::member("address", &U::address, "Missing burner wallet address."),
    T::member("coin", &U::coin, "Missing or invalid coin."),
    T::optional("nft_series", &U::nft_series),
    T::member("value", &U::value, "Missing burn value."),
    T::txfee(),
};

constexpr std::array signed_texts{
    T::signature(),
};

constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::short_address(&U::address, "Invalid burn short address"),
    T::plain(&U::coin),
    T::plain(&U::nft_series),
    T::plain(&U::value),
    T::plain(&U::txfee),
    T::hex(&S::signature),
};

// create writes code 10 into txtype, and to_bytes reserves 728 bytes before encoding. An encoding
// error reads "Failed to serialize burn transaction: " followed by the item's message, e.g.
// "Invalid burn short address".
constexpr record::Kind<S> description{10, "burn", 728, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
