#include "fndsa/internal/chacha20.hpp"

#include "base/bytes.hpp"
#include "base/secret.hpp"
#include "fndsa/internal/cpu.hpp"

namespace fndsa::internal {
namespace {

// Eight 32-bit lanes: word w of the eight blocks side by side; the compiler splits each operation
// into two 128-bit halves.
typedef std::uint32_t Lanes __attribute__((vector_size(32)));

// By reference only: passing 32-byte vectors by value would depend on the target's ABI.
inline void xor_rotl(Lanes& v, const Lanes& w, int n) {
  v ^= w;
  v = (v << n) | (v >> (32 - n));
}

inline void quarter(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b;
  xor_rotl(d, a, 16);
  c += d;
  xor_rotl(b, c, 12);
  a += b;
  xor_rotl(d, a, 8);
  c += d;
  xor_rotl(b, c, 7);
}

void batch_portable(const std::uint32_t* input, std::uint8_t* out) {
  Lanes x[16];
  Lanes start[16];
  for (int w = 0; w < 16; ++w) {
    for (int j = 0; j < 8; ++j) start[w][j] = input[w];
  }
  for (int j = 0; j < 8; ++j) start[12][j] = input[12] + static_cast<std::uint32_t>(j);
  for (int w = 0; w < 16; ++w) x[w] = start[w];
  for (int round = 0; round < 10; ++round) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (int w = 0; w < 16; ++w) {
    x[w] += start[w];
  }
  // Word w of block j goes to bytes 64 j + 4 w, little-endian.
  for (int w = 0; w < 16; ++w) {
    for (int j = 0; j < 8; ++j) {
      base::store_le(out + 64 * j + 4 * w, x[w][j]);
    }
  }
  base::secret::wipe(std::span(x, 16));
  base::secret::wipe(std::span(start, 16));
}

#if FNDSA_HAVE_AVX2
// The same eight blocks in AVX2 registers. Rotations by 16 and 8 move whole bytes (one shuffle);
// the output is two 8 x 8 transposes of 32-bit words instead of 128 single stores.
FNDSA_AVX2 inline __m256i rotl(__m256i v, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n));
}

FNDSA_AVX2 inline void quarter_avx2(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                         0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0,
                                        1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  a = _mm256_add_epi32(a, b);
  d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16);
  c = _mm256_add_epi32(c, d);
  b = rotl(_mm256_xor_si256(b, c), 12);
  a = _mm256_add_epi32(a, b);
  d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);
  c = _mm256_add_epi32(c, d);
  b = rotl(_mm256_xor_si256(b, c), 7);
}

// v[0..8): word w of blocks 0..7 in lane j. Writes words 0..7 of block j to out + 64 j.
FNDSA_AVX2 void store_transposed(const __m256i* v, std::uint8_t* out) {
  const __m256i a0 = _mm256_unpacklo_epi32(v[0], v[1]), a1 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(v[2], v[3]), a3 = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i a4 = _mm256_unpacklo_epi32(v[4], v[5]), a5 = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i a6 = _mm256_unpacklo_epi32(v[6], v[7]), a7 = _mm256_unpackhi_epi32(v[6], v[7]);
  // b_k holds, per 128-bit half h, words 0..3 (b0, b1, b2, b3 for lanes 4h + 0..3) or 4..7.
  const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  const __m256i lo[4] = {b0, b1, b2, b3};
  const __m256i hi[4] = {b4, b5, b6, b7};
  for (int j = 0; j < 4; ++j) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * j),
                        _mm256_permute2x128_si256(lo[j], hi[j], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * (j + 4)),
                        _mm256_permute2x128_si256(lo[j], hi[j], 0x31));
  }
}

FNDSA_AVX2 void batch_avx2(const std::uint32_t* input, std::uint8_t* out) {
  __m256i x[16];
  for (int w = 0; w < 16; ++w) x[w] = _mm256_set1_epi32(static_cast<int>(input[w]));
  x[12] = _mm256_add_epi32(x[12], _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i counter = x[12];
  for (int round = 0; round < 10; ++round) {
    quarter_avx2(x[0], x[4], x[8], x[12]);
    quarter_avx2(x[1], x[5], x[9], x[13]);
    quarter_avx2(x[2], x[6], x[10], x[14]);
    quarter_avx2(x[3], x[7], x[11], x[15]);
    quarter_avx2(x[0], x[5], x[10], x[15]);
    quarter_avx2(x[1], x[6], x[11], x[12]);
    quarter_avx2(x[2], x[7], x[8], x[13]);
    quarter_avx2(x[3], x[4], x[9], x[14]);
  }
  for (int w = 0; w < 16; ++w) {
    x[w] =
        _mm256_add_epi32(x[w], w == 12 ? counter : _mm256_set1_epi32(static_cast<int>(input[w])));
  }
  store_transposed(x, out);
  store_transposed(x + 8, out + 32);
  base::secret::wipe(std::span(x, 16));
}
#endif

}  // namespace

ChaCha20::ChaCha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                   std::uint32_t counter) {
  input_[0] = 0x61707865;
  input_[1] = 0x3320646e;
  input_[2] = 0x79622d32;
  input_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) input_[4 + i] = base::load_le<std::uint32_t>(key.data() + 4 * i);
  input_[12] = counter;
  for (int i = 0; i < 3; ++i) input_[13 + i] = base::load_le<std::uint32_t>(nonce.data() + 4 * i);
}

ChaCha20::~ChaCha20() {
  base::secret::wipe(std::span(input_));
}

void ChaCha20::next_batch(std::span<std::uint8_t, kBatch> out) {
#if FNDSA_HAVE_AVX2
  if (use_avx2())
    batch_avx2(input_.data(), out.data());
  else
#endif
    batch_portable(input_.data(), out.data());
  input_[12] += 8;
}

}  // namespace fndsa::internal
