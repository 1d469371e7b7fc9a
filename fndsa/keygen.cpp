// Key generation: f and g from the discrete Gaussian, the checks of the basis, NTRUSolve, and the
// encodings of the key pair.
#include "fndsa/keygen.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fndsa/internal/codec.hpp"
#include "fndsa/internal/fft.hpp"
#include "fndsa/internal/mq.hpp"

namespace fndsa {
namespace internal::keygen {
namespace {

// Cumulative distribution of D_{Z, sigma_{f,g}}, scaled to 2^63 and rounded: entry i is
// P(z <= i - 37), so draws fall in [-37, 37]; the tails beyond weigh less than 2^-64.
constexpr std::uint64_t kCumulative[] = {
    0x0000000000000001, 0x0000000000000008, 0x0000000000000042, 0x000000000000021e,
    0x000000000000106b, 0x00000000000077d2, 0x0000000000033750, 0x000000000014cee7,
    0x00000000007ec71c, 0x0000000002d76896, 0x000000000f5ab61f, 0x000000004e25c3bc,
    0x0000000176a6d718, 0x000000069c09ce0e, 0x0000001c1f9a5a4a, 0x00000070c12a2c58,
    0x000001aa039c5757, 0x000005ed0f1ebaee, 0x000013e4a056a12b, 0x00003ef6747d03d0,
    0x0000bbee76d38cc5, 0x0002111f01a5e33a, 0x00057da01b608623, 0x000dc45bd017b2b6,
    0x0020976b9cf3326e, 0x0048e113ce2ea7c0, 0x009a029ddfdf4eb4, 0x0133be1474502535,
    0x0245d7629cc0ddf9, 0x0411b036b4c76f6a, 0x06e7997740c48c6f, 0x0b1dd84195a311dc,
    0x1100da62c4ce6e29, 0x18bebc179f538245, 0x22533483ecda3fa5, 0x2d7ac81fc1703a6c,
    0x39b35da9090733d1, 0x464ca256f6f8cc2f, 0x528537e03e8fc594, 0x5daccb7c1325c05b,
    0x674143e860ac7dbb, 0x6eff259d3b3191d7, 0x74e227be6a5cee24, 0x79186688bf3b7391,
    0x7bee4fc94b389096, 0x7dba289d633f2207, 0x7ecc41eb8bafdacb, 0x7f65fd622020b14c,
    0x7fb71eec31d15840, 0x7fdf6894630ccd92, 0x7ff23ba42fe84d4a, 0x7ffa825fe49f79dd,
    0x7ffdeee0fe5a1cc6, 0x7fff4411892c733b, 0x7fffc1098b82fc30, 0x7fffec1b5fa95ed5,
    0x7ffffa12f0e14512, 0x7ffffe55fc63a8a9, 0x7fffff8f3ed5d3a8, 0x7fffffe3e065a5b6,
    0x7ffffff963f631f2, 0x7ffffffe895928e8, 0x7fffffffb1da3c44, 0x7ffffffff0a549e1,
    0x7ffffffffd28976a, 0x7fffffffff8138e4, 0x7fffffffffeb3119, 0x7ffffffffffcc8b0,
    0x7fffffffffff882e, 0x7fffffffffffef95, 0x7ffffffffffffde2, 0x7fffffffffffffbe,
    0x7ffffffffffffff8, 0x7fffffffffffffff,
};
constexpr int kLowest = -37;

constexpr int kSmallFGLimit = 31;  // 6-bit encoding of f and g

}  // namespace

int sample_gaussian(Shake256& xof) {
  const std::uint64_t u = xof.next_u64() >> 1;
  int z = kLowest;
  // u - c has its top bit set exactly when u < c (both below 2^63).
  for (std::uint64_t c : kCumulative) z += 1 - static_cast<int>((u - c) >> 63);
  return z;
}

double gram_schmidt_norm2(std::span<const std::int8_t, kN> f, std::span<const std::int8_t, kN> g) {
  double direct = 0.0;
  std::array<double, kN> fa{}, ga{}, inv{};
  for (std::size_t i = 0; i < kN; ++i) {
    direct += static_cast<double>(f[i] * f[i] + g[i] * g[i]);
    fa[i] = f[i];
    ga[i] = g[i];
  }
  fft::fft(fa.data(), kLogN);
  fft::fft(ga.data(), kLogN);
  fft::inv_norm2(inv.data(), fa.data(), ga.data(), kLogN);
  // Parseval over the n/2 stored roots (their conjugates weigh the same).
  double sum = 0.0;
  for (std::size_t i = 0; i < kN / 2; ++i) sum += inv[i];
  const double q = static_cast<double>(mq::kQ);
  const double dual = q * q * sum * 2.0 / static_cast<double>(kN);
  return direct > dual ? direct : dual;
}

void generate(Shake256& xof, SecretBasis& out) {
  for (;;) {
    int parity_f = 0, parity_g = 0;
    bool small = true;
    for (auto* poly : {&out.f, &out.g}) {
      for (std::int8_t& c : *poly) {
        const int z = sample_gaussian(xof);
        small = small && z >= -kSmallFGLimit && z <= kSmallFGLimit;
        c = static_cast<std::int8_t>(z);
      }
    }
    if (!small) continue;
    for (std::size_t i = 0; i < kN; ++i) {
      parity_f ^= out.f[i] & 1;
      parity_g ^= out.g[i] & 1;
    }
    // The resultant of f and x^n + 1 has the parity of f(1); two even resultants have no
    // Bezout relation, so NTRUSolve would fail at its very bottom.
    if (parity_f == 0 && parity_g == 0) continue;
    if (gram_schmidt_norm2(out.f, out.g) > kSquaredNormBound) continue;
    if (!mq::is_invertible(out.f, kLogN)) continue;
    if (!ntru_solve(out.f, out.g, out.F, out.G, kLogN)) continue;
    // The signer derives G from f, g, F alone: it must come out the same, and this checks
    // f G - g F = q over the integers once more.
    std::array<std::int8_t, kN> derived{};
    if (!mq::complete_private(out.f, out.g, out.F, derived, kLogN) || derived != out.G) continue;
    mq::public_key(out.f, out.g, out.h, kLogN);
    return;
  }
}

}  // namespace internal::keygen

KeyPair generate_key_pair(std::span<const std::uint8_t, kSeedSize> seed) {
  internal::Shake256 xof;
  xof.absorb(seed);
  internal::keygen::SecretBasis basis;
  internal::keygen::generate(xof, basis);
  KeyPair pair{};
  internal::codec::encode_signing_key(basis.f, basis.g, basis.F, pair.signing_key);
  internal::codec::encode_verifying_key(basis.h, pair.verifying_key);
  OPENSSL_cleanse(&basis, sizeof basis);
  return pair;
}

std::expected<KeyPair, std::string> generate_key_pair() {
  std::array<std::uint8_t, kSeedSize> seed{};
  std::size_t filled = 0;
  while (filled < seed.size()) {
    const ssize_t got = getrandom(seed.data() + filled, seed.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  KeyPair pair = generate_key_pair(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return pair;
}

}  // namespace fndsa
