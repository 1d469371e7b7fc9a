#include "crypto/skein256.hpp"

#include <bit>
#include <cstring>
#include <utility>

#include "base/bytes.hpp"

namespace crypto {
namespace {

using Word = std::uint64_t;
using State = std::array<Word, 4>;

constexpr std::size_t kBlockBytes = 32;
constexpr Word kKeyScheduleParity = 0x1BD11BDAA9FC1A22ULL;

// Rotation constants of Threefish-256, by round modulo 8 and word pair.
constexpr int kRotations[8][2] = {{14, 16}, {52, 57}, {23, 40}, {5, 37},
                                  {25, 33}, {46, 12}, {58, 22}, {32, 32}};

// UBI block types.
constexpr Word kTypeConfig = 4;
constexpr Word kTypeMessage = 48;
constexpr Word kTypeOutput = 63;

// Threefish-256 encryption of one block under key `k` and tweak (t0, t1).
State threefish_256(const State& k, Word t0, Word t1, const State& plain) {
  const Word key[5] = {k[0], k[1], k[2], k[3], kKeyScheduleParity ^ k[0] ^ k[1] ^ k[2] ^ k[3]};
  const Word tweak[3] = {t0, t1, t0 ^ t1};
  State x = plain;
  auto inject = [&](unsigned s) {
    x[0] += key[s % 5];
    x[1] += key[(s + 1) % 5] + tweak[s % 3];
    x[2] += key[(s + 2) % 5] + tweak[(s + 1) % 3];
    x[3] += key[(s + 3) % 5] + s;
  };
  for (unsigned round = 0; round < 72; ++round) {
    if (round % 4 == 0) inject(round / 4);
    const int* r = kRotations[round % 8];
    x[0] += x[1];
    x[1] = std::rotl(x[1], r[0]) ^ x[0];
    x[2] += x[3];
    x[3] = std::rotl(x[3], r[1]) ^ x[2];
    std::swap(x[1], x[3]);  // the word permutation (0, 3, 2, 1)
  }
  inject(18);
  return x;
}

// One UBI compression: chain value `g`, one (zero-padded) block, the position after it.
void ubi_block(State& g, const std::uint8_t* block, std::size_t length, std::uint64_t position,
               Word type, bool first, bool final) {
  std::uint8_t padded[kBlockBytes] = {};
  if (length != 0) std::memcpy(padded, block, length);
  State m;
  for (int i = 0; i < 4; ++i) m[i] = base::load_le<Word>(padded + 8 * i);
  const Word t1 = (type << 56) | (Word{first} << 62) | (Word{final} << 63);
  State e = threefish_256(g, position, t1, m);
  for (int i = 0; i < 4; ++i) g[i] = e[i] ^ m[i];
}

// UBI over a whole message; an empty message still compresses one zero block.
void ubi(State& g, base::ByteView data, Word type) {
  std::size_t done = 0;
  bool first = true;
  do {
    std::size_t take = data.size() - done;
    if (take > kBlockBytes) take = kBlockBytes;
    const bool final = done + take == data.size();
    ubi_block(g, data.data() + done, take, done + take, type, first, final);
    done += take;
    first = false;
  } while (done < data.size());
}

State initial_chain() {
  // Configuration: schema "SHA3", version 1, output length 256 bits, no tree.
  std::uint8_t config[kBlockBytes] = {'S', 'H', 'A', '3', 1, 0, 0, 0};
  base::store_le(config + 8, Word{256});
  State g{};
  ubi(g, base::ByteView(config, sizeof config), kTypeConfig);
  return g;
}

}  // namespace

Skein256Digest skein_256(base::ByteView data) {
  static const State kInitial = initial_chain();
  State g = kInitial;
  ubi(g, data, kTypeMessage);
  const std::uint8_t counter[8] = {};
  ubi(g, base::ByteView(counter, sizeof counter), kTypeOutput);
  Skein256Digest out;
  for (int i = 0; i < 4; ++i) base::store_le(out.data() + 8 * i, g[i]);
  return out;
}

}  // namespace crypto
