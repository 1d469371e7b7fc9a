#pragma once
// Kind 2: a transfer of a coin, token or NFT between two short addresses.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedTransferTransaction {
  std::uint8_t txtype = 2;
  std::uint32_t timestamp = 0;
  std::uint64_t value = 0;
  std::string coin;
  std::uint32_t nft_series = 0;
  std::string sender;
  std::string receiver;
  std::uint64_t txfee = 0;
};

struct TransferTransaction : record::Signed<TransferTransaction, UnsignedTransferTransaction, 1> {
  std::string signature;

  static const record::Kind<TransferTransaction>& kind();
};

}  // namespace blocks
