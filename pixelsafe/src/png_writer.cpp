// The PNG writer: every row "up"-filtered, then deflated by a coder that looks for repeats only
// one to four rows back, and at an earlier row that the filtered row repeats whole. The wallet
// image is made of vertical gradients, so its up-filtered rows mostly repeat a row a few rows
// above; checking those few places finds nearly every match a general deflater finds, at a
// fraction of its cost, and the file comes out smaller. A gradient's steps run the same forwards
// and backwards, so the second half of each gap repeats the first half's rows in mirror order:
// whole rows taken as long matches are also what an inflater copies fastest.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "pixelsafe/src/png_codec.hpp"

namespace pixelsafe::png_codec {

namespace {

constexpr int kLiteralCodes = 286;
constexpr int kDistanceCodes = 30;
constexpr int kLengthCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kRowsBack = 4;

// Match lengths 3..258 and distances 1..32768 as deflate codes: base values and extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra{0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                      4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                      9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, kLengthCodes> kLengthOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int length_code_of(std::size_t length) {
  int code = 0;
  while (code + 1 < 29 && kLengthBase[code + 1] <= length) ++code;
  return code;
}
// The code of every match length, looked up once per match.
constexpr auto kLengthCode = [] {
  std::array<std::uint8_t, kMaxMatch + 1> table{};
  for (std::size_t l = kMinMatch; l <= kMaxMatch; ++l) {
    table[l] = static_cast<std::uint8_t>(length_code_of(l));
  }
  return table;
}();
constexpr int distance_code(std::size_t distance) {
  int code = 0;
  while (code + 1 < 30 && kDistanceBase[code + 1] <= distance) ++code;
  return code;
}
// The code of every distance: distances to 256 one by one, longer ones in steps of 128, where
// no code boundary falls inside a step.
constexpr auto kDistanceCode = [] {
  std::array<std::uint8_t, 512> table{};
  for (std::size_t d = 1; d <= 256; ++d) table[d - 1] = static_cast<std::uint8_t>(distance_code(d));
  for (std::size_t step = 2; step < 256; ++step) {
    table[256 + step] = static_cast<std::uint8_t>(distance_code(step * 128 + 1));
  }
  return table;
}();
constexpr std::size_t distance_code_of(std::size_t distance) {
  return distance <= 256 ? kDistanceCode[distance - 1] : kDistanceCode[256 + ((distance - 1) >> 7)];
}
static_assert([] {
  for (std::size_t d = 1; d <= kWindow; ++d) {
    if (distance_code_of(d) != static_cast<std::size_t>(distance_code(d))) return false;
  }
  return true;
}());

// Code lengths of a Huffman code for the counts, none above limit; at least two symbols get a
// code, since an inflater takes a one-symbol code only for distances.
std::vector<std::uint8_t> code_lengths(std::vector<std::uint32_t> counts, int limit) {
  std::size_t used = 0;
  for (auto c : counts) used += c != 0;
  for (std::size_t s = 0; used < 2 && s < counts.size(); ++s) {
    if (counts[s] == 0) counts[s] = 1, ++used;
  }
  std::vector<std::uint8_t> lengths(counts.size());
  for (;;) {
    // Two-queue Huffman build over the sorted leaves; parent links give each leaf's depth.
    std::vector<std::pair<std::uint64_t, int>> leaves;
    for (std::size_t s = 0; s < counts.size(); ++s) {
      if (counts[s] != 0) leaves.emplace_back(counts[s], static_cast<int>(s));
    }
    std::sort(leaves.begin(), leaves.end());
    const std::size_t n = leaves.size();
    std::vector<std::uint64_t> weight(2 * n);
    std::vector<std::size_t> parent(2 * n);
    for (std::size_t i = 0; i < n; ++i) weight[i] = leaves[i].first;
    std::size_t next_leaf = 0, next_node = n, made = n;
    auto take = [&] {
      if (next_leaf < n && (next_node == made || weight[next_leaf] <= weight[next_node]))
        return next_leaf++;
      return next_node++;
    };
    while (made < 2 * n - 1) {
      const std::size_t a = take(), b = take();
      weight[made] = weight[a] + weight[b];
      parent[a] = parent[b] = made++;
    }
    std::vector<int> depth(2 * n);
    int deepest = 0;
    for (std::size_t i = 2 * n - 1; i-- > 0;) {
      depth[i] = i == 2 * n - 2 ? 0 : depth[parent[i]] + 1;
      if (i < n) deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= limit) {
      for (std::size_t i = 0; i < n; ++i) {
        lengths[static_cast<std::size_t>(leaves[i].second)] = static_cast<std::uint8_t>(depth[i]);
      }
      return lengths;
    }
    // Too deep: flatten the counts and build again.
    for (auto& c : counts) {
      if (c != 0) c = (c + 1) / 2;
    }
  }
}

// Canonical codes for the lengths, bit-reversed, as deflate sends the first bit lowest.
std::vector<std::uint16_t> codes_for(const std::vector<std::uint8_t>& lengths) {
  std::array<std::uint16_t, 16> per_length{};
  for (auto l : lengths) ++per_length[l];
  per_length[0] = 0;
  std::array<std::uint16_t, 16> next{};
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + per_length[bits - 1]) << 1;
    next[bits] = static_cast<std::uint16_t>(code);
  }
  std::vector<std::uint16_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const int l = lengths[s];
    if (l == 0) continue;
    unsigned code = next[l]++, reversed = 0;
    for (int b = 0; b < l; ++b) reversed |= ((code >> b) & 1u) << (l - 1 - b);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

