#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/secret.hpp"

// What both directions of the text layer share: OpenSSL start-up, its error texts, the cipher key
// and the AES-128-CBC run.
namespace pixelsafe::openssl_support {

inline constexpr std::size_t KEY_SIZE = 16;
inline constexpr std::size_t IV_SIZE = 16;
using Iv = std::array<std::uint8_t, IV_SIZE>;

// The cipher and MAC key: wiped when it ends, moved but never copied.
class CipherKey : public std::array<std::uint8_t, KEY_SIZE> {
 public:
  CipherKey() : std::array<std::uint8_t, KEY_SIZE>{} {}
  CipherKey(CipherKey&& other) noexcept : std::array<std::uint8_t, KEY_SIZE>(other) {
    base::secret::wipe(std::span(other));
  }
  CipherKey& operator=(CipherKey&&) = delete;
  CipherKey(const CipherKey&) = delete;
  CipherKey& operator=(const CipherKey&) = delete;
  ~CipherKey() { base::secret::wipe(std::span(*this)); }
};

// Initialises OpenSSL once per process; later calls do nothing.
void ensure_initialised();

// Drains the calling thread's OpenSSL error queue into one line of library and reason texts.
std::string take_error_description();

// The wallet key's bytes padded with zero bytes or cut to 16 bytes (the cut may split a
// character: it is made on bytes in both directions).
CipherKey prepare_key(std::string_view wallet_key);

enum class Direction { encrypt, decrypt };

// AES-128-CBC with PKCS#7 padding; nothing on any OpenSSL failure, with the error queue left
// for take_error_description. The output is wiped when it ends: one way it is the plaintext.
std::optional<base::SecretBytes> run_aes_128_cbc(Direction direction, const CipherKey& key,
                                                 const Iv& iv, base::ByteView input);

}  // namespace pixelsafe::openssl_support
