/*
 * Tables for the contract payment record. It carries a hash text beside its signature, and both
 * are read from the JSON after the members and hex-decoded at the end of the layout.
 */
#include "blocks/loan_payment.hpp"

namespace blocks {

namespace {

using S = ContractPaymentTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

// tip is optional: when it is absent or not an accepted integer it is stored as 0, yet it is still
// written to the layout.
constexpr std::array members{
    T::timestamp(),
    T::member("payback_amount", &U::payback_amount, "Missing payback amount."),
    T::member("contract_hash", &U::contract_hash, "Missing contract hash."),
    T::member("address", &U::address, "Missing sender wallet address."),
    T::optional("tip", &U::tip),
    T::txfee(),
};

// load_texts fills these by index, in this order, so the list must stay two long and match the
// Signed count of 2.
constexpr std::array signed_texts{
    T::signed_text("hash", &S::hash, "Missing transaction hash."),
    T::signature(),
};

// The hash comes before the signature in the bytes. Neither has a message prefix, so bad hex in
// either gives only the decoder's message.
constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::plain(&U::payback_amount),
    T::hex(&U::contract_hash),
    T::short_address(&U::address, "Invalid payer short address"),
    T::plain(&U::tip),
    T::plain(&U::txfee),
    T::hex(&S::hash),
    T::hex(&S::signature),
};

constexpr record::Kind<S> description{8, "contract payment", 781, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
