#pragma once
// Kind 3: the creation of a token with its ticker, number and hard limit.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedCreateTokenTransaction {
  std::uint8_t txtype = 3;
  std::uint32_t timestamp = 0;
  std::string creator;
  std::string ticker;
  std::uint64_t number = 0;
  std::uint8_t hard_limit = 0;
  std::uint64_t txfee = 0;
};

struct CreateTokenTransaction
    : record::Signed<CreateTokenTransaction, UnsignedCreateTokenTransaction, 1> {
  std::string signature;

  static const record::Kind<CreateTokenTransaction>& kind();
};

}  // namespace blocks
