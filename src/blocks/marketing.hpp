/*
 * Holds the marketing record's fields at the widths to_bytes writes them, with txtype preset to 5.
 */
#pragma once
// Kind 5: a marketing campaign with its impression and click prices.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedMarketingTransaction {
  std::uint8_t txtype = 5;
  std::uint32_t timestamp = 0;
  std::uint64_t campaign = 0;
  std::string ad_type;
  std::string keyword;
  std::string displayed;
  // A value above 255 is cut to its low byte when it is read from JSON.
  std::uint8_t impression = 0;
  std::uint8_t click = 0;
  std::uint16_t impression_value = 0;
  std::uint16_t click_value = 0;
  std::string advertiser;
  std::uint64_t txfee = 0;
};

struct MarketingTransaction
    : record::Signed<MarketingTransaction, UnsignedMarketingTransaction, 1> {
  std::string signature;

  static const record::Kind<MarketingTransaction>& kind();
};

}  // namespace blocks
