#pragma once
// FN-DSA signatures by a wallet's signing key over a message text.
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "fndsa/fndsa.hpp"

namespace wallets::signature {

// The bytes a message text stands for: the decoded bytes when the whole text is hex (digits of
// either case, even length, the empty text included), otherwise the text's own bytes.
base::Bytes message_bytes(std::string_view message);

// A wallet's signing key decoded once from its hex text: signing with it decodes no hex and
// rebuilds no key tree. A text that is no signing key is kept as its failure, which becomes the
// fatal check of sign_message when the key is first used to sign.
class SigningKey {
 public:
  static SigningKey from_hex(std::string_view private_key);

  // The 666-byte signature of the message bytes (randomised, pure mode, empty context).
  fndsa::SignatureBytes sign(base::ByteView message) const;

 private:
  SigningKey() = default;
  std::optional<fndsa::SigningKey> key_;
  std::optional<base::Error> hex_error_;  // set when the text was not hex
};

// The signature (1332 lower-case hex digits) of the message under the hex signing key. A key that
// is not hex or not a Falcon-512 signing key is a fatal check.
std::string sign_message_now(std::string_view message, std::string_view private_key);

// The same as an awaitable for callers on the runtime; it never suspends.
asio::awaitable<std::string> sign_message(std::string message, std::string private_key);

}  // namespace wallets::signature
