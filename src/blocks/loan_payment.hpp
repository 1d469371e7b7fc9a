#pragma once
// Kind 8: a payment towards a loan contract, naming the contract by its hash.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedContractPaymentTransaction {
  std::uint8_t txtype = 8;
  std::uint32_t timestamp = 0;
  std::uint64_t payback_amount = 0;
  std::string contract_hash;
  std::string address;
  std::uint64_t tip = 0;
  std::uint64_t txfee = 0;
};

struct ContractPaymentTransaction
    : record::Signed<ContractPaymentTransaction, UnsignedContractPaymentTransaction, 2> {
  std::string hash;
  std::string signature;

  static const record::Kind<ContractPaymentTransaction>& kind();
};

}  // namespace blocks
