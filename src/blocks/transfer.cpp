/*
 * Tables for the transfer record. Its members are read in order and then its one signature, and
 * its bytes are written in layout order with both parties as short addresses.
 */
#include "blocks/transfer.hpp"

namespace blocks {

namespace {

using S = TransferTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

// value is read before coin, so an object missing both reports "Missing transaction value.", and a
// missing nft_series reads as 0.
constexpr std::array members{
    T::timestamp(),
    T::member("value", &U::value, "Missing transaction value."),
    T::member("coin", &U::coin, "Missing or invalid coin."),
    T::optional("nft_series", &U::nft_series),
    T::member("sender", &U::sender, "Missing sender wallet address."),
    T::member("receiver", &U::receiver, "Missing receiver wallet address."),
    T::txfee(),
};

constexpr std::array signed_texts{
    T::signature(),
};

// The sender is converted first, so when both addresses are bad only "Invalid sender short
// address" is reported.
constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::plain(&U::value),
    T::plain(&U::coin),
    T::plain(&U::nft_series),
    T::short_address(&U::sender, "Invalid sender short address"),
    T::short_address(&U::receiver, "Invalid receiver short address"),
    T::plain(&U::txfee),
    T::hex(&S::signature),
};

constexpr record::Kind<S> description{2, "transfer", 750, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
