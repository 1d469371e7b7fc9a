/*
 * Tables for the vanity address record. It pairs a sender short address with a vanity address, and
 * the vanity address is encoded through the vanity byte form instead of the short one.
 */
#include "blocks/vanity.hpp"

namespace blocks {

namespace {

using S = VanityAddressTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

constexpr std::array members{
    T::timestamp(),
    T::member("address", &U::address, "Missing sender wallet address."),
    T::member("vanity_address", &U::vanity_address, "Missing vanity address."),
    T::txfee(),
};

constexpr std::array signed_texts{
    T::signature(),
};

// This is the one signature item here with a prefix, so bad hex reads "Failed to serialize vanity
// transaction: Invalid vanity signature hex: " followed by the decoder's message.
constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::short_address(&U::address, "Invalid sender short address"),
    T::vanity_address(&U::vanity_address, "Invalid vanity short address"),
    T::plain(&U::txfee),
    T::hex(&S::signature, "Invalid vanity signature hex: "),
};

constexpr record::Kind<S> description{12, "vanity", 723, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
