#pragma once
// Kind 10: the burning of an amount of a coin, token or NFT.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedBurnTransaction {
  std::uint8_t txtype = 10;
  std::uint32_t timestamp = 0;
  std::string address;
  std::string coin;
  std::uint32_t nft_series = 0;
  std::uint64_t value = 0;
  std::uint64_t txfee = 0;
};

struct BurnTransaction : record::Signed<BurnTransaction, UnsignedBurnTransaction, 1> {
  std::string signature;

  static const record::Kind<BurnTransaction>& kind();
};

}  // namespace blocks
