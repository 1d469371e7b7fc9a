// Signing with a wallet's key and checking signatures against a long address.
#include "wallets/signature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"
#include "platform/runtime.hpp"
#include "wallets/create_keys.hpp"
#include "wallets/structures.hpp"
#include "wallets/verifications.hpp"

namespace wallets {
namespace {

using signature::message_bytes;
using signature::sign_message_now;
using verifications::verify_signature_now;

// Three views of one generated key pair. The verifying key is the public key's bytes after its
// first byte, which the addresses use as the network byte.
struct TestWallet {
  std::string secret_key;
  base::Bytes verifying_key;
  std::string long_address;          // test network
  std::string main_network_address;  // the same key behind network byte 1
};

// Decodes the generated public key's hex and keeps the bytes after byte 0 as the bare verifying
// key. It builds the test network address from the form as generated, then rewrites byte 0 to 1
// and builds the main network address from the same key bytes.
TestWallet make_wallet() {
  auto keys = create_keys::generate_key_pair();
  auto form = base::hex::decode(keys.public_key).value();
  TestWallet wallet{std::string(keys.secret_key.view()), base::Bytes(form.begin() + 1, form.end()),
                    Wallet::bytes_to_long_address(form), ""};
  // This must come after the test network address is built, because form is changed in place.
  form[0] = 1;
  wallet.main_network_address = Wallet::bytes_to_long_address(form);
  return wallet;
}

// The two wallets are made once and shared by every test in the suite; the tests only read them.
// other_ supplies a key that must not verify wallet_'s signatures.
class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wallet_ = make_wallet();
    other_ = make_wallet();
  }
  static inline TestWallet wallet_;
  static inline TestWallet other_;
};

// Text that is all hex digits with an even count, the empty text included and either letter case
// allowed, stands for the bytes it encodes. Anything else is taken as its own bytes. So "abc"
// stays three letters because its count is odd, "0x12" keeps its prefix, " 00" keeps the space,
// and "\xC3\xA9" is passed through unchanged.
TEST(MessageBytes, HexTextStandsForItsBytesAnyOtherTextForItself) {
  struct Case {
    std::string text;
    base::Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"00", {0x00}},
      {"0aFf", {0x0a, 0xff}},
      {"abc", {'a', 'b', 'c'}},
      {"zz", {'z', 'z'}},
      {"0x12", {'0', 'x', '1', '2'}},
      {" 00", {' ', '0', '0'}},
      {"\xC3\xA9", {0xC3, 0xA9}},
  };
  // Streaming c.text names the failing row.
  for (const auto& c : cases) EXPECT_EQ(message_bytes(c.text), c.bytes) << c.text;
}

