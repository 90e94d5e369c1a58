#include "frames/voxel_merge.h"

#include <array>
#include <new>
#include <thread>

namespace depthcloud::tool {

namespace {

constexpr uint8_t kOld = 0xFF;  // a frame's cube some earlier frame occupied first
constexpr uint32_t kEmpty = UINT32_MAX;
constexpr unsigned kIndexBits = 26;
constexpr uint32_t kIndexMask = (uint32_t{1} << kIndexBits) - 1;
constexpr size_t kBatch = 4096;  // centroids handed to the writer at once

// A slot holds 6 bits of the hash above the shard's (a tag that spares most
// probes a look at the cube) and the cube's index in its shard.
uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 52) & 63; }
unsigned shard_of(uint64_t hash) { return static_cast<unsigned>(hash >> (64 - MergedCubes::kShardBits)); }

// Elements in blocks that never move, so that growing copies nothing and
// holds no second copy; a block's pages are touched only as it fills.
template <typename T>
class Blocks {
 public:
  static constexpr unsigned kBits = 12;
  T& operator[](size_t n) { return blocks_[n >> kBits][n & ((size_t{1} << kBits) - 1)]; }
  const T& operator[](size_t n) const { return blocks_[n >> kBits][n & ((size_t{1} << kBits) - 1)]; }
  // Room for n elements in all. Throws std::bad_alloc; what is there stays.
  void cover(size_t n) {
    while ((blocks_.size() << kBits) < n) {
      std::unique_ptr<T[]> block(new T[size_t{1} << kBits]);
      blocks_.push_back(std::move(block));
    }
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
};

struct Cube {
  uint64_t key;
  CubeSums sums;
};

}  // namespace

struct MergedCubes::Shard {
  std::mutex mutex;
  std::condition_variable turn;
  // The frame whose turn it is to set room aside, and to merge.
  std::atomic<size_t> reserve_next{0};
  std::atomic<size_t> merge_next{0};
  size_t size = 0;     // cubes held
  size_t pending = 0;  // cubes set aside by frames not merged yet
  // Open addressing, linear probing, load at most 3/4.
  std::vector<uint32_t> table;
  Blocks<Cube> cubes;
  Blocks<ColourSums> colours;
};

MergedCubes::MergedCubes(size_t frames, bool colour, uint32_t shard_limit)
    : colour_(colour),
      shard_limit_(shard_limit < kShardLimit ? shard_limit : kShardLimit),
      shards_(new Shard[kShards]),
      first_occupied_(frames) {}

MergedCubes::~MergedCubes() = default;

bool MergedCubes::reserve(Shard& s, size_t frame_cubes) {
  const size_t need = s.size + s.pending + frame_cubes;
  if (need > shard_limit_) return false;
  if (4 * need > 3 * s.table.size()) {
    size_t capacity = 64;
    while (3 * capacity < 4 * need) capacity *= 2;
    std::vector<uint32_t> table(capacity, kEmpty);
    const size_t mask = capacity - 1;
    for (size_t n = 0; n < s.size; ++n) {
      const uint64_t hash = mix_key(s.cubes[n].key);
      size_t slot = static_cast<size_t>(hash) & mask;
      while (table[slot] != kEmpty) slot = (slot + 1) & mask;
      table[slot] = (tag_of(hash) << kIndexBits) | static_cast<uint32_t>(n);
    }
    s.cubes.cover(need);
    if (colour_) s.colours.cover(need);
    s.table.swap(table);
  } else {
    s.cubes.cover(need);
    if (colour_) s.colours.cover(need);
  }
  s.pending += frame_cubes;
  return true;
}

void MergedCubes::add(Shard& s, unsigned shard, const FrameCubes& cubes, MergeScratch& scratch) {
  const size_t mask = s.table.size() - 1;
  const bool colour = colour_ && cubes.coloured();
  for (size_t k = scratch.start[shard]; k < scratch.start[shard + 1]; ++k) {
    const uint32_t n = scratch.order[k];
    const uint64_t hash = scratch.hashes[n];
    const uint64_t key = cubes.key(n);
    const uint32_t tag = tag_of(hash);
    size_t at = 0;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      const uint32_t entry = s.table[slot];
      if (entry == kEmpty) {
        // Room was set aside: no allocation here.
        at = s.size++;
        Cube& c = s.cubes[at];
        c.key = key;
        c.sums = CubeSums{{0, 0, 0}, 0};
        if (colour_) s.colours[at] = ColourSums{{0, 0, 0}, 0};
        s.table[slot] = (tag << kIndexBits) | static_cast<uint32_t>(at);
        scratch.fresh[n] = static_cast<uint8_t>(shard);
        break;
      }
      if ((entry >> kIndexBits) == tag && s.cubes[entry & kIndexMask].key == key) {
        at = entry & kIndexMask;
        scratch.fresh[n] = kOld;
        break;
      }
    }
    CubeSums& sum = s.cubes[at].sums;
    const CubeSums& o = cubes.sums(n);
    for (int a = 0; a < 3; ++a) sum.sum[a] += o.sum[a];
    sum.count += o.count;
    if (colour) {
      ColourSums& c = s.colours[at];
      const ColourSums& oc = cubes.colour(n);
      for (int a = 0; a < 3; ++a) c.sum[a] += oc.sum[a];
      c.count += oc.count;
    }
  }
}

