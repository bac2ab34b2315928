// The arithmetic encoder: codes bits and symbols with adaptive models, and
// raw bits, appending its bytes to a caller's buffer. done() ends the code so
// that a decoder reads exactly the bytes written, no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "adaptive_models.h"

namespace laz {

class ArithmeticEncoder {
  public:
    static constexpr uint32_t kMinLength = 0x01000000u;
    static constexpr uint32_t kMaxLength = 0xFFFFFFFFu;

    // Appends to out, from its current end.
    explicit ArithmeticEncoder(std::vector<uint8_t> &out) : out_(out), start_(out.size()) {}

    void encode_bit(BitModel &m, uint32_t bit) {
        const uint32_t x = m.zero_probability * (length_ >> kBitLengthShift);
        if (bit == 0) {
            length_ = x;
            ++m.zero_count;
        } else {
            add_to_base(x);
            length_ -= x;
        }
        if (length_ < kMinLength) renormalise();
        if (--m.until_update == 0) m.update();
    }

    void encode_symbol(SymbolModel &m, uint32_t sym) {
        uint32_t x;
        if (sym == m.last_symbol) {
            x = m.distribution[sym] * (length_ >> kSymbolLengthShift);
            add_to_base(x);
            length_ -= x;
        } else {
            length_ >>= kSymbolLengthShift;
            x = m.distribution[sym] * length_;
            add_to_base(x);
            length_ = m.distribution[sym + 1] * length_ - x;
        }
        if (length_ < kMinLength) renormalise();
        ++m.counts[sym];
        if (--m.until_update == 0) m.update();
    }

    // Raw bits: value below 2^bits, bits 1 to 32.
    void write_bits(unsigned bits, uint32_t value) {
        if (bits > 19) {
            write_short(value & 0xFFFFu);
            value >>= 16;
            bits -= 16;
        }
        length_ >>= bits;
        add_to_base(value * length_);
        if (length_ < kMinLength) renormalise();
    }
    void write_short(uint32_t value) {
        length_ >>= 16;
        add_to_base(value * length_);
        if (length_ < kMinLength) renormalise();
    }
    void write_int(uint32_t value) {
        write_short(value & 0xFFFFu);
        write_short(value >> 16);
    }

    // Ends the code: the bytes that let a decoder read the last symbol.
    void done();

    // Bytes written since the encoder was made.
    size_t size() const {
        return out_.size() - start_;
    }

  private:
    void add_to_base(uint32_t x) {
        const uint32_t before = base_;
        base_ += x;
        if (base_ < before) propagate_carry();
    }
    void propagate_carry();
    void renormalise() {
        do {
            out_.push_back(static_cast<uint8_t>(base_ >> 24));
            base_ <<= 8;
            length_ <<= 8;
        } while (length_ < kMinLength);
    }

    std::vector<uint8_t> &out_;
    size_t start_;
    uint32_t base_ = 0;
    uint32_t length_ = kMaxLength;
};

}  // namespace laz
