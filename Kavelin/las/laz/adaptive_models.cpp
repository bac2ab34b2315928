#include "adaptive_models.h"

namespace laz {

void BitModel::update() {
    bit_count += update_cycle;
    if (bit_count > (1u << kBitLengthShift)) {
        bit_count = (bit_count + 1) >> 1;
        zero_count = (zero_count + 1) >> 1;
        if (zero_count == bit_count) ++bit_count;
    }
    const uint32_t scale = 0x80000000u / bit_count;
    zero_probability = (zero_count * scale) >> (31 - kBitLengthShift);
    update_cycle = (5 * update_cycle) >> 2;
    if (update_cycle > 64) update_cycle = 64;
    until_update = update_cycle;
}

SymbolModel::SymbolModel(uint32_t symbol_count, bool for_decoding)
    : symbols(symbol_count), last_symbol(symbol_count - 1) {
    if (for_decoding && symbols > 16) {
        // A cell of the table for each symbol at least: the search within a
        // cell is then short (the symbol found is the same for any size).
        unsigned table_bits = 3;
        while (symbols > (1u << table_bits)) ++table_bits;
        table_size = 1u << table_bits;
        table_shift = kSymbolLengthShift - table_bits;
    }
    const uint32_t table_entries = table_size != 0 ? table_size + 2 : 0;
    storage_ = std::make_unique<uint32_t[]>(2 * symbols + table_entries);
    distribution = storage_.get();
    counts = distribution + symbols;
    table = table_entries != 0 ? counts + symbols : nullptr;
    for (uint32_t k = 0; k < symbols; ++k) counts[k] = 1;
    update_cycle = symbols;
    update();
    update_cycle = (symbols + 6) >> 1;
    until_update = update_cycle;
}

void SymbolModel::update() {
    total_count += update_cycle;
    if (total_count > (1u << kSymbolLengthShift)) {
        total_count = 0;
        for (uint32_t k = 0; k < symbols; ++k) {
            counts[k] = (counts[k] + 1) >> 1;
            total_count += counts[k];
        }
    }
    const uint32_t scale = 0x80000000u / total_count;
    uint32_t sum = 0;
    if (table == nullptr) {
        for (uint32_t k = 0; k < symbols; ++k) {
            distribution[k] = (scale * sum) >> (31 - kSymbolLengthShift);
            sum += counts[k];
        }
    } else {
        uint32_t s = 0;
        for (uint32_t k = 0; k < symbols; ++k) {
            distribution[k] = (scale * sum) >> (31 - kSymbolLengthShift);
            sum += counts[k];
            const uint32_t w = distribution[k] >> table_shift;
            while (s < w) table[++s] = k - 1;
        }
        table[0] = 0;
        while (s <= table_size) table[++s] = symbols - 1;
    }
    update_cycle = (5 * update_cycle) >> 2;
    const uint32_t max_cycle = (symbols + 6) << 3;
    if (update_cycle > max_cycle) update_cycle = max_cycle;
    until_update = update_cycle;
}

}  // namespace laz
