#pragma once
// The greeting texts of the node protocol. Client and node must agree on both: the client opens
// its handshake with CLIENT_GREETING and signs its digest; a node answers with NODE_GREETING.
#include <string_view>

namespace standalone_tools::connections {

inline constexpr std::string_view CLIENT_GREETING = "a1c3";
inline constexpr std::string_view NODE_GREETING = "b2d4";

}  // namespace standalone_tools::connections
