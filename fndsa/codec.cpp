#include "fndsa/internal/codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "fndsa/internal/cpu.hpp"
#include "fndsa/internal/mq.hpp"

namespace fndsa::internal::codec {
namespace {

// Big-endian bit writer and reader over a fixed byte span.
class BitWriter {
 public:
  explicit BitWriter(std::span<std::uint8_t> out) : out_(out) {}
  // False once the output is full.
  bool put(std::uint32_t value, int bits) {
    acc_ = (acc_ << bits) | (value & ((std::uint32_t{1} << bits) - 1));
    nacc_ += bits;
    while (nacc_ >= 8) {
      if (pos_ == out_.size()) return false;
      nacc_ -= 8;
      out_[pos_++] = static_cast<std::uint8_t>(acc_ >> nacc_);
    }
    acc_ &= (std::uint32_t{1} << nacc_) - 1;
    return true;
  }
  // Flushes the last partial byte and zero-fills the rest.
  bool finish() {
    if (nacc_ > 0) {
      if (pos_ == out_.size()) return false;
      out_[pos_++] = static_cast<std::uint8_t>(acc_ << (8 - nacc_));
      nacc_ = 0;
    }
    while (pos_ < out_.size()) out_[pos_++] = 0;
    return true;
  }

 private:
  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
  std::uint32_t acc_ = 0;
  int nacc_ = 0;
};

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> in) : in_(in) {}
  // False past the end of the input.
  bool get(int bits, std::uint32_t& value) {
    while (nacc_ < bits) {
      if (pos_ == in_.size()) return false;
      acc_ = (acc_ << 8) | in_[pos_++];
      nacc_ += 8;
    }
    nacc_ -= bits;
    value = (acc_ >> nacc_) & ((std::uint32_t{1} << bits) - 1);
    acc_ &= (std::uint32_t{1} << nacc_) - 1;
    return true;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::uint32_t acc_ = 0;
  int nacc_ = 0;
};

bool encode_small(BitWriter& w, std::span<const std::int8_t> v, int bits) {
  const int max = (1 << (bits - 1)) - 1;
  for (std::int8_t x : v) {
    if (x < -max || x > max) return false;
    if (!w.put(static_cast<std::uint32_t>(static_cast<std::int32_t>(x)), bits)) return false;
  }
  return true;
}

bool decode_small(BitReader& r, std::span<std::int8_t> v, int bits) {
  const std::uint32_t sign = std::uint32_t{1} << (bits - 1);
  for (std::int8_t& x : v) {
    std::uint32_t u;
    if (!r.get(bits, u)) return false;
    if (u == sign) return false;  // the forbidden minimum value
    std::int32_t s = static_cast<std::int32_t>(u) - static_cast<std::int32_t>((u & sign) << 1);
    x = static_cast<std::int8_t>(s);
  }
  return true;
}

}  // namespace

void encode_verifying_key(std::span<const std::uint16_t, kN> h,
                          std::span<std::uint8_t, kVerifyingKeySize> out) {
  out[0] = kVerifyingKeyHeader;
  BitWriter w(out.subspan(1));
  for (std::uint16_t x : h) w.put(x, 14);
  w.finish();
}

bool decode_verifying_key(std::span<const std::uint8_t> in, std::span<std::uint16_t, kN> h) {
  if (in.size() != kVerifyingKeySize || in[0] != kVerifyingKeyHeader) return false;
  BitReader r(in.subspan(1));
  for (std::uint16_t& x : h) {
    std::uint32_t u;
    if (!r.get(14, u) || u >= mq::kQ) return false;
    x = static_cast<std::uint16_t>(u);
  }
  return true;  // 512 * 14 bits fill the 896 bytes exactly
}

bool encode_signing_key(std::span<const std::int8_t, kN> f, std::span<const std::int8_t, kN> g,
                        std::span<const std::int8_t, kN> F,
                        std::span<std::uint8_t, kSigningKeySize> out) {
  out[0] = kSigningKeyHeader;
  BitWriter w(out.subspan(1));
  return encode_small(w, f, kSmallBitsFG) && encode_small(w, g, kSmallBitsFG) &&
         encode_small(w, F, kSmallBitsF) && w.finish();
}

