#include "io/zlib_strictness.h"

#include <cstring>
#include <new>

namespace depthcloud::tool {

namespace {

constexpr int kMaxBits = 15;

// Bits LSB first, as DEFLATE packs them, refilled eight bytes at a time
// while eight are left. Past the end it reads zeros, and overrun() tells
// that more bits were taken than the stream holds.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : begin_(data), next_(data), end_(data + size) {}

  // n <= 32.
  uint32_t peek(int n) {
    if (count_ <= 56) refill();
    return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
  }
  // At least 57 bits, for a literal or length with its extra bits and a
  // distance with its own (48 at most).
  uint64_t peek_all() {
    if (count_ <= 56) refill();
    return bits_;
  }
  // Only bits a peek has loaded.
  void drop(int n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t take(int n) {
    const uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // To the next byte boundary, then n whole bytes on.
  bool skip_bytes(size_t n) {
    if (overrun()) return false;
    // Whole bytes still buffered go back to the stream.
    const size_t at = static_cast<size_t>(next_ - begin_) - static_cast<size_t>(count_ / 8) + (phantom_bits_ / 8);
    const size_t size = static_cast<size_t>(end_ - begin_);
    if (at > size || size - at < n) return false;
    next_ = begin_ + at + n;
    bits_ = 0;
    count_ = 0;
    phantom_bits_ = 0;
    return true;
  }
  bool overrun() const { return count_ < phantom_bits_; }

 private:
  void refill() {
    if (end_ - next_ >= 8) {
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word |= uint64_t{next_[i]} << (8 * i);  // one load on little-endian hosts
      bits_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (next_ < end_) {
        bits_ |= uint64_t{*next_++} << count_;
      } else {
        phantom_bits_ += 8;
      }
      count_ += 8;
    }
  }

  const uint8_t* begin_;
  const uint8_t* next_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  int count_ = 0;
  int phantom_bits_ = 0;  // zero bits loaded past the end, still in bits_
};

enum class CodeKind { code_lengths, lengths, distances };

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A canonical Huffman code as a two-level table, as zlib and libdeflate
// decode: a primary table on the next kPrimaryBits bits, small enough to stay
// in the L1 cache, whose entries for longer codes point into a second level
// on the bits after them. Entry: symbol | bits << 16, where bits counts the
// code and the extra bits after it (their value matters to no check here),
// kSubtable | offset for a pointer, 0 where no code starts (an incomplete
// code).
constexpr int kPrimaryBits = 10;
constexpr uint32_t kSubtable = 0x80000000u;

struct Huffman {
  uint32_t table[(1 << kPrimaryBits) + (1 << kMaxBits)];
  int max_bits = 0;

  // zlib's inflate_table rules: no over-subscribed code; an incomplete one
  // only with no code at all, or (lengths and distances) a single code of
  // one bit.
  bool build(const uint8_t* lengths, int count, CodeKind kind, const uint8_t* extra_bits = nullptr, int first_extra = 0,
             int extra_count = 0) {
    int per_length[kMaxBits + 1] = {};
    for (int s = 0; s < count; ++s) ++per_length[lengths[s]];
    max_bits = 0;
    for (int len = kMaxBits; len >= 1; --len) {
      if (per_length[len] != 0) {
        max_bits = len;
        break;
      }
    }
    std::memset(table, 0, sizeof(uint32_t) << kPrimaryBits);
    if (max_bits == 0) return kind != CodeKind::code_lengths;  // no symbol: any use is invalid
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = left * 2 - per_length[len];
      if (left < 0) return false;
    }
    if (left > 0 && (kind == CodeKind::code_lengths || max_bits != 1)) return false;
    // Canonical codes: shorter first, then by symbol.
    uint32_t next[kMaxBits + 1] = {};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      next[len] = code;
      code = (code + static_cast<uint32_t>(per_length[len])) << 1;
    }
    const int sub_bits = max_bits > kPrimaryBits ? max_bits - kPrimaryBits : 0;
    uint32_t used = 1u << kPrimaryBits;
    for (int s = 0; s < count; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const uint32_t c = next[len]++;
      uint32_t reversed = 0;
      for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
      const int extra = s >= first_extra && s < first_extra + extra_count ? extra_bits[s - first_extra] : 0;
      const uint32_t entry = static_cast<uint32_t>(s) | static_cast<uint32_t>(len + extra) << 16;
      if (len <= kPrimaryBits) {
        for (uint32_t fill = reversed; fill < (1u << kPrimaryBits); fill += 1u << len) table[fill] = entry;
        continue;
      }
      const uint32_t prefix = reversed & ((1u << kPrimaryBits) - 1);
      if (table[prefix] == 0) {
        table[prefix] = kSubtable | used;
        std::memset(table + used, 0, sizeof(uint32_t) << sub_bits);
        used += 1u << sub_bits;
      }
      uint32_t* const sub = table + (table[prefix] & ~kSubtable);
      const int rest = len - kPrimaryBits;
      for (uint32_t fill = reversed >> kPrimaryBits; fill < (1u << sub_bits); fill += 1u << rest) sub[fill] = entry;
    }
    return true;
  }

  // The entry for the code at the front of `bits`.
  uint32_t entry_for(uint64_t bits) const {
    const uint32_t entry = table[bits & ((1u << kPrimaryBits) - 1)];
    if ((entry & kSubtable) == 0) return entry;
    const int sub_bits = max_bits - kPrimaryBits;
    return table[(entry & ~kSubtable) + ((bits >> kPrimaryBits) & ((1u << sub_bits) - 1))];
  }