// Writes bits lowest first into a buffer sized beforehand, with eight spare bytes at its end so
// every flush is one eight-byte store.
class BitWriter {
 public:
  // Starts after the first used bits of out[0] (a block ending mid-byte).
  BitWriter(std::uint8_t* out, int used)
      : out_(out), buffer_(used != 0 ? out[0] & ((1u << used) - 1) : 0), filled_(used) {}
  void put(std::uint32_t value, int bits) {
    buffer_ |= std::uint64_t{value} << filled_;
    filled_ += bits;
    if (filled_ >= 32) {
      std::memcpy(out_, &buffer_, 8);  // little-endian, as the stream's bit order wants
      out_ += 4;
      buffer_ >>= 32;
      filled_ -= 32;
    }
  }
  // The end of the written bytes; used gets the bits taken of the last one.
  std::uint8_t* finish(int& used) {
    std::memcpy(out_, &buffer_, 8);
    used = filled_ % 8;
    return out_ + (filled_ + 7) / 8;
  }

 private:
  std::uint8_t* out_;
  std::uint64_t buffer_ = 0;
  int filled_ = 0;
};

// One symbol of the parsed stream: a literal byte, or a match of length and distance.
struct Symbol {
  std::uint16_t length;  // 0 for a literal
  std::uint16_t value;   // the literal, or the distance
};