bool decode_signing_key(std::span<const std::uint8_t> in, std::span<std::int8_t, kN> f,
                        std::span<std::int8_t, kN> g, std::span<std::int8_t, kN> F) {
  if (in.size() != kSigningKeySize || in[0] != kSigningKeyHeader) return false;
  BitReader r(in.subspan(1));
  return decode_small(r, f, kSmallBitsFG) && decode_small(r, g, kSmallBitsFG) &&
         decode_small(r, F, kSmallBitsF);  // 384 + 384 + 512 bytes: nothing is left over
}

bool encode_signature(std::span<const std::uint8_t, kNonceSize> nonce,
                      std::span<const std::int16_t, kN> s2,
                      std::span<std::uint8_t, kSignatureSize> out) {
  out[0] = kSignatureHeader;
  std::copy(nonce.begin(), nonce.end(), out.begin() + 1);
  BitWriter w(out.subspan(1 + kNonceSize));
  for (std::int16_t x : s2) {
    if (x < -2047 || x > 2047) return false;
    const std::uint32_t m = static_cast<std::uint32_t>(x < 0 ? -x : x);
    // sign, low seven bits, then the high part in unary: (m >> 7) zeros and a one; at most
    // 8 + 16 bits in one go
    const int k = static_cast<int>(m >> 7);
    const std::uint32_t head = (static_cast<std::uint32_t>(x < 0) << 7) | (m & 0x7F);
    if (!w.put((head << (k + 1)) | 1, 8 + k + 1)) return false;
  }
  return w.finish();
}

// The AVX2 build counts the zeros with LZCNT, one fast instruction (BSR and a zero test
// otherwise).
bool decode_signature(std::span<const std::uint8_t> in, std::span<std::uint8_t, kNonceSize> nonce,
                      std::span<std::int16_t, kN> s2) {
  return run_chosen([&] {
    if (in.size() != kSignatureSize || in[0] != kSignatureHeader) return false;
    std::copy(in.begin() + 1, in.begin() + 1 + kNonceSize, nonce.begin());
    // A window of up to 64 bits, the next bit at the top; the unary part of each value is read
    // with one count of leading zeros. A run of 16 or more zeros (|x| above 2047) is refused.
    const std::uint8_t* p = in.data() + 1 + kNonceSize;
    const std::uint8_t* const end = in.data() + in.size();
    std::uint64_t acc = 0;
    int bits = 0;
    for (std::int16_t& x : s2) {
      if (end - p >= 8) {
        // Eight bytes at once, as many whole ones kept as fit; the part of the next byte that also
        // lands in the window is read again, to the same place, by the next refill.
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
        acc |= v >> bits;
        const int take = (63 - bits) >> 3;
        p += take;
        bits += 8 * take;
      } else {
        for (; bits <= 56 && p != end; bits += 8) acc |= std::uint64_t{*p++} << (56 - bits);
      }
      if (bits < 8) return false;
      const std::uint32_t b = static_cast<std::uint32_t>(acc >> 56);
      acc <<= 8;
      bits -= 8;
      const int zeros = std::countl_zero(acc);
      if (zeros > 15 || zeros >= bits) return false;
      acc <<= zeros + 1;
      bits -= zeros + 1;
      const std::uint32_t m = (b & 0x7F) + 128 * static_cast<std::uint32_t>(zeros);
      if ((b & 0x80) && m == 0) return false;  // minus zero
      x = static_cast<std::int16_t>((b & 0x80) ? -static_cast<std::int32_t>(m)
                                               : static_cast<std::int32_t>(m));
    }
    // Zero padding: the bits left in the window and the bytes after it.
    return acc == 0 && std::all_of(p, end, [](std::uint8_t v) { return v == 0; });
  });
}

}  // namespace fndsa::internal::codec
