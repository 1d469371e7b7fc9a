#pragma once
// Path texts joined and split literally: nothing is normalised.
#include <string>
#include <string_view>

namespace config {

// `name` when it starts with "/" or `base` is empty; else base, a "/" unless base ends with one,
// and name (so an empty name gives base followed by "/").
std::string join_path(std::string_view base, std::string_view name);

// The parent of a path taken literally: "" for a bare file name, "." for the empty path or "/".
std::string parent_path(std::string_view path);

}  // namespace config
