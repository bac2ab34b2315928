#include "integer_codec.h"

#include <bit>

namespace laz {

IntegerCodec::IntegerCodec(unsigned bits, unsigned contexts, bool for_decoding) {
    if (bits >= 1 && bits < 32) {
        corr_bits_ = bits;
        corr_range_ = 1u << bits;
        corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
        corr_max_ = static_cast<int32_t>(corr_range_ / 2 - 1);
    } else {
        corr_bits_ = 32;
        corr_range_ = 0;
        corr_min_ = INT32_MIN;
        corr_max_ = INT32_MAX;
    }
    bits_.reserve(contexts);
    for (unsigned c = 0; c < contexts; ++c) bits_.emplace_back(corr_bits_ + 1, for_decoding);
    correctors_.reserve(corr_bits_);
    for (unsigned k = 1; k <= corr_bits_; ++k)
        correctors_.emplace_back(k <= kBitsHigh ? 1u << k : 1u << kBitsHigh, for_decoding);
}

void IntegerCodec::compress(ArithmeticEncoder &enc, int32_t predicted, int32_t real,
                            unsigned context) {
    // The correction, wrapped into [corr_min_, corr_max_], in unsigned arithmetic.
    uint32_t c = static_cast<uint32_t>(real) - static_cast<uint32_t>(predicted);
    int32_t corr = static_cast<int32_t>(c);
    if (corr_range_ != 0) {
        if (corr < corr_min_)
            corr = static_cast<int32_t>(c + corr_range_);
        else if (corr > corr_max_)
            corr = static_cast<int32_t>(c - corr_range_);
    }
    // k: the bits of |corr| (of corr - 1 when positive); 0 codes 0 and 1.
    const uint32_t c1 =
        corr <= 0 ? 0u - static_cast<uint32_t>(corr) : static_cast<uint32_t>(corr) - 1;
    const unsigned k = static_cast<unsigned>(std::bit_width(c1));
    k_ = k;
    enc.encode_symbol(bits_[context], k);
    if (k == 0) {
        enc.encode_bit(corrector0_, static_cast<uint32_t>(corr));
        return;
    }
    if (k >= 32) return;  // only INT32_MIN: its k says it all
    uint32_t v =
        corr >= 0 ? static_cast<uint32_t>(corr) - 1 : static_cast<uint32_t>(corr) + ((1u << k) - 1);
    if (k <= kBitsHigh) {
        enc.encode_symbol(corrector(k), v);
    } else {
        const unsigned low_bits = k - kBitsHigh;
        enc.encode_symbol(corrector(k), v >> low_bits);
        enc.write_bits(low_bits, v & ((1u << low_bits) - 1));
    }
}

int32_t IntegerCodec::decompress(ArithmeticDecoder &dec, int32_t predicted, unsigned context) {
    const unsigned k = dec.decode_symbol(bits_[context]);
    k_ = k;
    uint32_t corr;
    if (k == 0) {
        corr = dec.decode_bit(corrector0_);
    } else if (k < 32) {
        uint32_t v;
        if (k <= kBitsHigh) {
            v = dec.decode_symbol(corrector(k));
        } else {
            const unsigned low_bits = k - kBitsHigh;
            v = dec.decode_symbol(corrector(k));
            v = (v << low_bits) | dec.read_bits(low_bits);
        }
        if (v >= (1u << (k - 1)))
            corr = v + 1;
        else
            corr = v - ((1u << k) - 1);
    } else {
        corr = static_cast<uint32_t>(corr_min_);
    }
    uint32_t real = static_cast<uint32_t>(predicted) + corr;
    if (corr_range_ != 0) {
        const int32_t r = static_cast<int32_t>(real);
        if (r < 0)
            real += corr_range_;
        else if (real >= corr_range_)
            real -= corr_range_;
    }
    return static_cast<int32_t>(real);
}

}  // namespace laz