template <typename Step>
void MergedCubes::take_turns(size_t frame, bool reserving, Step step) {
  // Frames start at different shards and take whichever shard is ready, so
  // that a frame seldom waits behind the one before it.
  const unsigned first = static_cast<unsigned>((frame * 23) % kShards);
  uint64_t remaining = ~uint64_t{0} >> (64 - kShards);
  while (remaining != 0) {
    unsigned wait_for = kShards;
    for (unsigned k = 0; k < kShards; ++k) {
      const unsigned i = (first + k) % kShards;
      if (((remaining >> i) & 1) == 0) continue;
      Shard& s = shards_[i];
      std::atomic<size_t>& next = reserving ? s.reserve_next : s.merge_next;
      if (next.load(std::memory_order_acquire) != frame) {
        if (wait_for == kShards) wait_for = i;
        continue;
      }
      {
        const std::lock_guard<std::mutex> lock(s.mutex);
        step(i, s);
        next.store(frame + 1, std::memory_order_release);
      }
      s.turn.notify_all();
      remaining &= ~(uint64_t{1} << i);
    }
    if (remaining != 0 && wait_for != kShards) {
      Shard& s = shards_[wait_for];
      std::atomic<size_t>& next = reserving ? s.reserve_next : s.merge_next;
      // A shard's turn lasts microseconds: yield a while before sleeping,
      // which costs a wake-up far longer than the turn.
      for (int spin = 0; spin < 200 && next.load(std::memory_order_acquire) != frame; ++spin) {
        std::this_thread::yield();
      }
      std::unique_lock<std::mutex> lock(s.mutex);
      s.turn.wait(lock, [&] { return next.load(std::memory_order_acquire) == frame; });
    }
  }
}

MergedCubes::Outcome MergedCubes::merge(size_t frame, const FrameCubes* cubes, MergeScratch& scratch) {
  Outcome outcome = cubes != nullptr ? Outcome::merged : Outcome::left_out;
  std::vector<uint8_t>& occupied = first_occupied_[frame];
  if (cubes != nullptr) {
    try {
      // The frame's cubes sorted by shard (stably: each shard's run in the
      // frame's order), and room for its list of first occupations.
      const size_t n = cubes->size();
      scratch.hashes.resize(n);
      scratch.order.resize(n);
      scratch.fresh.resize(n);
      scratch.start.assign(kShards + 1, 0);
      for (size_t i = 0; i < n; ++i) {
        scratch.hashes[i] = mix_key(cubes->key(i));
        ++scratch.start[shard_of(scratch.hashes[i]) + 1];
      }
      for (size_t s = 0; s < kShards; ++s) scratch.start[s + 1] += scratch.start[s];
      std::array<uint32_t, kShards> cursor;
      for (size_t s = 0; s < kShards; ++s) cursor[s] = scratch.start[s];
      for (size_t i = 0; i < n; ++i) scratch.order[cursor[shard_of(scratch.hashes[i])]++] = static_cast<uint32_t>(i);
      occupied.reserve(n);
    } catch (const std::bad_alloc&) {
      outcome = Outcome::out_of_memory;
    }
  }
  // First room in every shard, then the sums: a frame that finds no room
  // somewhere has changed nothing anywhere.
  uint64_t reserved = 0;
  take_turns(frame, true, [&](unsigned i, Shard& s) {
    if (outcome != Outcome::merged) return;
    try {
      if (!reserve(s, scratch.start[i + 1] - scratch.start[i])) {
        outcome = Outcome::too_many_cubes;
        return;
      }
      reserved |= uint64_t{1} << i;
    } catch (const std::bad_alloc&) {
      outcome = Outcome::out_of_memory;
    }
  });
  take_turns(frame, false, [&](unsigned i, Shard& s) {
    if (((reserved >> i) & 1) == 0) return;
    s.pending -= scratch.start[i + 1] - scratch.start[i];
    if (outcome == Outcome::merged) add(s, i, *cubes, scratch);
  });
  if (outcome != Outcome::merged) return outcome;
  for (size_t i = 0; i < cubes->size(); ++i) {
    if (scratch.fresh[i] != kOld) occupied.push_back(scratch.fresh[i]);  // within the capacity reserved
  }
  if (occupied.capacity() > occupied.size() + occupied.size() / 8) {
    try {
      std::vector<uint8_t>(occupied).swap(occupied);
    } catch (const std::bad_alloc&) {
      // It keeps its spare room.
    }
  }
  return outcome;
}

uint64_t MergedCubes::size() const {
  uint64_t n = 0;
  for (size_t s = 0; s < kShards; ++s) n += shards_[s].size;
  return n;
}

void MergedCubes::centroids(const std::function<void(const float*, const uint8_t*, size_t)>& emit) const {
  std::vector<float> points(3 * kBatch);
  std::vector<uint8_t> rgb(3 * kBatch, 0);
  std::array<size_t, kShards> next{};
  size_t n = 0;
  for (const std::vector<uint8_t>& occupied : first_occupied_) {
    for (const uint8_t shard : occupied) {
      const Shard& s = shards_[shard];
      const size_t at = next[shard]++;
      const CubeSums& sum = s.cubes[at].sums;
      for (size_t a = 0; a < 3; ++a)
        points[3 * n + a] = static_cast<float>(sum.sum[a] / static_cast<double>(sum.count));
      if (colour_) {
        const ColourSums& c = s.colours[at];
        for (size_t a = 0; a < 3; ++a)
          rgb[3 * n + a] = c.count == 0 ? 0 : static_cast<uint8_t>((c.sum[a] + c.count / 2) / c.count);
      }
      if (++n == kBatch) {
        emit(points.data(), rgb.data(), n);
        n = 0;
      }
    }
  }
  if (n != 0) emit(points.data(), rgb.data(), n);
}

}  // namespace depthcloud::tool
