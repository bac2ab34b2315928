// The integer compressor: codes an integer as its correction from a
// prediction, in one of several contexts. The correction's bit length k goes
// through a symbol model of the context; its value through a model of k (the
// high bits beyond 8 raw). Corrections wrap within the range of the given bit
// count, so any prediction codes any value of that range.
#pragma once

#include <cstdint>
#include <vector>

#include "adaptive_models.h"
#include "arithmetic_decoder.h"
#include "arithmetic_encoder.h"

namespace laz {

class IntegerCodec {
  public:
    // bits: 1 to 32, the width of the values; contexts: at least 1.
    IntegerCodec(unsigned bits, unsigned contexts, bool for_decoding);

    void compress(ArithmeticEncoder &enc, int32_t predicted, int32_t real, unsigned context);
    int32_t decompress(ArithmeticDecoder &dec, int32_t predicted, unsigned context);

    // The bit length of the last correction coded.
    unsigned k() const {
        return k_;
    }

  private:
    static constexpr unsigned kBitsHigh = 8;

    SymbolModel &corrector(unsigned k) {
        return correctors_[k - 1];
    }

    unsigned corr_bits_;
    uint32_t corr_range_;  // 0 for 32 bits: the whole range
    int32_t corr_min_;
    int32_t corr_max_;
    unsigned k_ = 0;
    std::vector<SymbolModel> bits_;  // one per context
    BitModel corrector0_;
    std::vector<SymbolModel> correctors_;  // by k - 1
};

}  // namespace laz
