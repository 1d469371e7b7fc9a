
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/os_random.hpp"
#include "base/secret.hpp"
#include "fndsa/fndsa.hpp"
#include "fndsa/internal/codec.hpp"
#include "fndsa/internal/fft.hpp"
#include "fndsa/internal/fft_inline.hpp"
#include "fndsa/internal/hash_to_point.hpp"
#include "fndsa/internal/mq.hpp"
#include "fndsa/internal/sampler.hpp"
#include "fndsa/internal/shake256.hpp"

namespace fndsa {

using namespace internal;

namespace {

constexpr std::size_t kRandomSeedSize = 48;

// Doubles in the sampling tree of degree 2^logn: the node's l10 (n values) and two subtrees.
constexpr std::size_t tree_size(unsigned logn) {
  return (logn + 1) << logn;
}

// Fills tree from the Gram matrix [[g00, g01], [adj(g01), g11]] of degree 2^LOGN (FFT form,
// g00 and g11 self-adjoint); the inputs are overwritten. A leaf keeps the single value of its
// g00. tmp holds 3 n doubles. Instantiated per degree, as ff_sampling below.
template <unsigned LOGN>
void ff_ldl(double* tree, double* g00, double* g01, double* g11, double* tmp) {
  if constexpr (LOGN == 0) {
    tree[0] = g00[0];
  } else {
    constexpr std::size_t n = std::size_t{1} << LOGN;
    constexpr std::size_t hn = n / 2;
    double* d11 = tmp;
    // Children: the Gram matrices [[a0, a1], [adj(a1), a0]] of the halves of d00 = g00 and d11.
    double* a0 = tmp + n;
    double* a1 = a0 + hn;
    double* b0 = a1 + hn;
    double* b1 = b0 + hn;
    if constexpr (LOGN >= 4) {
      fft::ldl(g00, g01, g11, tree, d11, LOGN);
      fft::split(a0, a1, g00, LOGN);
      fft::split(b0, b1, d11, LOGN);
    } else {
      fft::ldl_scalar(g00, g01, g11, tree, d11, hn);
      if constexpr (LOGN == 1) {
        // f(x) = f0 + x f1 has the single value f0 + i f1.
        a0[0] = g00[0];
        a1[0] = g00[1];
        b0[0] = d11[0];
        b1[0] = d11[1];
      } else {
        fft::split_scalar(a0, a1, g00, hn);
        fft::split_scalar(b0, b1, d11, hn);
      }
    }
    // The children reuse g00, g01, g11 (each n doubles) as their own scratch inputs.
    double* c00 = g00;
    double* c01 = g01;
    double* c11 = g11;
    std::copy(a0, a0 + hn, c00);
    std::copy(a1, a1 + hn, c01);
    std::copy(a0, a0 + hn, c11);
    std::copy(b0, b0 + hn, c00 + hn);
    std::copy(b1, b1 + hn, c01 + hn);
    std::copy(b0, b0 + hn, c11 + hn);
    ff_ldl<LOGN - 1>(tree + n, c00, c01, c11, tmp);
    ff_ldl<LOGN - 1>(tree + n + tree_size(LOGN - 1), c00 + hn, c01 + hn, c11 + hn, tmp);
  }
}

// A leaf d becomes 1 / sigma' with sigma' = sigma / sqrt(d); false when a sigma' falls outside
// [sigma_min, sigma_max], where the sampler is not defined.
bool normalize_tree(double* tree, unsigned logn) {
  if (logn == 0) {
    const double sigma_prime = kSigma / std::sqrt(tree[0]);
    tree[0] = 1.0 / sigma_prime;
    return sigma_prime >= kSigmaMin && sigma_prime <= kSigmaMax;
  }
  const std::size_t n = std::size_t{1} << logn;
  const bool left = normalize_tree(tree + n, logn - 1);
  const bool right = normalize_tree(tree + n + tree_size(logn - 1), logn - 1);
  return left && right;
}

// z = ffSampling(t, tree) at degree 2^LOGN, LOGN >= 1; tmp holds 3 n doubles for this level and
// as many again for all the levels below. Instantiated per degree: the small levels, where most of
// the calls are, run without calls or loops of unknown length.
template <unsigned LOGN>
void ff_sampling(SamplerRandom& rng, double* z0, double* z1, const double* tree, const double* t0,
                 const double* t1, double* tmp) {
  if constexpr (LOGN == 1) {
    // Degree 2 written out: a value is (re, im) = (coefficient 0, coefficient 1), split and
    // merge are the identity on those, and both children are leaves.
    const double right = tree[3];
    const double left = tree[2];
    double y0, y1;
    sampler_z_pair(rng, t1[0], t1[1], right, y0, y1);
    z1[0] = y0;
    z1[1] = y1;
    const double dr = t1[0] - y0, di = t1[1] - y1;
    const double c0 = t0[0] + (dr * tree[0] - di * tree[1]);
    const double c1 = t0[1] + (dr * tree[1] + di * tree[0]);
    sampler_z_pair(rng, c0, c1, left, z0[0], z0[1]);
  } else {
    constexpr std::size_t n = std::size_t{1} << LOGN;
    constexpr std::size_t hn = n / 2;
    // From 16 values on, the library's split and merge (vectorised).
    auto split = [](double* f0, double* f1, const double* f) {
      if constexpr (LOGN >= 4) {
        fft::split(f0, f1, f, LOGN);
      } else {
        fft::split_scalar(f0, f1, f, hn);
      }
    };
    auto merge = [](double* f, const double* f0, const double* f1) {
      if constexpr (LOGN >= 4) {
        fft::merge(f, f0, f1, LOGN);
      } else {
        fft::merge_scalar(f, f0, f1, hn);
      }
    };
    double* a0 = tmp;
    double* a1 = a0 + hn;
    double* b0 = a1 + hn;
    double* b1 = b0 + hn;
    double* c = b1 + hn;
    double* below = c + n;
    const double* left = tree + n;
    const double* right = tree + n + tree_size(LOGN - 1);

    split(a0, a1, t1);
    ff_sampling<LOGN - 1>(rng, b0, b1, right, a0, a1, below);
    merge(z1, b0, b1);

    // t0' = t0 + (t1 - z1) l10, in the operations of fft::sub, fft::mul and fft::add
    for (std::size_t j = 0; j < hn; ++j) {
      const double dr = t1[j] - z1[j], di = t1[j + hn] - z1[j + hn];
      const double lr = tree[j], li = tree[j + hn];
      c[j] = (dr * lr - di * li) + t0[j];
      c[j + hn] = (dr * li + di * lr) + t0[j + hn];
    }
    split(a0, a1, c);
    ff_sampling<LOGN - 1>(rng, b0, b1, left, a0, a1, below);
    merge(z0, b0, b1);
  }
}

// Nearest integer of a value that is an integer up to rounding noise; no branch on the value.
std::int32_t round_to_int(double v) {
  return static_cast<std::int32_t>(v + std::copysign(0.5, v));
}

}  // namespace

struct SigningKey::State {
  VerifyingKeyBytes verifying_key;
  std::array<std::uint8_t, kKeyDigestSize> key_digest;
  // FFT forms of the basis [[g, -f], [G, -F]].
  std::vector<double> b00, b01, b10, b11;
  std::vector<double> tree;