  // The next symbol, its extra bits skipped too, or -1 where no code starts.
  // n <= 28 bits: a 15-bit code and 13 extra bits.
  int decode(BitReader& in) const {
    const uint32_t bits = in.peek(kMaxBits + 13);
    uint32_t entry = table[bits & ((1u << kPrimaryBits) - 1)];
    if (entry & kSubtable) {
      const int sub_bits = max_bits - kPrimaryBits;
      entry = table[(entry & ~kSubtable) + ((bits >> kPrimaryBits) & ((1u << sub_bits) - 1))];
    }
    if (entry == 0) return -1;
    in.drop(static_cast<int>(entry >> 16));
    return static_cast<int>(entry & 0xffffu);
  }
};

// Symbols up to the end of the block: every one must be a valid literal,
// length or distance code (286, 287, 30 and 31 are not). The distance is
// looked up after every symbol and its bits dropped only after a length: no
// branch on the kind of symbol, which no predictor guesses on noisy frames.
bool walk_symbols(BitReader& stream, const Huffman& lengths, const Huffman& distances) {
  // A copy the compiler can keep in registers, written back at the end.
  BitReader in = stream;
  for (;;) {
    const uint64_t bits = in.peek_all();
    const uint32_t symbol_entry = lengths.entry_for(bits);
    const int symbol_bits = static_cast<int>(symbol_entry >> 16);
    const uint32_t symbol = symbol_entry & 0xffffu;
    const uint32_t distance_entry = distances.entry_for(bits >> symbol_bits);
    const bool is_length = symbol > 256;
    const bool valid_symbol = symbol_entry != 0 && symbol <= 285;
    const bool valid_distance = distance_entry != 0 && (distance_entry & 0xffffu) <= 29;
    if (!valid_symbol || (is_length && !valid_distance) || symbol == 256) {
      if (!valid_symbol || is_length) {
        stream = in;
        return false;
      }
      in.drop(symbol_bits);  // the end of the block
      stream = in;
      return !in.overrun();
    }
    const int distance_bits = is_length ? static_cast<int>(distance_entry >> 16) : 0;
    in.drop(symbol_bits + distance_bits);
    if (in.overrun()) {
      stream = in;
      return false;
    }
  }
}

struct Codes {
  Huffman lengths;
  Huffman distances;
  Huffman code_lengths;
};

bool read_dynamic_header(BitReader& in, Codes& codes) {
  const int nlen = static_cast<int>(in.take(5)) + 257;
  const int ndist = static_cast<int>(in.take(5)) + 1;
  const int ncode = static_cast<int>(in.take(4)) + 4;
  if (nlen > 286 || ndist > 30) return false;
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint8_t code_length_lengths[19] = {};
  for (int i = 0; i < ncode; ++i) code_length_lengths[kOrder[i]] = static_cast<uint8_t>(in.take(3));
  if (!codes.code_lengths.build(code_length_lengths, 19, CodeKind::code_lengths)) return false;
  uint8_t lengths[286 + 30] = {};
  for (int have = 0; have < nlen + ndist;) {
    const int symbol = codes.code_lengths.decode(in);
    if (symbol < 0 || in.overrun()) return false;
    if (symbol < 16) {
      lengths[have++] = static_cast<uint8_t>(symbol);
      continue;
    }
    int repeat = 0;
    uint8_t value = 0;
    if (symbol == 16) {
      if (have == 0) return false;
      value = lengths[have - 1];
      repeat = 3 + static_cast<int>(in.take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(in.take(3));
    } else {
      repeat = 11 + static_cast<int>(in.take(7));
    }
    if (have + repeat > nlen + ndist) return false;
    while (repeat-- > 0) lengths[have++] = value;
  }
  if (lengths[256] == 0) return false;
  return codes.lengths.build(lengths, nlen, CodeKind::lengths, kLengthExtra, 257, 29) &&
         codes.distances.build(lengths + nlen, ndist, CodeKind::distances, kDistanceExtra, 0, 30);
}

}  // namespace

bool zlib_would_accept(const uint8_t* stream, size_t size) {
  if (stream == nullptr || size < 2) return false;
  BitReader in(stream + 2, size - 2);
  // 192 KiB of tables, rebuilt for each block: on the heap.
  Codes* const codes = new (std::nothrow) Codes;
  if (codes == nullptr) return false;
  bool ok = true;
  for (bool last = false; ok && !last;) {
    last = in.take(1) != 0;
    const uint32_t type = in.take(2);
    if (type == 0) {
      ok = in.skip_bytes(0);  // to the byte boundary
      const uint32_t length = in.take(16);
      const uint32_t inverse = in.take(16);
      ok = ok && (length ^ 0xffffu) == inverse && !in.overrun() && in.skip_bytes(length);
    } else if (type == 1) {
      // The fixed codes as zlib builds them: 288 length and 32 distance
      // symbols, of which 286, 287, 30 and 31 decode but are refused.
      uint8_t lengths[288];
      for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      uint8_t distances[32];
      std::memset(distances, 5, sizeof distances);
      ok = codes->lengths.build(lengths, 288, CodeKind::lengths, kLengthExtra, 257, 29) &&
           codes->distances.build(distances, 32, CodeKind::distances, kDistanceExtra, 0, 30) &&
           walk_symbols(in, codes->lengths, codes->distances);
    } else if (type == 2) {
      ok = read_dynamic_header(in, *codes) && walk_symbols(in, codes->lengths, codes->distances);
    } else {
      ok = false;
    }
    if (in.overrun()) ok = false;
  }
  delete codes;
  return ok;
}

}  // namespace depthcloud::tool
