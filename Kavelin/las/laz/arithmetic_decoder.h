// The arithmetic decoder: reads the symbols an ArithmeticEncoder wrote, with
// the same models, from bytes in memory or from a feed that hands them over
// block by block. Bytes asked for past the end are taken as zeros and counted,
// so that damaged input never reads outside its buffer; the caller asks
// missing_bytes() once a chunk is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adaptive_models.h"

namespace laz {

// Hands a decoder its next bytes; next() returns false at the end of the input.
class ByteFeed {
  public:
    virtual ~ByteFeed() = default;
    virtual bool next(const uint8_t *&begin, const uint8_t *&end) = 0;
};

class ArithmeticDecoder {
  public:
    static constexpr uint32_t kMinLength = 0x01000000u;
    static constexpr uint32_t kMaxLength = 0xFFFFFFFFu;

    // Starts on [begin, end), then on what the feed gives (if any), reading
    // the four bytes that open the code.
    void start(const uint8_t *begin, const uint8_t *end, ByteFeed *feed = nullptr);

    uint32_t decode_bit(BitModel &m) {
        const uint32_t x = m.zero_probability * (length_ >> kBitLengthShift);
        uint32_t bit;
        if (value_ < x) {
            length_ = x;
            ++m.zero_count;
            bit = 0;
        } else {
            value_ -= x;
            length_ -= x;
            bit = 1;
        }
        if (length_ < kMinLength) renormalise();
        if (--m.until_update == 0) m.update();
        return bit;
    }

    uint32_t decode_symbol(SymbolModel &m) {
        uint32_t sym, x, y = length_;
        length_ >>= kSymbolLengthShift;
        if (m.table != nullptr) {
            uint32_t dv = value_ / length_;
            // The quotient passes 2^15 - 1 only where the last symbol is meant
            // (or in damaged input): held there, the table is never passed.
            if (dv >= (1u << kSymbolLengthShift)) dv = (1u << kSymbolLengthShift) - 1;
            const uint32_t t = dv >> m.table_shift;
            sym = m.table[t];
            uint32_t n = m.table[t + 1] + 1;
            while (n > sym + 1) {
                const uint32_t k = (sym + n) >> 1;
                if (m.distribution[k] > dv)
                    n = k;
                else
                    sym = k;
            }
            x = m.distribution[sym] * length_;
            if (sym != m.last_symbol) y = m.distribution[sym + 1] * length_;
        } else {
            // Bisection of the (at most 16) symbols, its steps chosen without
            // branches: their number depends only on the model's size.
            x = sym = 0;
            uint32_t n = m.symbols;
            uint32_t k = n >> 1;
            do {
                const uint32_t z = length_ * m.distribution[k];
                const bool above = z > value_;
                n = above ? k : n;
                y = above ? z : y;
                sym = above ? sym : k;
                x = above ? x : z;
            } while ((k = (sym + n) >> 1) != sym);
        }
        value_ -= x;
        length_ = y - x;
        if (length_ < kMinLength) renormalise();
        ++m.counts[sym];
        if (--m.until_update == 0) m.update();
        return sym;
    }

    // Raw bits, 1 to 32 of them.
    uint32_t read_bits(unsigned bits) {
        if (bits > 19) {
            const uint32_t low = read_short();
            return (read_bits(bits - 16) << 16) | low;
        }
        length_ >>= bits;
        const uint32_t sym = value_ / length_;
        value_ -= length_ * sym;
        if (length_ < kMinLength) renormalise();
        return sym;
    }
    uint32_t read_short() {
        length_ >>= 16;
        const uint32_t sym = value_ / length_;
        value_ -= length_ * sym;
        if (length_ < kMinLength) renormalise();
        return sym & 0xFFFFu;
    }
    uint32_t read_int() {
        const uint32_t low = read_short();
        return (read_short() << 16) | low;
    }

    // Bytes asked for past the end of the input (taken as zeros).
    uint64_t missing_bytes() const {
        return missing_;
    }
    // Where the next byte would be read from, in the current block.
    const uint8_t *position() const {
        return cur_;
    }

  private:
    uint8_t next_byte() {
        if (cur_ != end_) return *cur_++;
        return next_byte_from_feed();
    }
    void renormalise() {
        do {
            value_ = (value_ << 8) | next_byte();
            length_ <<= 8;
        } while (length_ < kMinLength);
    }
    uint8_t next_byte_from_feed();

    const uint8_t *cur_ = nullptr;
    const uint8_t *end_ = nullptr;
    ByteFeed *feed_ = nullptr;
    uint32_t value_ = 0;
    uint32_t length_ = kMaxLength;
    uint64_t missing_ = 0;
};

}  // namespace laz