  ~State() {
    for (auto* v : {&b00, &b01, &b10, &b11, &tree}) {
      base::secret::wipe(std::span(*v));
    }
  }
};

SigningKey::SigningKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

const VerifyingKeyBytes& SigningKey::verifying_key() const {
  return state_->verifying_key;
}

std::optional<SigningKey> SigningKey::decode(std::span<const std::uint8_t> bytes) {
  std::array<std::int8_t, kN> f, g, F, G;
  const base::secret::WipeOnExit wipe_f(f.data(), kN), wipe_g(g.data(), kN), wipe_F(F.data(), kN),
      wipe_G(G.data(), kN);
  if (!codec::decode_signing_key(bytes, f, g, F) || !mq::complete_private(f, g, F, G, kLogN)) {
    return std::nullopt;
  }
  auto st = std::make_unique<State>();
  std::array<std::uint16_t, kN> h;
  if (!mq::public_key(f, g, h, kLogN)) return std::nullopt;
  codec::encode_verifying_key(h, st->verifying_key);
  verifying_key_digest(st->verifying_key, st->key_digest);

  auto to_fft = [](const std::array<std::int8_t, kN>& p, bool negate) {
    std::vector<double> v(kN);
    for (std::size_t i = 0; i < kN; ++i) v[i] = static_cast<double>(negate ? -p[i] : p[i]);
    fft::fft(v.data(), kLogN);
    return v;
  };
  st->b00 = to_fft(g, false);
  st->b01 = to_fft(f, true);
  st->b10 = to_fft(G, false);
  st->b11 = to_fft(F, true);

  // Gram matrix of the basis rows.
  std::vector<double> g00(kN), g01(kN), g11(kN), t(kN);
  const base::secret::WipeOnExit wipe_g00(g00.data(), kN), wipe_g01(g01.data(), kN),
      wipe_g11(g11.data(), kN), wipe_t(t.data(), kN);
  fft::norm2(g00.data(), st->b00.data(), st->b01.data(), kLogN);
  fft::norm2(g11.data(), st->b10.data(), st->b11.data(), kLogN);
  g01 = st->b00;
  fft::mul_adj(g01.data(), st->b10.data(), kLogN);
  t = st->b01;
  fft::mul_adj(t.data(), st->b11.data(), kLogN);
  fft::add(g01.data(), t.data(), kLogN);

  st->tree.assign(tree_size(kLogN), 0.0);
  std::vector<double> tmp(3 * kN);
  const base::secret::WipeOnExit wipe_tmp(tmp.data(), tmp.size());
  ff_ldl<kLogN>(st->tree.data(), g00.data(), g01.data(), g11.data(), tmp.data());
  if (!normalize_tree(st->tree.data(), kLogN)) return std::nullopt;
  return SigningKey(std::move(st));
}

SignatureBytes SigningKey::sign_with_seed(std::span<const std::uint8_t> message,
                                          std::span<const std::uint8_t> seed) const {
  const State& st = *state_;
  // The seed gives the nonce, then the key of the sampler's keystream.
  Shake256 stream;
  stream.absorb(seed);
  std::array<std::uint8_t, codec::kNonceSize> nonce;
  stream.squeeze(nonce);
  std::array<std::uint8_t, 32> sampler_key;
  stream.squeeze(sampler_key);
  SamplerRandom rng(sampler_key);
  base::secret::wipe(std::span(sampler_key));

  std::array<std::uint16_t, kN> c;
  hash_to_point(nonce, st.key_digest, message, c);

  // t = (c, 0) B^-1 = (-c F / q, c f / q)
  // Every element is written before it is read: no zero-fill.
  const std::unique_ptr<double[]> buf(new double[12 * kN]);
  const base::secret::WipeOnExit wipe_buf(buf.get(), 12 * kN);
  double* t0 = buf.get();
  double* t1 = t0 + kN;
  double* z0 = t1 + kN;
  double* z1 = z0 + kN;
  double* u = z1 + kN;
  double* v = u + kN;
  double* tmp = v + kN;  // 3 n doubles for each halving: under 6 n in all
  for (std::size_t i = 0; i < kN; ++i) t0[i] = c[i];
  fft::fft(t0, kLogN);
  std::copy(t0, t0 + kN, t1);
  fft::mul(t0, st.b11.data(), kLogN);
  fft::mulconst(t0, 1.0 / mq::kQ, kLogN);
  fft::mul(t1, st.b01.data(), kLogN);
  fft::mulconst(t1, -1.0 / mq::kQ, kLogN);

  SignatureBytes sig;
  std::array<std::int16_t, kN> s2;
  for (;;) {
    ff_sampling<kLogN>(rng, z0, z1, st.tree.data(), t0, t1, tmp);
    // s = (t - z) B
    fft::sub(z0, t0, kLogN);  // z - t: the sign is undone below
    fft::sub(z1, t1, kLogN);
    std::copy(z0, z0 + kN, u);
    fft::mul(u, st.b00.data(), kLogN);
    std::copy(z1, z1 + kN, v);
    fft::mul(v, st.b10.data(), kLogN);
    fft::add(u, v, kLogN);  // -(s1)
    fft::mul(z0, st.b01.data(), kLogN);
    fft::mul(z1, st.b11.data(), kLogN);
    fft::add(z0, z1, kLogN);  // -(s2)
    fft::ifft(u, kLogN);
    fft::ifft(z0, kLogN);
    std::uint64_t norm = 0;
    for (std::size_t i = 0; i < kN; ++i) {
      const std::int64_t a = round_to_int(-u[i]);
      const std::int64_t b = round_to_int(-z0[i]);
      norm += static_cast<std::uint64_t>(a * a + b * b);
      s2[i] = static_cast<std::int16_t>(
          std::max<std::int64_t>(-32768, std::min<std::int64_t>(32767, b)));
    }
    if (norm <= kNormBound && codec::encode_signature(nonce, s2, sig)) return sig;
  }
}

SignatureBytes SigningKey::sign(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, kRandomSeedSize> seed;
  base::fill_random(seed, "Failed to draw the FN-DSA signing seed");
  SignatureBytes sig = sign_with_seed(message, seed);
  base::secret::wipe(std::span(seed));
  return sig;
}

}  // namespace fndsa
