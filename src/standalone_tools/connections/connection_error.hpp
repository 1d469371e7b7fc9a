#pragma once
// The error of the node connection: the library's error, with its I/O kinds.
#include "base/error.hpp"

namespace standalone_tools::connections {

using ErrorKind = base::ErrorKind;
using ConnectionError = base::Error;

}  // namespace standalone_tools::connections
