/*
 * Holds the NFT creation record's fields at their written widths, with txtype preset to 4.
 */
#pragma once
// Kind 4: the creation of an NFT series.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedCreateNftTransaction {
  std::uint8_t txtype = 4;
  std::uint32_t timestamp = 0;
  std::string creator;
  // Read from JSON by keeping the low byte, so values above 255 wrap.
  std::uint8_t series = 0;
  std::string nft_name;
  std::string item_ipfs;
  std::uint32_t count = 0;
  std::string desc;
  std::uint64_t txfee = 0;
};

struct CreateNftTransaction
    : record::Signed<CreateNftTransaction, UnsignedCreateNftTransaction, 1> {
  std::string signature;

  static const record::Kind<CreateNftTransaction>& kind();
};

}  // namespace blocks
