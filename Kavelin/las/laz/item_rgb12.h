// RGB12: the red, green and blue of point formats 2, 3 and 5, byte by byte:
// which bytes changed, and their differences (version 2: green and blue
// predicted from red's change). Version 1 (decoding only) and version 2. The
// colour prediction of version 2 is shared with RGB14.
#pragma once

#include <cstdint>
#include <memory>

#include "adaptive_models.h"
#include "item_coders.h"

namespace laz {

struct Rgb {
    uint16_t r = 0, g = 0, b = 0;
    void load(const uint8_t *p);
    void store(uint8_t *p) const;
};

// The models of version 2's colour prediction.
struct RgbModels {
    explicit RgbModels(bool dec)
        : used(128, dec), diff{SymbolModel(256, dec), SymbolModel(256, dec),
                               SymbolModel(256, dec), SymbolModel(256, dec),
                               SymbolModel(256, dec), SymbolModel(256, dec)} {}
    SymbolModel used;
    SymbolModel diff[6];  // low red, high red, low green, high green, low blue, high blue
};

// The bits that say which bytes of the colour changed from the last one
// (bit 6: green or blue differs from red).
unsigned rgb_changes(const Rgb &colour, const Rgb &last);
void encode_rgb(ArithmeticEncoder &enc, RgbModels &m, const Rgb &colour, const Rgb &last);
Rgb decode_rgb(ArithmeticDecoder &dec, RgbModels &m, const Rgb &last);

std::unique_ptr<PointwiseItemDecoder> make_rgb12_decoder(unsigned version);
std::unique_ptr<PointwiseItemEncoder> make_rgb12_encoder();

}  // namespace laz
