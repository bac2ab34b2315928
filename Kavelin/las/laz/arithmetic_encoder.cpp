#include "arithmetic_encoder.h"

namespace laz {

void ArithmeticEncoder::propagate_carry() {
    size_t p = out_.size();
    while (p > start_ && out_[p - 1] == 0xFF) out_[--p] = 0;
    if (p > start_) ++out_[p - 1];
}

void ArithmeticEncoder::done() {
    bool another_byte = true;
    if (length_ > 2 * kMinLength) {
        add_to_base(kMinLength);
        length_ = kMinLength >> 1;
    } else {
        add_to_base(kMinLength >> 1);
        length_ = kMinLength >> 9;
        another_byte = false;
    }
    renormalise();
    out_.push_back(0);
    out_.push_back(0);
    if (another_byte) out_.push_back(0);
}

}  // namespace laz
