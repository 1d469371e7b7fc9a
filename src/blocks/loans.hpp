#pragma once
// Kind 7: a loan contract between a lender and a borrower, with its collateral and payment plan,
// carrying its transaction hash and the signatures of both parties.
#include <cstdint>
#include <string>

#include "blocks/record.hpp"

namespace blocks {

struct UnsignedLoanContractTransaction {
  std::uint8_t txtype = 7;
  std::uint32_t timestamp = 0;
  std::string loan_coin;
  std::uint64_t loan_amount = 0;
  std::string lender;
  std::string collateral;
  std::uint64_t collateral_amount = 0;
  std::string borrower;
  std::string payment_period;
  std::uint8_t payment_number = 0;
  std::uint64_t payment_amount = 0;
  std::uint8_t grace_period = 0;
  std::uint64_t max_late_value = 0;
  std::uint64_t txfee = 0;
};

struct LoanContractTransaction
    : record::Signed<LoanContractTransaction, UnsignedLoanContractTransaction, 3> {
  std::string hash;
  std::string signature1;
  std::string signature2;

  static const record::Kind<LoanContractTransaction>& kind();
};

}  // namespace blocks
