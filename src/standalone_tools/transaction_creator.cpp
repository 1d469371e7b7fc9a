#include "standalone_tools/transaction_creator.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/text.hpp"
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

using Create = std::expected<base::Bytes, base::Error> (*)(const nlohmann::json&);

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

// The value tree of the whole input text. Numbers keep the reader's usual forms: an integer
// without sign is unsigned, one with a sign signed, and every other number (fractions, exponents,
// integers beyond 64 bits, and those beyond the range of a double, which become infinite) a float,
// so that a number of any size is still a number.
class TreeBuilder final : public base::json_reader::Handler {
 public:
  nlohmann::json& root() { return root_; }

  bool null() override { return place(nullptr); }
  bool boolean(bool value) override { return place(value); }
  bool number(std::string_view text, bool integral) override {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (integral && text.front() != '-') {
      if (auto value = base::text::parse_decimal<std::uint64_t>(text)) return place(*value);
    } else if (integral) {
      std::int64_t value = 0;
      if (auto r = std::from_chars(first, last, value); r.ec == std::errc{} && r.ptr == last) {
        return place(value);
      }
    }
    // strtod needs a terminated text; the token is short or, when long, rare.
    const std::string terminated(text);
    return place(std::strtod(terminated.c_str(), nullptr));
  }
  bool string(std::string_view text) override { return place(std::string(text)); }
  bool key(std::string_view name) override {
    key_.assign(name);
    return true;
  }
  bool start_object() override { return open(nlohmann::json::object()); }
  bool start_array() override { return open(nlohmann::json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

 private:
  nlohmann::json* put(nlohmann::json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& top = *open_.back();
    if (top.is_object()) {
      nlohmann::json& slot = top[key_];  // a repeated member keeps its last value
      slot = std::move(value);
      return &slot;
    }
    top.push_back(std::move(value));
    return &top.back();
  }
  bool place(nlohmann::json value) {
    put(std::move(value));
    return true;
  }
  bool open(nlohmann::json container) {
    open_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  nlohmann::json root_;
  std::vector<nlohmann::json*> open_;  // the containers being filled, innermost last
  std::string key_;
};

// The value of the whole text, or nothing when it is not one JSON value.
std::optional<nlohmann::json> parse_input(std::string_view input) {
  try {
    TreeBuilder builder;
    if (base::json_reader::read(input, builder).status !=
        base::json_reader::Result::Status::kComplete) {
      return std::nullopt;
    }
    return std::move(builder.root());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint64_t> read_u32_field(const nlohmann::json& value) {
  return blocks::record::read_integer(value, "timestamp", "time");
}

std::expected<base::Bytes, base::Error> create_transaction_bytes(const nlohmann::json& value) {
  auto txtype = blocks::record::read_integer(value, "txtype");
  if (!txtype) return std::unexpected(base::Error("Missing txtype."));
  // Only the low 8 bits select the kind: 258 is a transfer.
  const auto code = static_cast<std::uint8_t>(*txtype);
  if (code < first_kind || std::size_t{code} - first_kind >= kinds.size()) {
    return std::unexpected(base::Error("No such transaction type"));
  }
  return kinds[std::size_t{code} - first_kind](value);
}

asio::awaitable<std::expected<base::Bytes, base::Error>> create_transaction_request(
    std::string input, std::span<const std::uint8_t, 3> request_tag) {
  auto value = parse_input(input);
  if (!value) co_return std::unexpected(base::Error("Invalid JSON format"));
  auto record = create_transaction_bytes(*value);
  if (!record) co_return std::unexpected(std::move(record.error()));
  base::Bytes frame;
  frame.reserve(1 + request_tag.size() + record->size());
  frame.push_back(broadcast_code);
  frame.insert(frame.end(), request_tag.begin(), request_tag.end());
  frame.insert(frame.end(), record->begin(), record->end());
  co_return frame;
}

}  // namespace standalone_tools::transaction_creator
