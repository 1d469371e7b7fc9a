/*
 * Tables for the issue-token record. create reads them in member order, and to_bytes writes the
 * creator as a short address and the ticker as plain text bytes.
 */
#include "blocks/issue_token.hpp"

namespace blocks {

namespace {

using S = IssueTokenTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

// Only the first missing member is reported. An object lacking both creator and ticker gets
// "Missing creator wallet address.", and one whose number is negative or fractional reads it as
// missing.
constexpr std::array members{
    T::timestamp(),
    T::member("creator", &U::creator, "Missing creator wallet address."),
    T::member("ticker", &U::ticker, "Missing or invalid ticker."),
    T::member("number", &U::number, "Missing number of issued tokens."),
    T::txfee(),
};

constexpr std::array signed_texts{
    T::signature(),
};

constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::short_address(&U::creator, "Invalid issue-token creator short address"),
    T::plain(&U::ticker),
    T::plain(&U::number),
    T::plain(&U::txfee),
    T::hex(&S::signature),
};

constexpr record::Kind<S> description{11, "issue-token", 724, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
