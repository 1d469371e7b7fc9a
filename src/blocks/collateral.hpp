#pragma once
// Kind 9: the claim of a loan contract's collateral, naming the contract by its hash.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedCollateralClaimTransaction {
  std::uint8_t txtype = 9;
  std::uint32_t timestamp = 0;
  std::string contract_hash;
  std::string address;
  std::uint64_t txfee = 0;
};

struct CollateralClaimTransaction
    : record::Signed<CollateralClaimTransaction, UnsignedCollateralClaimTransaction, 1> {
  std::string signature;

  static const record::Kind<CollateralClaimTransaction>& kind();
};

}  // namespace blocks
