#include "standalone_tools/transaction_creator.hpp"

#include <array>

#include "blocks/burn.hpp"
#include "blocks/collateral.hpp"
#include "blocks/issue_token.hpp"
#include "blocks/loan_payment.hpp"
#include "blocks/loans.hpp"
#include "blocks/marketing.hpp"
#include "blocks/nft.hpp"
#include "blocks/record.hpp"
#include "blocks/swap.hpp"
#include "blocks/token.hpp"
#include "blocks/transfer.hpp"
#include "blocks/vanity.hpp"

namespace standalone_tools::transaction_creator {

namespace {

using Create = std::expected<common::Bytes, std::string> (*)(const nlohmann::json&);

constexpr std::uint8_t first_kind = 2;
constexpr std::uint8_t broadcast_code = 8;

// Indexed by kind code minus 2.
constexpr std::array<Create, 11> kinds{
    &blocks::record::create<blocks::TransferTransaction>,
    &blocks::record::create<blocks::CreateTokenTransaction>,
    &blocks::record::create<blocks::CreateNftTransaction>,
    &blocks::record::create<blocks::MarketingTransaction>,
    &blocks::record::create<blocks::SwapTransaction>,
    &blocks::record::create<blocks::LoanContractTransaction>,
    &blocks::record::create<blocks::ContractPaymentTransaction>,
    &blocks::record::create<blocks::CollateralClaimTransaction>,
    &blocks::record::create<blocks::BurnTransaction>,
    &blocks::record::create<blocks::IssueTokenTransaction>,
    &blocks::record::create<blocks::VanityAddressTransaction>,
};

}  // namespace

std::optional<std::uint64_t> read_u32_field(const nlohmann::json& value) {
  return blocks::record::read_integer(value, "timestamp", "time");
}

std::expected<common::Bytes, std::string> create_transaction_bytes(const nlohmann::json& value) {
  auto txtype = blocks::record::read_integer(value, "txtype");
  if (!txtype) return std::unexpected(std::string("Missing txtype."));
  // Only the low 8 bits select the kind: 258 is a transfer.
  const auto code = static_cast<std::uint8_t>(*txtype);
  if (code < first_kind || std::size_t{code} - first_kind >= kinds.size()) {
    return std::unexpected(std::string("No such transaction type"));
  }
  return kinds[std::size_t{code} - first_kind](value);
}

asio::awaitable<std::expected<common::Bytes, std::string>> create_transaction_request(
    std::string input, std::span<const std::uint8_t, 3> request_tag) {
  auto value = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) co_return std::unexpected(std::string("Invalid JSON format"));
  auto record = create_transaction_bytes(value);
  if (!record) co_return std::unexpected(std::move(record.error()));
  common::Bytes frame;
  frame.reserve(1 + request_tag.size() + record->size());
  frame.push_back(broadcast_code);
  frame.insert(frame.end(), request_tag.begin(), request_tag.end());
  frame.insert(frame.end(), record->begin(), record->end());
  co_return frame;
}

}  // namespace standalone_tools::transaction_creator
