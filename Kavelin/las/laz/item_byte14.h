// BYTE14: the extra bytes of point formats 6 to 10, one layer a byte, each
// coded as its difference from the last record's, models and last bytes kept
// per context. Version 3.
#pragma once

#include <cstddef>
#include <memory>

#include "item_coders.h"

namespace laz {

std::unique_ptr<LayeredItemDecoder> make_byte14_decoder(size_t count);
std::unique_ptr<LayeredItemEncoder> make_byte14_encoder(size_t count);

}  // namespace laz
