/*
 * Tables for the swap record between two parties. Each side has its ticker, optional NFT series,
 * value, sender, tip and fee. There is no hash text, and the two signatures are read after every
 * member and hex-decoded last.
 */
#include "blocks/swap.hpp"

namespace blocks {

namespace {

using S = SwapTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

// The NFT series members are optional and read as 0 when absent, while both tips and both fees are
// required. offer_expiration has no fallback key.
constexpr std::array members{
    T::timestamp(),
    T::member("offer_expiration", &U::offer_expiration, "Missing offer expiration."),
    T::member("ticker1", &U::ticker1, "Missing or invalid ticker1."),
    T::optional("nft_series1", &U::nft_series1),
    T::member("value1", &U::value1, "Missing transaction value1."),
    T::member("ticker2", &U::ticker2, "Missing or invalid ticker2."),
    T::optional("nft_series2", &U::nft_series2),
    T::member("value2", &U::value2, "Missing transaction value2."),
    T::member("sender1", &U::sender1, "Missing sender1 wallet address."),
    T::member("sender2", &U::sender2, "Missing sender2 wallet address."),
    T::member("tip1", &U::tip1, "Missing tip1."),
    T::member("tip2", &U::tip2, "Missing tip2."),
    T::member("txfee1", &U::txfee1, "Missing txfee1."),
    T::member("txfee2", &U::txfee2, "Missing txfee2."),
};

constexpr std::array signed_texts{
    T::signed_text("signature1", &S::signature1, "Missing signature1."),
    T::signed_text("signature2", &S::signature2, "Missing signature2."),
};

// The bytes group each side's asset as ticker, series and value. The two sender addresses follow,
// then tips and fees in side order.
constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::plain(&U::offer_expiration),
    T::plain(&U::ticker1),
    T::plain(&U::nft_series1),
    T::plain(&U::value1),
    T::plain(&U::ticker2),
    T::plain(&U::nft_series2),
    T::plain(&U::value2),
    T::short_address(&U::sender1, "Invalid sender1 short address"),
    T::short_address(&U::sender2, "Invalid sender2 short address"),
    T::plain(&U::tip1),
    T::plain(&U::tip2),
    T::plain(&U::txfee1),
    T::plain(&U::txfee2),
    T::hex(&S::signature1),
    T::hex(&S::signature2),
};

// Errors read "Failed to serialize swap transaction: " followed by the item's message, e.g.
// "Invalid sender2 short address".
constexpr record::Kind<S> description{6, "swap", 1471, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
