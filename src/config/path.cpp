/*
 * Builds and splits slash-separated path texts without touching the filesystem.
 */
#include "config/path.hpp"

namespace config {

std::string join_path(std::string_view base, std::string_view name) {
  if (name.starts_with('/') || base.empty()) return std::string(name);
  std::string out(base);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

std::string parent_path(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // Trailing slashes go first, so "a/b//" has parent "a"; a bare "/" or an empty path gives ".".
  if (path.empty() || path == "/") return ".";
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  // An empty parent means the name sat at the root, as "/a" gives "/".
  return parent.empty() ? "/" : std::string(parent);
}

}  // namespace config