// Bit i, for i from `from` on, tells whether byte i equals the byte distance before it (unset for
// i < distance); built eight bytes at a time without branches, so the parse finds each match by
// counting bits.
void equal_bits(const std::uint8_t* data, std::size_t from, std::size_t size, std::size_t distance,
                std::vector<std::uint64_t>& words) {
  words.assign(size / 64 + 2, 0);
  auto* marks = reinterpret_cast<std::uint8_t*>(words.data());
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
  std::size_t i = std::max(from, distance);
  for (; i < size && i % 8 != 0; ++i) {
    if (data[i] == data[i - distance]) marks[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  for (; i + 8 <= size; i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, data + i, 8);
    std::memcpy(&b, data + i - distance, 8);
    const std::uint64_t x = a ^ b;
    // The high bit of each byte that is zero in x, then those eight bits gathered into one byte.
    const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    marks[i / 8] = static_cast<std::uint8_t>(((zero >> 7) * 0x0102040810204080u) >> 56);
  }
  for (; i < size; ++i) {
    if (data[i] == data[i - distance]) marks[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
}

// Length of the run of set bits from bit at, at most limit.
std::size_t run_length(const std::vector<std::uint64_t>& words, std::size_t at, std::size_t limit) {
  std::size_t w = at / 64;
  const unsigned shift = at % 64;
  std::uint64_t clear = ~words[w] >> shift;
  std::size_t n = 0;
  if (clear == 0) {
    n = 64 - shift;
    while (n < limit && (clear = ~words[++w]) == 0) n += 64;
    if (n < limit) n += static_cast<std::size_t>(__builtin_ctzll(clear));
  } else {
    n = static_cast<std::size_t>(__builtin_ctzll(clear));
  }
  return std::min(n, limit);
}

// Deflates the up-filtered rows of an image in blocks of some rows each, so the working memory
// stays a few rows whatever the image's size: fresh pages cost more than the coding itself.
class RowDeflater {
 public:
  RowDeflater(std::uint32_t width, std::uint32_t height, RowSource& rows, base::Bytes& out)
      : height_(height),
        rows_(rows),
        out_(out),
        row_bytes_(std::size_t{width} * 4),
        stride_(row_bytes_ + 1) {
    while (rows_back_ < kRowsBack && stride_ * (rows_back_ + 1) <= kWindow) {
      distances_[rows_back_] = stride_ * (rows_back_ + 1);
      ++rows_back_;
    }
    rows_in_reach_ = kWindow / stride_;
    block_rows_ = std::max<std::size_t>(1, kBlockBytes / stride_);
    window_.resize((rows_in_reach_ + block_rows_) * stride_);
    row_hashes_.resize(rows_in_reach_ + block_rows_);
    twins_.resize(rows_in_reach_ + block_rows_);
    symbols_.reserve(std::min(block_rows_ * stride_, kBlockBytes));
  }

  void run() {
    out_.push_back(0x78);  // deflate, 32 KiB window
    out_.push_back(0x01);  // no dictionary, fastest level; the header checks by 31
    std::uint32_t adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
    std::size_t history = 0;  // rows kept before the block, for matches
    for (std::uint32_t y = 0; y < height_;) {
      const std::size_t rows = std::min<std::size_t>(block_rows_, height_ - y);
      if (history > 0) {
        const std::size_t keep = std::min(history, rows_in_reach_);
        const std::size_t drop = history - keep;
        std::memmove(window_.data(), window_.data() + drop * stride_, keep * stride_);
        std::copy(row_hashes_.begin() + static_cast<std::ptrdiff_t>(drop),
                  row_hashes_.begin() + static_cast<std::ptrdiff_t>(history), row_hashes_.begin());
        history = keep;
      }
      std::uint8_t* block = window_.data() + history * stride_;
      for (std::size_t r = 0; r < rows; ++r) {
        filter_row(y + static_cast<std::uint32_t>(r), block + r * stride_);
        find_twin(history + r);
      }
      adler = static_cast<std::uint32_t>(adler32(adler, block, static_cast<uInt>(rows * stride_)));
      y += static_cast<std::uint32_t>(rows);
      parse(history * stride_, (history + rows) * stride_);
      emit(y == height_);
      history += rows;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
      out_.push_back(static_cast<std::uint8_t>(adler >> shift));
    }
  }

 private:
  static constexpr std::size_t kBlockBytes = 65536;

  // Rows come in order, each once.
  void filter_row(std::uint32_t y, std::uint8_t* row) {
    const std::uint8_t* now = rows_.row(y);
    const std::uint8_t* above = std::exchange(above_, now);
    row[0] = 2;  // up
    if (y == 0) {
      std::memcpy(row + 1, now, row_bytes_);
      return;
    }
    // Bytewise differences eight at a time: the high bits are taken apart so no borrow crosses
    // a byte.
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= row_bytes_; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, now + i, 8);
      std::memcpy(&b, above + i, 8);
      const std::uint64_t d = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
      std::memcpy(row + 1 + i, &d, 8);
    }
    for (; i < row_bytes_; ++i) row[1 + i] = static_cast<std::uint8_t>(now[i] - above[i]);
  }

  // Notes the nearest earlier row within reach that window row w repeats whole, beyond the rows
  // that every position is compared with anyway.
  void find_twin(std::size_t w) {
    const std::uint8_t* row = window_.data() + w * stride_;
    std::uint64_t hash = 0;
    std::size_t i = 0;
    for (; i + 8 <= stride_; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, row + i, 8);
      hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    }
    for (; i < stride_; ++i) hash = (hash ^ row[i]) * 0x100000001B3u;
    row_hashes_[w] = hash;
    twins_[w] = 0;
    for (std::size_t back = rows_back_ + 1; back <= std::min(w, rows_in_reach_); ++back) {
      if (row_hashes_[w - back] == hash && std::memcmp(row, row - back * stride_, stride_) == 0) {
        twins_[w] = back * stride_;
        return;
      }
    }
  }

  // Length of the run from at that repeats the bytes distance before it, at most limit.
  static std::size_t common_length(const std::uint8_t* bytes, std::size_t at, std::size_t distance,
                                   std::size_t limit) {
    std::size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, bytes + at + n, 8);
      std::memcpy(&b, bytes + at + n - distance, 8);
      if (a != b) return n + static_cast<std::size_t>(__builtin_ctzll(a ^ b)) / 8;
    }
    while (n < limit && bytes[at + n] == bytes[at + n - distance]) ++n;
    return n;
  }

  // Greedy matches over window bytes [begin, end), the bytes before begin being history.
  void parse(std::size_t begin, std::size_t end) {
    symbols_.clear();
    literal_counts_.fill(0);
    distance_counts_.fill(0);
    const std::uint8_t* bytes = window_.data();
    for (std::size_t k = 0; k < rows_back_; ++k)
      equal_bits(bytes, begin, end, distances_[k], equal_[k]);
    for (std::size_t at = begin; at < end;) {
      const std::size_t limit = std::min(kMaxMatch, end - at);
      std::size_t best = 0, best_distance = 0;
      for (std::size_t k = 0; k < rows_back_; ++k) {
        const std::size_t n = run_length(equal_[k], at, limit);
        best_distance = n > best ? distances_[k] : best_distance;
        best = n > best ? n : best;
      }
      if (const std::size_t twin = twins_[at / stride_]; twin != 0 && best < limit) {
        const std::size_t n = common_length(bytes, at, twin, limit);
        best_distance = n > best ? twin : best_distance;
        best = n > best ? n : best;
      }
      if (best >= kMinMatch) {
        symbols_.push_back(
            {static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(best_distance)});
        ++literal_counts_[257 + std::size_t{kLengthCode[best]}];
        ++distance_counts_[distance_code_of(best_distance)];
        at += best;
      } else {
        symbols_.push_back({0, bytes[at]});
        ++literal_counts_[bytes[at]];
        ++at;
      }
    }
    literal_counts_[kEndOfBlock] = 1;
  }

  // One dynamic-Huffman block of the parsed symbols.
  void emit(bool last) {
    const auto literal_lengths = code_lengths({literal_counts_.begin(), literal_counts_.end()}, 15);
    const auto distance_lengths =
        code_lengths({distance_counts_.begin(), distance_counts_.end()}, 15);
    const auto literal_codes = codes_for(literal_lengths);
    const auto distance_codes_of = codes_for(distance_lengths);

    // The code lengths of both codes are sent plainly, one symbol each (no run codes).
    std::vector<std::uint8_t> all_lengths(literal_lengths);
    all_lengths.insert(all_lengths.end(), distance_lengths.begin(), distance_lengths.end());
    std::vector<std::uint32_t> length_counts(kLengthCodes);
    for (auto l : all_lengths) ++length_counts[l];
    const auto length_lengths = code_lengths(length_counts, 7);
    const auto length_codes = codes_for(length_lengths);
    int sent_lengths = kLengthCodes;
    while (sent_lengths > 4 && length_lengths[kLengthOrder[sent_lengths - 1]] == 0) --sent_lengths;

    // The block's exact size in bits, so the output grows once per block.
    std::uint64_t total_bits =
        3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(sent_lengths) + pending_bits_;
    for (auto l : all_lengths) total_bits += length_lengths[l];
    for (std::size_t s = 0; s < kLiteralCodes; ++s) {
      const int extra = s > kEndOfBlock ? kLengthExtra[s - 257] : 0;
      total_bits +=
          std::uint64_t{literal_counts_[s]} * static_cast<unsigned>(literal_lengths[s] + extra);
    }
    for (std::size_t s = 0; s < kDistanceCodes; ++s) {
      total_bits += std::uint64_t{distance_counts_[s]} *
                    static_cast<unsigned>(distance_lengths[s] + kDistanceExtra[s]);
    }
    // The bits of the last byte that the previous block left unfilled are taken up again.
    const std::size_t start = out_.size() - (pending_bits_ != 0 ? 1 : 0);
    out_.resize(start + static_cast<std::size_t>((total_bits + 7) / 8) + 8);
    BitWriter bits(out_.data() + start, pending_bits_);
    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2);  // dynamic codes
    bits.put(kLiteralCodes - 257, 5);
    bits.put(kDistanceCodes - 1, 5);
    bits.put(static_cast<std::uint32_t>(sent_lengths - 4), 4);
    for (int i = 0; i < sent_lengths; ++i) bits.put(length_lengths[kLengthOrder[i]], 3);
    for (auto l : all_lengths) bits.put(length_codes[l], length_lengths[l]);
    for (const Symbol& s : symbols_) {
      if (s.length == 0) {
        bits.put(literal_codes[s.value], literal_lengths[s.value]);
        continue;
      }
      const std::size_t lc = kLengthCode[s.length];
      bits.put(literal_codes[257 + lc], literal_lengths[257 + lc]);
      bits.put(s.length - kLengthBase[lc], kLengthExtra[lc]);
      const std::size_t dc = distance_code_of(s.value);
      bits.put(distance_codes_of[dc], distance_lengths[dc]);
      bits.put(static_cast<std::uint32_t>(s.value - kDistanceBase[dc]), kDistanceExtra[dc]);
    }
    bits.put(literal_codes[kEndOfBlock], literal_lengths[kEndOfBlock]);
    out_.resize(static_cast<std::size_t>(bits.finish(pending_bits_) - out_.data()));
  }

  const std::uint32_t height_;
  RowSource& rows_;
  const std::uint8_t* above_ = nullptr;
  base::Bytes& out_;
  const std::size_t row_bytes_;
  const std::size_t stride_;
  std::size_t rows_back_ = 0;
  std::size_t block_rows_ = 1;
  std::size_t rows_in_reach_ = 0;  // rows a match may reach back over
  std::array<std::size_t, kRowsBack> distances_{};
  base::Bytes window_;
  std::vector<std::uint64_t> row_hashes_;  // of each window row
  std::vector<std::size_t> twins_;         // each window row's whole-row repeat distance, or 0
  std::array<std::vector<std::uint64_t>, kRowsBack> equal_;
  std::vector<Symbol> symbols_;
  std::array<std::uint32_t, kLiteralCodes> literal_counts_{};
  std::array<std::uint32_t, kDistanceCodes> distance_counts_{};
  int pending_bits_ = 0;  // bits used of the output's last byte, between blocks
};

