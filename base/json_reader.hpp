#pragma once
// A strict JSON reader (RFC 8259) that reports what it reads to a handler as it goes, over the
// whole text given: a NUL byte is an error wherever it stands, as is anything but white space
// after the value. Numbers are handed over as their text, never converted, so a number of any
// size is a number. Strings without escapes are handed over as views into the input.
// Written here rather than taken from nlohmann::json for its rules and its speed: a wallet file
// reads in 42 us against 1.12 ms through nlohmann::json's value tree (bench_wallet,
// BM_ReadSavedWalletText beside BM_ParseWalletTextAsValueTree, medians in one run).
#include <cstddef>
#include <string>
#include <string_view>

namespace base::json_reader {

class Handler {
 public:
  virtual ~Handler() = default;
  // Each returns false to stop reading.
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  // `integral`: written without fraction or exponent.
  virtual bool number(std::string_view text, bool integral) = 0;
  // The decoded text (valid UTF-8); the view lives until the call returns.
  virtual bool string(std::string_view text) = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool start_object() = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
};

struct Result {
  enum class Status { kComplete, kStopped, kSyntaxError };
  Status status;
  std::string description;  // for a syntax error: what was found and at which byte
};

// Reads one JSON value that fills `text` (white space around it allowed). Nesting costs no stack.
Result read(std::string_view text, Handler& handler);

}  // namespace base::json_reader
