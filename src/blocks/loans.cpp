/*
 * Tables for the loan contract record, the largest kind. Its members are read in one order and
 * written in another. Its three signed texts, a hash and one signature from each party, are read
 * after every member. Both the lender and the borrower addresses must convert to short byte form.
 */
#include "blocks/loans.hpp"

namespace blocks {

namespace {

using S = LoanContractTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

// The collateral amount is read first of all, before the timestamp.
constexpr std::array members{
    T::member_or("collateral_amount", "collateral_value", &U::collateral_amount,
                 "Missing collateral amount."),
    T::timestamp(),
    T::member("loan_coin", &U::loan_coin, "Missing or invalid loan coin."),
    T::member("loan_amount", &U::loan_amount, "Missing loan amount."),
    T::member("lender", &U::lender, "Missing lender wallet address."),
    T::member("collateral", &U::collateral, "Missing or invalid collateral."),
    T::member("borrower", &U::borrower, "Missing borrower wallet address."),
    T::member("payment_period", &U::payment_period, "Missing payment period."),
    T::member("payment_number", &U::payment_number, "Missing payment number."),
    T::member("payment_amount", &U::payment_amount, "Missing payment amount."),
    T::member("grace_period", &U::grace_period, "Missing grace period."),
    T::member("max_late_value", &U::max_late_value, "Missing max late value."),
    T::txfee(),
};

// create reads these in this order and load_texts assigns them by index. If the hash is missing,
// "Missing transaction hash." is reported before any signature is checked.
constexpr std::array signed_texts{
    T::signed_text("hash", &S::hash, "Missing transaction hash."),
    T::signed_text("signature1", &S::signature1, "Missing signature1."),
    T::signed_text("signature2", &S::signature2, "Missing signature2."),
};

// The layout order is independent of the reading order: collateral_amount is read first but
// written after collateral. payment_period is written as plain text bytes, and payment_number and
// grace_period take one byte each.
constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::plain(&U::loan_coin),
    T::plain(&U::loan_amount),
    T::short_address(&U::lender, "Invalid lender short address"),
    T::plain(&U::collateral),
    T::plain(&U::collateral_amount),
    T::short_address(&U::borrower, "Invalid borrower short address"),
    T::plain(&U::payment_period),
    T::plain(&U::payment_number),
    T::plain(&U::payment_amount),
    T::plain(&U::grace_period),
    T::plain(&U::max_late_value),
    T::plain(&U::txfee),
    T::hex(&S::hash),
    T::hex(&S::signature1),
    T::hex(&S::signature2),
};

// Errors read "Failed to serialize loan contract transaction: " followed by the item's message.
constexpr record::Kind<S> description{7, "loan contract", 1486, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
