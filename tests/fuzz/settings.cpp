// The settings file on arbitrary contents: the INI reader on every valid UTF-8 text, and the
// whole loader (file reading, byte-order mark, UTF-8 check, sections, members, numbers, paths).
#include "config/settings.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "config/ini.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchDir scratch;
  const std::string_view text = fuzz::text_of(data, size);

  const std::string path = scratch.write("settings.ini", text);
  const auto from_file = config::ini::load_file(path);

  if (base::text::is_valid_utf8(text)) {
    const auto parsed = config::ini::parse(text);
    if (parsed) {
      fuzz::check(!parsed->sections.empty() && !parsed->sections.front().name,
                  "the unnamed section comes first");
    } else {
      fuzz::check(parsed.error().line >= 1 && parsed.error().column >= 1,
                  "error positions count from 1");
    }
    // Without a byte-order mark the file reader sees the same text.
    if (!text.starts_with("\xEF\xBB\xBF")) {
      fuzz::check(parsed.has_value() == from_file.has_value(), "file and text readers agree");
      if (parsed) fuzz::check(parsed->sections == from_file->sections, "same sections");
    }
  } else if (!text.starts_with("\xEF\xBB\xBF")) {
    fuzz::check(!from_file, "invalid UTF-8 is refused");
  }

  const std::array<std::string, 2> arguments{"--config", path};
  const auto settings = config::Settings::load(arguments);
  if (settings) {
    fuzz::check(settings->threads >= 1 && settings->threads <= 256, "THREADS in range");
    fuzz::check(from_file.has_value(), "a loaded file was readable");
  }
  return 0;
}
