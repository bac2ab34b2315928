// The adaptive models of the arithmetic coder: a bit model (the probability
// of a 0) and a symbol model (the distribution of up to 2048 symbols), both
// learning from the symbols they code, so that an encoder and a decoder that
// code the same symbols hold the same models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace laz {

// Probabilities are held in 13 bits (bit model) and 15 bits (symbol model).
constexpr unsigned kBitLengthShift = 13;
constexpr unsigned kSymbolLengthShift = 15;

struct BitModel {
    uint32_t zero_count = 1;
    uint32_t bit_count = 2;
    uint32_t zero_probability = 1u << (kBitLengthShift - 1);
    uint32_t until_update = 4;
    uint32_t update_cycle = 4;

    // Takes the counts seen since the last update into the probability.
    void update();
};

class SymbolModel {
  public:
    // symbols: 2 to 2048. A decoder's model keeps a table that shortens the
    // search for a symbol; it changes nothing else.
    SymbolModel(uint32_t symbols, bool for_decoding);

    // Takes the counts seen since the last update into the distribution.
    void update();

    uint32_t symbols;
    uint32_t last_symbol;
    uint32_t *distribution;  // symbols entries: the start of each symbol's share
    uint32_t *counts;        // symbols entries
    uint32_t *table;         // table_size + 2 entries, or null
    uint32_t table_size = 0;
    uint32_t table_shift = 0;
    uint32_t total_count = 0;
    uint32_t update_cycle;
    uint32_t until_update;

  private:
    std::unique_ptr<uint32_t[]> storage_;
};

// Symbol models of one size made when first used: the items keep hundreds of
// contexts of which a chunk meets few.
class ModelSet {
  public:
    ModelSet(size_t count, uint32_t symbols, bool for_decoding)
        : models_(count), symbols_(symbols), for_decoding_(for_decoding) {}
    SymbolModel &operator[](size_t i) {
        std::unique_ptr<SymbolModel> &m = models_[i];
        if (!m) m = std::make_unique<SymbolModel>(symbols_, for_decoding_);
        return *m;
    }

  private:
    std::vector<std::unique_ptr<SymbolModel>> models_;
    uint32_t symbols_;
    bool for_decoding_;
};

}  // namespace laz