// 64 'a' digits decode to 32 bytes of 0xaa. The signature text must be 1332 lowercase hex digits,
// that is 666 bytes, and must verify over those 32 bytes, not over the 64 characters.
TEST_F(Signatures, DigestHexIsSignedAsItsBytes) {
  const std::string digest_hex(64, 'a');
  const auto digest = base::hex::decode(digest_hex).value();
  std::string signed_text = sign_message_now(digest_hex, wallet_.secret_key);
  ASSERT_EQ(signed_text.size(), 1332u);
  EXPECT_EQ(signed_text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(fndsa::verify(wallet_.verifying_key, digest, base::hex::decode(signed_text).value()));

  // A signature over the raw digest bytes verifies against the digest's hex text.
  auto key = fndsa::SigningKey::decode(base::hex::decode(wallet_.secret_key).value());
  // The converse path: a signature made directly over the bytes verifies through the hex text.
  // This shows signing and verifying apply the same text-to-bytes rule.
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(
      verify_signature_now(digest_hex, base::hex::encode(key->sign(digest)), wallet_.long_address));
}

// Each of these texts fails the hex rule (odd length, a prefix, a non-hex character, or non-ASCII
// bytes), so the signature must verify over base::as_bytes(text) itself.
TEST_F(Signatures, OtherTextIsSignedAsItsOwnBytes) {
  for (std::string text : {"abc", "0x12", "digest?", "\xC3\xA9t\xC3\xA9"}) {
    auto signature = base::hex::decode(sign_message_now(text, wallet_.secret_key)).value();
    EXPECT_TRUE(fndsa::verify(wallet_.verifying_key, base::as_bytes(text), signature)) << text;
  }
}

// The test requires two signatures over the same message to differ, yet both must verify. The
// empty message is even-length hex, so it is signed as zero bytes.
TEST_F(Signatures, SigningTwiceGivesTwoValidSignatures) {
  for (std::string message : {"", "00ff", "hello"}) {
    std::string first = sign_message_now(message, wallet_.secret_key);
    std::string second = sign_message_now(message, wallet_.secret_key);
    EXPECT_NE(first, second);
    EXPECT_TRUE(verify_signature_now(message, first, wallet_.long_address));
    EXPECT_TRUE(verify_signature_now(message, second, wallet_.long_address));
    // The network byte only names the network; the key is the same.
    EXPECT_TRUE(verify_signature_now(message, first, wallet_.main_network_address));
  }
}

// Each way a check can go wrong must return false rather than end the process.
TEST_F(Signatures, EveryFaultGivesFalse) {
  const std::string message = "0123abcd";
  const std::string good = sign_message_now(message, wallet_.secret_key);
  std::string flipped = good;
  // Changes the digit at index 100 to a different one: '0' becomes '1', and any other digit
  // becomes '0', so the text always differs from good.
  flipped[100] = flipped[100] == '0' ? '1' : '0';
  const std::string address = wallet_.long_address;
  struct Case {
    const char* name;
    std::string message, signature, long_address;
  };
  // Signature lengths bracket the correct 1332 digits. 1330 and 1334 digits are valid hex of the
  // wrong size, while 1331 digits fail hex decoding. "0123ABCD0" has an odd count, so it is
  // treated as text, not as the bytes of message. Addresses break the four-letter ticker (an
  // unknown one or lower case), the digit count, or the key header.
  const std::vector<Case> cases = {
      {"other_message", "0123abce", good, address},
      {"message_as_text_not_bytes", "0123ABCD0", good, address},
      {"changed_signature", message, flipped, address},
      {"short_signature", message, good.substr(0, 1330), address},
      {"long_signature", message, good + "00", address},
      {"odd_signature", message, good.substr(0, 1331), address},
      {"signature_not_hex", message, "zz" + good.substr(2), address},
      {"empty_signature", message, "", address},
      {"other_wallet", message, good, other_.long_address},
      {"unknown_ticker", message, good, "QXZV" + address.substr(4)},
      {"lower_case_ticker", message, good, "qxtv" + address.substr(4)},
      {"missing_digit", message, good, address.substr(0, address.size() - 1)},
      {"extra_digit", message, good, address + "0"},
      {"empty_address", message, good, ""},
      // Header byte 0x0b ^ 2 = 0x09 becomes 0x0a: no Falcon-512 verifying key.
      {"bad_key_header", message, good, "QXTV0a" + address.substr(6)},
  };
  // The untouched signature must verify first, so each false below comes from the one thing its
  // row changes.
  ASSERT_TRUE(verify_signature_now(message, good, address));
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_signature_now(c.message, c.signature, c.long_address)) << c.name;
  }
  // Hex of either case decodes alike.
  std::string upper = good;
  // Hex here uses only 0-9 and a-f, so this changes the letters and leaves the digits alone.
  for (char& digit : upper) digit = static_cast<char>(std::toupper(digit));
  EXPECT_TRUE(verify_signature_now(message, upper, address));
}

// The awaitable forms run on a one-thread Runtime through block_on. A signature from the awaitable
// signer must pass the plain check, and the awaitable check must give the same true and false
// answers.
TEST_F(Signatures, AwaitableFormsAgreeWithThePlainOnes) {
  platform::runtime::Runtime rt(1);
  std::string signature = rt.block_on(signature::sign_message("cafe", wallet_.secret_key));
  EXPECT_TRUE(verify_signature_now("cafe", signature, wallet_.long_address));
  EXPECT_TRUE(
      rt.block_on(verifications::verify_signature("cafe", signature, wallet_.long_address)));
  EXPECT_FALSE(
      rt.block_on(verifications::verify_signature("cafe", signature, other_.long_address)));
}

