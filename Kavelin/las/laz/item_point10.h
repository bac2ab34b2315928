// POINT10: the 20 bytes that open the records of point formats 0 to 5 (X, Y,
// Z, intensity, the return byte, classification, scan angle rank, user data,
// point source ID). Version 1 (decoding only) and version 2.
#pragma once

#include <memory>

#include "item_coders.h"

namespace laz {

std::unique_ptr<PointwiseItemDecoder> make_point10_decoder(unsigned version);
std::unique_ptr<PointwiseItemEncoder> make_point10_encoder();

}  // namespace laz