void put32(base::Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(base::Bytes& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

}  // namespace

std::expected<base::Bytes, std::string> encode(std::uint32_t width, std::uint32_t height,
                                               RowSource& rows) {
  // The format's own limit on each side; a chunk's length field caps the image data.
  constexpr std::uint32_t kMaxSide = 0x7fffffff;
  if (width == 0 || height == 0) return std::unexpected(std::string("image has no pixels"));
  if (width > kMaxSide / 4 || height > kMaxSide) {
    return std::unexpected(std::string("image too large"));
  }
  const std::size_t stride = std::size_t{width} * 4 + 1;
  if (stride * height > std::numeric_limits<std::uint32_t>::max() / 2) {
    return std::unexpected(std::string("image too large"));
  }
  try {
    base::Bytes out;
    // Up-filtered gradients deflate to about a third.
    out.reserve(stride * height / 3 + 1024);
    static constexpr std::uint8_t kSignature[8]{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);
    std::uint8_t header[13];
    for (int i = 0; i < 4; ++i) {
      header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
      header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = 8;   // bits per sample
    header[9] = 6;   // RGBA
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering
    header[12] = 0;  // not interlaced
    chunk(out, "IHDR", header, sizeof header);
    // One image data chunk, its length and check filled in once the stream is written.
    const std::size_t idat = out.size();
    put32(out, 0);
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    RowDeflater(width, height, rows, out).run();
    const std::size_t length = out.size() - idat - 8;
    for (int i = 0; i < 4; ++i)
      out[idat + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, out.data() + idat + 4, static_cast<uInt>(length + 4))));
    chunk(out, "IEND", nullptr, 0);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

std::expected<base::Bytes, std::string> encode(const RgbaImage& image) {
  struct ImageRows final : RowSource {
    const RgbaImage& image;
    explicit ImageRows(const RgbaImage& i) : image(i) {}
    const std::uint8_t* row(std::uint32_t y) override { return image.pixel(0, y); }
  } rows(image);
  return encode(image.width, image.height, rows);
}

}  // namespace pixelsafe::png_codec
