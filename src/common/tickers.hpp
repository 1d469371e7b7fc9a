#pragma once
// The two networks: the byte that names each in a key or address, and its ticker, written in
// upper case in long addresses and in lower case at the end of short ones.
#include <cstdint>
#include <string_view>

namespace common::tickers {

struct Network {
  std::uint8_t byte;
  std::string_view ticker;
  std::string_view lower_ticker;
};

inline constexpr Network kMainnet{1, "QXV", "qxv"};
inline constexpr Network kTestnet{2, "QXTV", "qxtv"};

}  // namespace common::tickers
