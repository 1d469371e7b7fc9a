#pragma once
// Kind 12: the registration of a vanity address for a short address.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedVanityAddressTransaction {
  std::uint8_t txtype = 12;
  std::uint32_t timestamp = 0;
  std::string address;
  std::string vanity_address;
  std::uint64_t txfee = 0;
};

struct VanityAddressTransaction
    : record::Signed<VanityAddressTransaction, UnsignedVanityAddressTransaction, 1> {
  std::string signature;

  static const record::Kind<VanityAddressTransaction>& kind();
};

}  // namespace blocks
