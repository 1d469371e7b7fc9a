// Key generation: f and g from the discrete Gaussian, the checks of the basis, NTRUSolve, and the
// encodings of the key pair.
#include "fndsa/keygen.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/os_random.hpp"
#include "base/secret.hpp"
#include "fndsa/internal/codec.hpp"
#include "fndsa/internal/fft.hpp"
#include "fndsa/internal/mq.hpp"

namespace fndsa {
namespace internal::keygen {
namespace {

// Cumulative distribution of |z| for z drawn from D_{Z, sigma_{f,g}}, scaled to 2^63 and
// rounded: entry k is P(|z| <= k), so |z| falls in [0, 37]; the tail beyond weighs less than
// 2^-64. A uniform sign then gives z (the sign of zero does not matter).
constexpr std::uint64_t kCumulative[] = {
    0x0c9944adedf1985d, 0x250a6fc07d1f8b29, 0x3b5996f8264b80b5, 0x4e8287d0c158fb76,
    0x5dfe4b3a766323ae, 0x69c44f7cd4b9dc48, 0x7230cd117e76e723, 0x77dc9f929671212c,
    0x7b74513ac67e440d, 0x7d9883d7175fb596, 0x7ecbfac440416297, 0x7f6e3dd863a2b080,
    0x7fbed128c6199b24, 0x7fe477485fd09a94, 0x7ff504bfc93ef3ba, 0x7ffbddc1fcb4398d,
    0x7ffe88231258e675, 0x7fff82131705f860, 0x7fffd836bf52bdaa, 0x7ffff425e1c28a24,
    0x7ffffcabf8c75153, 0x7fffff1e7daba751, 0x7fffffc7c0cb4b6d, 0x7ffffff2c7ec63e4,
    0x7ffffffd12b251cf, 0x7fffffff63b47888, 0x7fffffffe14a93c2, 0x7ffffffffa512ed5,
    0x7fffffffff0271c8, 0x7fffffffffd66232, 0x7ffffffffff9915f, 0x7fffffffffff105c,
    0x7fffffffffffdf2a, 0x7ffffffffffffbc3, 0x7fffffffffffff7c, 0x7ffffffffffffff1,
    0x7ffffffffffffffe,
};

constexpr int kSmallFGLimit = 31;  // 6-bit encoding of f and g

}  // namespace

void sample_gaussian(Shake256& xof, std::span<std::int8_t> out) {
  // Batches of draws, so that the table scan runs across the batch in vector registers.
  constexpr std::size_t kBatch = 64;
  std::array<std::uint8_t, 8 * kBatch> bytes{};
  std::array<std::uint64_t, kBatch> u{};
  std::array<int, kBatch> negative{}, magnitude{};
  for (std::size_t done = 0; done < out.size(); done += kBatch) {
    const std::size_t count = std::min(kBatch, out.size() - done);
    xof.squeeze(std::span(bytes).first(8 * count));
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t word = 0;
      for (std::size_t j = 8; j-- > 0;) word = (word << 8) | bytes[8 * i + j];
      u[i] = word & 0x7fffffffffffffff;
      negative[i] = static_cast<int>(word >> 63);
    }
    magnitude.fill(0);
    // u - c has its top bit set exactly when u < c (both below 2^63).
    for (std::uint64_t c : kCumulative) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        magnitude[i] += 1 - static_cast<int>((u[i] - c) >> 63);
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      out[done + i] = static_cast<std::int8_t>((magnitude[i] ^ -negative[i]) + negative[i]);
    }
  }
  base::secret::wipe(std::span(bytes));
  base::secret::wipe(std::span(&u, 1));
  base::secret::wipe(std::span(&magnitude, 1));
  base::secret::wipe(std::span(&negative, 1));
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
    sample_gaussian(xof, out.f);
    sample_gaussian(xof, out.g);
    int parity_f = 0, parity_g = 0;
    bool small = true;
    for (std::size_t i = 0; i < kN; ++i) {
      small = small && out.f[i] >= -kSmallFGLimit && out.f[i] <= kSmallFGLimit &&
              out.g[i] >= -kSmallFGLimit && out.g[i] <= kSmallFGLimit;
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
  base::secret::wipe(std::span(&basis, 1));
  return pair;
}

KeyPair generate_key_pair() {
  std::array<std::uint8_t, kSeedSize> seed{};
  base::fill_random(seed, "Failed to generate FN-DSA key pair");
  KeyPair pair = generate_key_pair(seed);
  base::secret::wipe(std::span(seed));
  return pair;
}

}  // namespace fndsa
