// BYTE: the extra bytes after the standard fields of point formats 0 to 5,
// each coded as its difference from the last record's (version 2), or
// through an integer compressor predicted by it (version 1, decoding only).
#pragma once

#include <cstddef>
#include <memory>

#include "item_coders.h"

namespace laz {

std::unique_ptr<PointwiseItemDecoder> make_byte_decoder(unsigned version, size_t count);
std::unique_ptr<PointwiseItemEncoder> make_byte_encoder(size_t count);

}  // namespace laz
