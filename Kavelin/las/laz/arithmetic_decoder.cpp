#include "arithmetic_decoder.h"

namespace laz {

void ArithmeticDecoder::start(const uint8_t *begin, const uint8_t *end, ByteFeed *feed) {
    cur_ = begin;
    end_ = end;
    feed_ = feed;
    length_ = kMaxLength;
    value_ = 0;
    missing_ = 0;
    for (int k = 0; k < 4; ++k) value_ = (value_ << 8) | next_byte();
}

uint8_t ArithmeticDecoder::next_byte_from_feed() {
    while (feed_ != nullptr && feed_->next(cur_, end_)) {
        if (cur_ != end_) return *cur_++;
    }
    feed_ = nullptr;
    cur_ = end_;
    ++missing_;
    return 0;
}

}  // namespace laz
