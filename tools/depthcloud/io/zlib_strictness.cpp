#include "io/zlib_strictness.h"

#include <algorithm>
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
  // Refilled without a test of count_, which no predictor guesses: while
  // eight bytes are left the load is the same whether or not bits are needed.
  uint64_t peek_all() {
    if (end_ - next_ >= 8) {
      refill_word();
    } else if (count_ <= 56) {
      refill();
    }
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
  // The bits of the whole bytes that fit, count_ to at least 56. Bits above
  // count_ may already hold the same stream bytes, so or-ing them is safe.
  void refill_word() {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= uint64_t{next_[i]} << (8 * i);  // one load on little-endian hosts
    bits_ |= word << count_;
    next_ += (63 - count_) >> 3;
    count_ |= 56;
  }
  void refill() {
    if (end_ - next_ >= 8) {
      refill_word();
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
// on the bits after them. Entry: the bits to drop in the low byte (the code
// and the extra bits after it, whose value matters to no check here), flags,
// and the symbol (or a second level's offset) in the high half. Where no code
// starts (an incomplete code) and for the symbols zlib refuses, the entry
// carries kInvalid, so that the walk tests one flag and a block of complete
// codes never takes that branch.
constexpr int kPrimaryBits = 11;
constexpr uint32_t kInvalid = 1u << 8;
constexpr uint32_t kEndOfBlock = 1u << 9;
constexpr uint32_t kLength = 1u << 10;
constexpr uint32_t kSubtable = 1u << 11;

struct Huffman {
  uint32_t table[(1 << kPrimaryBits) + (1 << kMaxBits)];

  // zlib's inflate_table rules: no over-subscribed code; an incomplete one
  // only with no code at all, or (lengths and distances) a single code of
  // one bit. Symbols from `first_invalid` on decode but are refused.
  bool build(const uint8_t* lengths, int count, CodeKind kind, int first_invalid = 1 << 16) {
    int per_length[kMaxBits + 1] = {};
    for (int s = 0; s < count; ++s) ++per_length[lengths[s]];
    int max_bits = 0;
    for (int len = kMaxBits; len >= 1; --len) {
      if (per_length[len] != 0) {
        max_bits = len;
        break;
      }
    }
    std::fill(table, table + (1 << kPrimaryBits), kInvalid);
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
      const uint32_t entry = entry_for_symbol(s, len, kind, first_invalid);
      if (len <= kPrimaryBits) {
        for (uint32_t fill = reversed; fill < (1u << kPrimaryBits); fill += 1u << len) table[fill] = entry;
        continue;
      }
      // A second level's entries drop the whole code: the walk shifts by
      // them from the code's first bit.
      const uint32_t prefix = reversed & ((1u << kPrimaryBits) - 1);
      if ((table[prefix] & kSubtable) == 0) {
        table[prefix] = kSubtable | used << 16 | static_cast<uint32_t>(sub_bits);
        std::fill(table + used, table + used + (1u << sub_bits), kInvalid);
        used += 1u << sub_bits;
      }
      uint32_t* const sub = table + (table[prefix] >> 16);
      const int rest = len - kPrimaryBits;
      for (uint32_t fill = reversed >> kPrimaryBits; fill < (1u << sub_bits); fill += 1u << rest) sub[fill] = entry;
    }
    return true;
  }

  static uint32_t entry_for_symbol(int s, int len, CodeKind kind, int first_invalid) {
    if (s >= first_invalid) return kInvalid;
    int extra = 0;
    uint32_t flags = 0;
    if (kind == CodeKind::lengths && s == 256) flags = kEndOfBlock;
    if (kind == CodeKind::lengths && s > 256) {
      extra = kLengthExtra[s - 257];
      flags = kLength;
    }
    if (kind == CodeKind::distances) extra = kDistanceExtra[s];
    return static_cast<uint32_t>(s) << 16 | flags | static_cast<uint32_t>(len + extra);
  }

  // The entry for the code at the front of `bits`.
  uint32_t entry_for(uint64_t bits) const {
    const uint32_t entry = table[bits & ((1u << kPrimaryBits) - 1)];
    if ((entry & kSubtable) == 0) return entry;
    const uint32_t mask = (1u << (entry & 0xffu)) - 1;
    return table[(entry >> 16) + ((bits >> kPrimaryBits) & mask)];
  }

  // The next code-length symbol, or -1 where no code starts.
  int decode(BitReader& in) const {
    const uint32_t entry = entry_for(in.peek(kMaxBits));
    if (entry & kInvalid) return -1;
    in.drop(static_cast<int>(entry & 0xffu));
    return static_cast<int>(entry >> 16);
  }
};

// Symbols up to the end of the block: every one must be a valid literal,
// length or distance code (286, 287, 30 and 31 are not, nor the unused half
// of a one-bit code). A length's distance is looked up only after a length:
// the distance lookup stays off the literals' chain of dependent loads.
bool walk_symbols(BitReader& stream, const Huffman& lengths, const Huffman& distances) {
  // A copy the compiler can keep in registers, written back at the end.
  BitReader in = stream;
  bool ok = false;
  for (;;) {
    const uint64_t bits = in.peek_all();
    const uint32_t symbol = lengths.entry_for(bits);
    if (symbol & (kInvalid | kEndOfBlock)) {
      if (symbol & kEndOfBlock) {
        in.drop(static_cast<int>(symbol & 0xffu));
        ok = !in.overrun();
      }
      break;
    }
    int drop = static_cast<int>(symbol & 0xffu);
    if (symbol & kLength) {
      const uint32_t distance = distances.entry_for(bits >> drop);
      if (distance & kInvalid) break;
      drop += static_cast<int>(distance & 0xffu);
    }
    in.drop(drop);
    if (in.overrun()) break;
  }
  stream = in;
  return ok;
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
  return codes.lengths.build(lengths, nlen, CodeKind::lengths) &&
         codes.distances.build(lengths + nlen, ndist, CodeKind::distances);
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
      ok = codes->lengths.build(lengths, 288, CodeKind::lengths, 286) &&
           codes->distances.build(distances, 32, CodeKind::distances, 30) &&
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