// The byte form of verification: the same answers without hex, for every network byte.
TEST_F(Signatures, BytesFormChecksLengthsAndNetworkByte) {
  const base::Bytes message{0x01, 0x23, 0xab};
  // from_hex keeps the key for repeated use; sign returns bytes rather than hex.
  const auto key = signature::SigningKey::from_hex(wallet_.secret_key);
  const auto good = key.sign(message);
  // The byte form of a long address: one network byte followed by the bare verifying key.
  auto address = [&](std::uint8_t network_byte) {
    base::Bytes form(1 + wallet_.verifying_key.size());
    form[0] = network_byte;
    std::copy(wallet_.verifying_key.begin(), wallet_.verifying_key.end(), form.begin() + 1);
    return form;
  };
  // One byte short of a real signature, while long_signature below is one byte over.
  base::Bytes short_signature(good.begin(), good.end() - 1);
  base::Bytes long_signature(good.begin(), good.end());
  long_signature.push_back(0);
  // Drops the key's last byte, so only the length is wrong.
  base::Bytes no_key = address(2);
  no_key.pop_back();
  // Network bytes 1 and 2 both verify while 0 and 3 are refused. Every length change is refused.
  const struct {
    const char* name;
    base::Bytes message, signature, long_address;
    bool valid;
  } cases[] = {
      {"test_network", message, {good.begin(), good.end()}, address(2), true},
      {"main_network", message, {good.begin(), good.end()}, address(1), true},
      {"other_message", {0x01, 0x23}, {good.begin(), good.end()}, address(2), false},
      {"no_network", message, {good.begin(), good.end()}, address(0), false},
      {"unknown_network", message, {good.begin(), good.end()}, address(3), false},
      {"short_signature", message, short_signature, address(2), false},
      {"long_signature", message, long_signature, address(2), false},
      {"short_address", message, {good.begin(), good.end()}, no_key, false},
      {"empty_address", message, {good.begin(), good.end()}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifications::verify_signature_bytes(c.message, c.signature, c.long_address),
              c.valid)
        << c.name;
  }
}

// A key decoded once signs as often as asked; a key that does not decode fails only when it is
// used, with the texts of sign_message.
TEST_F(Signatures, DecodedKeySignsRepeatedly) {
  // One decoded key signs twice. The two results must differ, and both must verify.
  const auto key = signature::SigningKey::from_hex(wallet_.secret_key);
  const base::Bytes message{0xca, 0xfe};
  const auto first = key.sign(message);
  const auto second = key.sign(message);
  EXPECT_NE(first, second);
  EXPECT_TRUE(fndsa::verify(wallet_.verifying_key, message, first));
  EXPECT_TRUE(fndsa::verify(wallet_.verifying_key, message, second));

  // Neither call ends the process; only the sign calls inside EXPECT_DEATH below do. "5" has an
  // odd digit count, and "59" is valid hex but only one byte.
  const auto not_hex = signature::SigningKey::from_hex("5");
  const auto not_a_key = signature::SigningKey::from_hex("59");
  // The death message quotes the hex decoder's own error text in double quotes after the prefix.
  EXPECT_DEATH(not_hex.sign(message), "Failed to decode private key hex: \"Odd number of digits\"");
  EXPECT_DEATH(not_a_key.sign(message), "Failed to decode FN-DSA private key");
}

// sign_message_now has no error result for a bad key; each bad key ends the process. Hex faults
// and key faults give different prefixes.
TEST_F(Signatures, BadSigningKeysAreFatal) {
  EXPECT_DEATH(sign_message_now("00", "5"),
               "Failed to decode private key hex: \"Odd number of digits\"");
  EXPECT_DEATH(sign_message_now("00", "zz"), "Failed to decode private key hex");
  EXPECT_DEATH(sign_message_now("00", "59"), "Failed to decode FN-DSA private key");
  // Cut to its first 2560 digits, the secret is still even-length hex, so decoding passes and the
  // key decoder refuses it.
  EXPECT_DEATH(sign_message_now("00", wallet_.secret_key.substr(0, 2560)),
               "Failed to decode FN-DSA private key");
}

}  // namespace
}  // namespace wallets
