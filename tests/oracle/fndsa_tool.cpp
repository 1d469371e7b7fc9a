// Command-line face of the FN-DSA library for the cross-implementation check:
//   keygen                      prints the verifying key hex and the signing key hex, a line each
//   sign SKHEX MSGHEX           prints the hex of a fresh signature of the message bytes
//   verify PKHEX MSGHEX SIGHEX  exits 0 when valid, 1 when not
// Malformed input (bad hex, a signing key that does not decode, wrong arguments) exits 2.
#include <cstdio>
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
  if (argc < 2) return malformed("usage: fndsa_tool keygen | sign SK MSG | verify PK MSG SIG");
  const std::string_view verb = argv[1];
  if (verb == "keygen" && argc == 2) {
    const fndsa::KeyPair pair = fndsa::generate_key_pair();
    std::printf("%s\n%s\n", base::hex::encode(pair.verifying_key).c_str(),
                base::hex::encode(pair.signing_key).c_str());
    return 0;
  }
  if (verb == "sign" && argc == 4) {
    auto sk = base::hex::decode(argv[2]);
    auto msg = base::hex::decode(argv[3]);
    if (!sk || !msg) return malformed("bad hex");
    auto key = fndsa::SigningKey::decode(*sk);
    if (!key) return malformed("signing key does not decode");
    std::printf("%s\n", base::hex::encode(key->sign(*msg)).c_str());
    return 0;
  }
  if (verb == "verify" && argc == 5) {
    auto pk = base::hex::decode(argv[2]);
    auto msg = base::hex::decode(argv[3]);
    auto sig = base::hex::decode(argv[4]);
    if (!pk || !msg || !sig) return malformed("bad hex");
    return fndsa::verify(*pk, *msg, *sig) ? 0 : 1;
  }
  return malformed("usage: fndsa_tool keygen | sign SK MSG | verify PK MSG SIG");
}
