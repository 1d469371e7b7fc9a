/*
 * Tables for the collateral claim record. Its members are read in order and then its one
 * signature, and the layout hex-decodes the contract hash and turns the claimant address into its
 * short byte form.
 */
#include "blocks/collateral.hpp"

namespace blocks {

namespace {

using S = CollateralClaimTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

constexpr std::array members{
    T::timestamp(),
    T::member("contract_hash", &U::contract_hash, "Missing contract hash."),
    T::member("address", &U::address, "Missing sender wallet address."),
    T::txfee(),
};

constexpr std::array signed_texts{
    T::signature(),
};

// contract_hash has no message prefix, so a text that is not valid hex fails with the hex
// decoder's message alone.
constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::hex(&U::contract_hash),
    T::short_address(&U::address, "Invalid collateral claimant short address"),
    T::plain(&U::txfee),
    T::hex(&S::signature),
};

constexpr record::Kind<S> description{9, "collateral claim", 733, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
