// Command-line face of the FN-DSA library for the cross-implementation check:
//   keygen [SEEDHEX]            prints the verifying key hex and the signing key hex, a line each
//                               (from the 48-byte seed when one is given)
//   sign SKHEX MSGHEX [SEEDHEX] prints the hex of a signature of the message bytes (fresh, or with
//                               its randomness expanded from the seed)
//   verify PKHEX MSGHEX SIGHEX  exits 0 when valid, 1 when not
// Malformed input (bad hex, a signing key that does not decode, wrong arguments) exits 2.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"

namespace {

int malformed(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return malformed("usage: fndsa_tool keygen [SEED] | sign SK MSG [SEED] | verify PK MSG SIG");
  const std::string_view verb = argv[1];
  if (verb == "keygen" && (argc == 2 || argc == 3)) {
    fndsa::KeyPair pair;
    if (argc == 3) {
      auto seed = base::hex::decode(argv[2]);
      if (!seed || seed->size() != fndsa::kSeedSize) return malformed("bad seed");
      pair = fndsa::generate_key_pair(std::span<const std::uint8_t, fndsa::kSeedSize>(*seed));
    } else {
      pair = fndsa::generate_key_pair();
    }
    std::printf("%s\n%s\n", base::hex::encode(pair.verifying_key).c_str(),
                base::hex::encode(pair.signing_key).c_str());
    return 0;
  }
  if (verb == "sign" && (argc == 4 || argc == 5)) {
    auto sk = base::hex::decode(argv[2]);
    auto msg = base::hex::decode(argv[3]);
    auto seed = base::hex::decode(argc == 5 ? argv[4] : "");
    if (!sk || !msg || !seed) return malformed("bad hex");
    auto key = fndsa::SigningKey::decode(*sk);
    if (!key) return malformed("signing key does not decode");
    const auto signature = argc == 5 ? key->sign_with_seed(*msg, *seed) : key->sign(*msg);
    std::printf("%s\n", base::hex::encode(signature).c_str());
    return 0;
  }
  if (verb == "verify" && argc == 5) {
    auto pk = base::hex::decode(argv[2]);
    auto msg = base::hex::decode(argv[3]);
    auto sig = base::hex::decode(argv[4]);
    if (!pk || !msg || !sig) return malformed("bad hex");
    return fndsa::verify(*pk, *msg, *sig) ? 0 : 1;
  }
  return malformed("usage: fndsa_tool keygen [SEED] | sign SK MSG [SEED] | verify PK MSG SIG");
}
