/*
 * Tables for the marketing record. Every member except the advertiser is written as plain bytes,
 * and only the advertiser goes through short address conversion.
 */
#include "blocks/marketing.hpp"

namespace blocks {

namespace {

using S = MarketingTransaction;
using U = S::Unsigned;
using T = record::Table<S>;

// impression and click are one-byte fields, so read_member keeps the low byte: an impression of
// 300 is stored as 44. impression_value and click_value keep 16 bits.
constexpr std::array members{
    T::timestamp(),
    T::member("campaign", &U::campaign, "Missing campaign."),
    T::member("ad_type", &U::ad_type, "Missing ad type."),
    T::member("keyword", &U::keyword, "Missing keyword."),
    T::member("displayed", &U::displayed, "Missing display location."),
    T::member("impression", &U::impression, "Missing impression."),
    T::member("click", &U::click, "Missing click."),
    T::member("impression_value", &U::impression_value, "Missing impression value."),
    T::member("click_value", &U::click_value, "Missing click value."),
    T::member("advertiser", &U::advertiser, "Missing advertiser wallet address."),
    T::txfee(),
};

constexpr std::array signed_texts{
    T::signature(),
};

// campaign is written in 8 bytes, and ad_type, keyword and displayed are written as their text
// bytes in this order.
constexpr std::array layout{
    T::plain(&U::txtype),
    T::plain(&U::timestamp),
    T::plain(&U::campaign),
    T::plain(&U::ad_type),
    T::plain(&U::keyword),
    T::plain(&U::displayed),
    T::plain(&U::impression),
    T::plain(&U::click),
    T::plain(&U::impression_value),
    T::plain(&U::click_value),
    T::short_address(&U::advertiser, "Invalid advertiser short address"),
    T::plain(&U::txfee),
    T::hex(&S::signature),
};

constexpr record::Kind<S> description{5, "marketing", 861, members, signed_texts, layout};

}  // namespace

const record::Kind<S>& S::kind() {
  return description;
}

}  // namespace blocks
