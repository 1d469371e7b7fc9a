/*
 * Builds a Settings record from one INI file. choose_file() picks the file from the arguments,
 * SETTINGS_PATH, the working directory, the executable's directory or a fixed system path, and
 * records the directory that relative path values are joined to. load_from() reads it with
 * ini::load_file(), takes the first block of each section it needs through Reader, and converts or
 * checks each field, stopping at the first error. The public load overloads and try_load() differ
 * only in where the arguments come from and how a trailing "--config" is handled.
 */
#include "config/settings.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/text.hpp"
#include "config/ini.hpp"
#include "config/path.hpp"
#include "platform/files.hpp"

namespace config {
namespace {

using base::Error;

constexpr std::string_view kSettingsFile = "settings.ini";
constexpr std::string_view kSystemPath = "/etc/korvane/settings.ini";

// The file to read and the directory its relative path values are resolved against.
struct Chosen {
  std::string path;
  std::string base;
};

// Any stat success counts, so a directory of that name is also chosen.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Where the first "--config" stands among the arguments; their count when none does.
std::size_t config_flag(std::span<const std::string> arguments) {
  // Only an argument equal to "--config" matches; "--config=x" does not.
  return static_cast<std::size_t>(std::find(arguments.begin(), arguments.end(), "--config") -
                                  arguments.begin());
}

bool lacks_config_path(std::span<const std::string> arguments) {
  // True only when "--config" is the last argument; without one the index equals the count and
  // this is false.
  return config_flag(arguments) + 1 == arguments.size();
}

std::optional<Chosen> from_arguments(std::span<const std::string> arguments) {
  const std::size_t i = config_flag(arguments);
  if (i == arguments.size()) return std::nullopt;
  if (i + 1 == arguments.size()) {
    std::fputs("Error: --config flag requires a path\n", stderr);
    std::exit(1);
  }
  // A bare file name such as "s.ini" gives an empty base, and join_path() then returns relative
  // values as written.
  return Chosen{arguments[i + 1], parent_path(arguments[i + 1])};
}

Chosen choose_file(std::span<const std::string> arguments) {
  if (auto chosen = from_arguments(arguments)) return *chosen;
  // A value that is not valid UTF-8 is passed over as if unset.
  if (const char* env = std::getenv("SETTINGS_PATH"); env && base::text::is_valid_utf8(env)) {
    return Chosen{env, parent_path(env)};
  }
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  // If the working directory cannot be read, "." is used instead.
  const std::string here = ec ? std::string(".") : cwd.string();
  if (std::string path = join_path(here, kSettingsFile); exists(path)) return Chosen{path, here};
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    const std::string dir = exe.parent_path().string();
    if (std::string path = join_path(dir, kSettingsFile); exists(path)) return Chosen{path, dir};
  }
  // Chosen even when it does not exist, so loading then reports the read error for it; its base is
  // "/etc/korvane".
  return Chosen{std::string(kSystemPath), parent_path(kSystemPath)};
}

std::vector<std::string> process_arguments() {
  // Arguments arrive NUL-separated and an unreadable file gives none; e.g. "p\0--config\0a.ini\0"
  // splits into p, --config and a.ini, the loop ending at the final NUL without an empty entry.
  const std::string all = platform::files::read_regular_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (!out.empty()) out.erase(out.begin());  // the program name
  return out;
}

// Optional "+", then decimal digits only, within the field's range.
template <class T>
std::expected<T, Error> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::unexpected(Error("empty text where a number is expected"));
  std::string_view digits = text;
  // A lone "+" leaves nothing and counts as an invalid digit, and "-1" fails the same way.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // A stray character is reported before a value too large, wherever it stands.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(Error("invalid digit in number"));
  }
  // An absent result is reported as too large, e.g. "70000" for a 16-bit field.
  auto value = base::text::parse_decimal<T>(digits);
  if (!value) return std::unexpected(Error("number too large for its field"));
  return *value;
}

