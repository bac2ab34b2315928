// A decoder's feed from a byte source: the bytes from an offset on, read a
// block at a time, so that a stream of any length is decoded in little
// memory.
#pragma once

#include <cstdint>
#include <vector>

#include "arithmetic_decoder.h"
#include "laz.h"

namespace laz {

class SourceFeed final : public ByteFeed {
  public:
    static constexpr size_t kBlock = 1 << 20;

    SourceFeed(const ByteSource &source, uint64_t offset, uint64_t end)
        : source_(source), next_(offset), end_(end) {}

    bool next(const uint8_t *&begin, const uint8_t *&end) override {
        if (next_ >= end_ || !failure_.ok()) return false;
        const size_t n = static_cast<size_t>(end_ - next_ < kBlock ? end_ - next_ : kBlock);
        block_.resize(n);
        failure_ = source_.read_at(next_, block_.data(), n);
        if (!failure_.ok()) return false;
        block_start_ = next_;
        next_ += n;
        begin = block_.data();
        end = block_.data() + n;
        return true;
    }
    // The offset in the source of a position in the current block.
    uint64_t offset_of(const uint8_t *position) const {
        if (block_.empty()) return next_;
        return block_start_ + static_cast<uint64_t>(position - block_.data());
    }
    // A failure of the source met on the way.
    const Status &failure() const {
        return failure_;
    }

  private:
    const ByteSource &source_;
    uint64_t next_;
    uint64_t end_;
    uint64_t block_start_ = 0;
    std::vector<uint8_t> block_;
    Status failure_;
};

}  // namespace laz
