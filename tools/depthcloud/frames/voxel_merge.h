// The frames' cubes added up in frame order, with the same bits and the same
// order of cubes for any number of threads, without one frame's merge
// waiting for the whole of the one before: the cubes are split by their key's
// hash over shards, each with its own table and its own turn, and each shard
// takes the frames in order while the threads merge side by side.
#ifndef DEPTHCLOUD_TOOL_VOXEL_MERGE_H
#define DEPTHCLOUD_TOOL_VOXEL_MERGE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "frames/voxel_grid.h"

namespace depthcloud::tool {

// A thread's working space for merging its frames, reused frame after frame.
struct MergeScratch {
  std::vector<uint64_t> hashes;  // per frame cube, mix_key of its key
  std::vector<uint32_t> order;   // the frame's cubes, shard by shard, each in the frame's order
  std::vector<uint32_t> start;   // where each shard's run of `order` starts
  std::vector<uint8_t> fresh;    // per frame cube: its shard when new to the grid, else 0xFF
};

class MergedCubes {
 public:
  static constexpr unsigned kShardBits = 6;
  static constexpr size_t kShards = size_t{1} << kShardBits;
  // Cubes a shard holds at most (26 bits of a table slot): about 4.29e9 in all.
  static constexpr uint32_t kShardLimit = (uint32_t{1} << 26) - 1;

  enum class Outcome { merged, left_out, out_of_memory, too_many_cubes };

  // For frames 0 .. frames - 1, with colour sums when `colour`;
  // `shard_limit` below kShardLimit for tests. Throws std::bad_alloc.
  MergedCubes(size_t frames, bool colour, uint32_t shard_limit = kShardLimit);
  ~MergedCubes();
  MergedCubes(const MergedCubes&) = delete;
  MergedCubes& operator=(const MergedCubes&) = delete;

  // Frame `frame`'s turn in every shard, from any thread: its cubes added
  // (null: none, the frame left out). Every frame must take its turn exactly
  // once; a frame waits, shard by shard, for the frames before it. A frame is
  // merged whole or, short of memory or past the shards' limit, not at all.
  // Never throws.
  Outcome merge(size_t frame, const FrameCubes* cubes, MergeScratch& scratch);

  // After every frame's turn.
  uint64_t size() const;
  // Calls emit(points, rgb, n) with the centroids (sums / count, rounded to
  // float) and mean colours (rounded half up; 0, 0, 0 without a coloured
  // point, and always without colour sums) of the cubes, a batch at a time,
  // in the order the frames first occupied them. Throws std::bad_alloc.
  void centroids(const std::function<void(const float*, const uint8_t*, size_t)>& emit) const;

 private:
  struct Shard;

  // Sets room aside in shard s for the frame's cubes; false (nothing changed)
  // when there is none. Throws std::bad_alloc with the shard as it was.
  bool reserve(Shard& s, size_t frame_cubes);
  void add(Shard& s, unsigned shard, const FrameCubes& cubes, MergeScratch& scratch);
  // Shard by shard, each when `frame` is next in it: step(shard index, shard).
  template <typename Step>
  void take_turns(size_t frame, bool reserving, Step step);

  bool colour_;
  uint32_t shard_limit_;
  std::unique_ptr<Shard[]> shards_;
  // Per frame, the shard of each cube it was the first to occupy, in the
  // frame's order: the cubes' order of first occupation across shards.
  std::vector<std::vector<uint8_t>> first_occupied_;
};

}  // namespace depthcloud::tool

#endif
