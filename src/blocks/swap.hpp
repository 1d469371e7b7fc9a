#pragma once
// Kind 6: a swap between two parties, each with its own asset, tip and fee, signed by both.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedSwapTransaction {
  std::uint8_t txtype = 6;
  std::uint32_t timestamp = 0;
  std::uint32_t offer_expiration = 0;
  std::string ticker1;
  std::uint32_t nft_series1 = 0;
  std::uint64_t value1 = 0;
  std::string ticker2;
  std::uint32_t nft_series2 = 0;
  std::uint64_t value2 = 0;
  std::string sender1;
  std::string sender2;
  std::uint64_t tip1 = 0;
  std::uint64_t tip2 = 0;
  std::uint64_t txfee1 = 0;
  std::uint64_t txfee2 = 0;
};

struct SwapTransaction : record::Signed<SwapTransaction, UnsignedSwapTransaction, 2> {
  std::string signature1;
  std::string signature2;

  static const record::Kind<SwapTransaction>& kind();
};

}  // namespace blocks
