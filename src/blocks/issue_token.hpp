#pragma once
// Kind 11: the issuing of further tokens of an existing ticker.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedIssueTokenTransaction {
  std::uint8_t txtype = 11;
  std::uint32_t timestamp = 0;
  std::string creator;
  std::string ticker;
  std::uint64_t number = 0;
  std::uint64_t txfee = 0;
};

struct IssueTokenTransaction
    : record::Signed<IssueTokenTransaction, UnsignedIssueTokenTransaction, 1> {
  std::string signature;

  static const record::Kind<IssueTokenTransaction>& kind();
};

}  // namespace blocks