// The key upper-cased by the full Unicode case mapping starts with "PIGGYBACK_". Only ASCII
// letters and U+0131 (dotless i, upper case "I") map onto the prefix's characters; every other
// character maps to something outside it (multi-character mappings included).
bool has_piggyback_prefix(std::string_view key) {
  constexpr std::string_view kPrefix = "PIGGYBACK_";
  std::size_t matched = 0;
  // Decodes one code point per prefix character, so invalid UTF-8 or a key shorter than the prefix
  // fails; "piggyback_a" and "Pıggyback_a" both match.
  while (matched < kPrefix.size()) {
    const auto cp = base::text::decode_front(key);
    if (!cp) return false;
    char32_t upper = cp->value;
    if (upper >= 'a' && upper <= 'z') upper -= 'a' - 'A';
    if (upper == 0x131) upper = 'I';
    if (upper != static_cast<unsigned char>(kPrefix[matched])) return false;
    ++matched;
    key.remove_prefix(cp->length);
  }
  return true;
}

std::optional<std::string> home_directory() {
  // A set, non-empty HOME wins; one that is not valid UTF-8 gives nothing rather than falling back
  // to the account database.
  if (const char* home = std::getenv("HOME"); home && *home) {
    if (!base::text::is_valid_utf8(home)) return std::nullopt;
    return std::string(home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report, so 16384 bytes start the buffer.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles and retries; any other failure leaves
  // found null.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir || !base::text::is_valid_utf8(found->pw_dir)) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// Wraps a section that may be absent; a null section makes every key missing, so defaults apply.
class Reader {
 public:
  explicit Reader(const ini::Section* section) : section_(section) {}

  const std::string* get(std::string_view key) const {
    return section_ ? section_->get(key) : nullptr;
  }
  std::expected<std::string, Error> required(std::string_view key, std::string_view missing) const {
    if (const auto* v = get(key)) return *v;
    return std::unexpected(Error(std::string(missing)));
  }
  std::string or_default(std::string_view key, std::string_view fallback) const {
    const auto* v = get(key);
    return v ? *v : std::string(fallback);
  }

 private:
  const ini::Section* section_;
};

// A path cannot hold a NUL byte (an INI escape can give one): the system would cut the name there
// and use another file than the one written.
std::optional<Error> refuse_nul(std::string_view key, std::string_view value) {
  if (value.find('\0') == std::string_view::npos) return std::nullopt;
  return Error(std::string(key) + " must not contain a NUL byte");
}

std::expected<Settings, Error> load_from(const Chosen& chosen) {
  auto doc = ini::load_file(chosen.path);
  if (!doc) return std::unexpected(doc.error());
  // Piggyback and Postgres-Testnet must exist; Settings and Paths may be absent, though their
  // required keys then fail.
  const ini::Section* piggyback = doc->section("Piggyback");
  if (!piggyback) return std::unexpected(Error("Piggyback section not found"));
  const ini::Section* postgres_section = doc->section("Postgres-Testnet");
  if (!postgres_section) return std::unexpected(Error("Postgres-Testnet section not found"));
  const Reader settings(doc->section("Settings")), paths(doc->section("Paths")),
      postgres(postgres_section);

  Settings out;
  for (const auto& p : piggyback->properties) {
    // Keeps every matching value in file order, duplicates included; keys without the prefix are
    // ignored.
    if (has_piggyback_prefix(p.key)) out.piggyback.push_back(p.value);
  }

  auto threads = parse_unsigned<std::uint16_t>(settings.or_default("THREADS", "1"));
  if (!threads) return std::unexpected(threads.error());
  // E.g. 3 fails the multiple-of-4 check, 0 passes it but fails the range check, and 260 is out of
  // range; 1, 2, 4, 8 up to 256 pass.
  if (*threads != 1 && *threads != 2) {
    if (*threads % 4 != 0) {
      return std::unexpected(Error("THREADS must be 1, 2, or a multiple of 4"));
    }
    if (*threads == 0 || *threads > 256) {
      return std::unexpected(Error("THREADS must be between 1 and 256"));
    }
  }
  out.threads = *threads;

  // Each key is required and read in this order, so the first missing one is reported; only
  // WALLET_NAME is stored without expand().
  const struct {
    std::string Settings::*field;
    const char* key;
    bool expanded;
  } path_fields[] = {
      {&Settings::block_path, "BLOCK_PATH", true},
      {&Settings::torrent_path, "TORRENT_PATH", true},
      {&Settings::db_path, "DB_PATH", true},
      {&Settings::wallet_path, "WALLET_PATH", true},
      {&Settings::wallet_name, "WALLET_NAME", false},
      {&Settings::balance_sheet, "BALANCE_SHEET", true},
  };
  for (const auto& f : path_fields) {
    auto value = paths.required(f.key, std::string(f.key) + " not found");
    if (!value) return std::unexpected(value.error());
    if (auto refused = refuse_nul(f.key, *value)) return std::unexpected(std::move(*refused));
    out.*f.field = f.expanded ? Settings::expand(*value, chosen.base) : std::move(*value);
  }
  // Optional; join_path() does not normalise, so base "/etc/korvane" gives "/etc/korvane/./logs".
  std::string log_path = paths.or_default("LOG_PATH", "./logs");
  if (auto refused = refuse_nul("LOG_PATH", log_path)) return std::unexpected(std::move(*refused));
  out.log_path = Settings::expand(log_path, chosen.base);

  out.log_level = settings.or_default("LOG_LEVEL", "info");
  const std::string* public_ip = settings.get("PUBLIC_IP");
  // IP is read only when PUBLIC_IP is absent.
  if (!public_ip) public_ip = settings.get("IP");
  if (!public_ip) return std::unexpected(Error("PUBLIC_IP not found"));
  out.public_ip = *public_ip;
  out.listen_ip = settings.or_default("LISTEN_IP", "0.0.0.0");
  // Ports are kept as text, unchecked.
  for (auto [field, key] : {std::pair{&Settings::rpc_port, "RPC_PORT"},
                            std::pair{&Settings::testnet_rpc_port, "TESTNET_RPC_PORT"}}) {
    auto value = settings.required(key, std::string(key) + " not found");
    if (!value) return std::unexpected(value.error());
    out.*field = std::move(*value);
  }
  for (auto [field, key] : {std::pair{&Settings::outgoing_connections, "OUTGOING_CONNECTIONS"},
                            std::pair{&Settings::incoming_connections, "INCOMING_CONNECTIONS"}}) {
    auto text = settings.required(key, std::string(key) + " not found");
    if (!text) return std::unexpected(text.error());
    // Connection counts must fit 0 to 255; "256" fails as too large.
    auto value = parse_unsigned<std::uint8_t>(*text);
    if (!value) return std::unexpected(value.error());
    out.*field = *value;
  }

  out.postgres_host = postgres.or_default("host", "127.0.0.1");
  // Defaults to 5432; "0" passes, as only digits and the 16-bit range are checked.
  auto port = parse_unsigned<std::uint16_t>(postgres.or_default("port", "5432"));
  if (!port) return std::unexpected(port.error());
  out.postgres_port = *port;
  auto user = postgres.required("user", "postgres user not set");
  if (!user) return std::unexpected(user.error());
  out.postgres_user = std::move(*user);
  // An absent password stays an empty optional; a present empty value becomes an empty string.
  if (const auto* password = postgres.get("password")) out.postgres_password = *password;
  auto dbname = postgres.required("dbname", "postgres dbname not set");
  if (!dbname) return std::unexpected(dbname.error());
  out.postgres_dbname = std::move(*dbname);
  return out;
}

}  // namespace

std::expected<Settings, Error> Settings::load() {
  const auto arguments = process_arguments();
  return load(arguments);
}

std::expected<Settings, Error> Settings::load(std::span<const std::string> arguments) {
  return load_from(choose_file(arguments));
}

std::expected<Settings, Error> Settings::try_load() {
  const auto arguments = process_arguments();
  // Checked first so a trailing flag returns an error before from_arguments() would exit.
  if (lacks_config_path(arguments)) return std::unexpected(Error("--config flag requires a path"));
  return load(arguments);
}

std::string Settings::expand(std::string_view value, std::string_view base) {
  std::string expanded(value);
  // Only "~" alone or followed by "/" is expanded; "~user/x" is left as written. E.g. HOME
  // "/home/u" and "~/blocks" give "/home/u/blocks", which join_path() returns unchanged as
  // absolute. With no home directory the "~" stays and is joined to base.
  if (value.starts_with('~') && (value.size() == 1 || value[1] == '/')) {
    if (auto home = home_directory()) expanded = *home + std::string(value.substr(1));
  }
  return join_path(base, expanded);
}

}  // namespace config
