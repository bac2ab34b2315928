// GPSTIME11: the GPS time of point formats 1, 3, 4 and 5, coded as the
// difference of its 64 bits from the last time (version 2: of one of four
// sequences of times, so that interleaved flight lines stay cheap). Version 1
// (decoding only) and version 2.
#pragma once

#include <memory>

#include "item_coders.h"

namespace laz {

std::unique_ptr<PointwiseItemDecoder> make_gpstime11_decoder(unsigned version);
std::unique_ptr<PointwiseItemEncoder> make_gpstime11_encoder();

}  // namespace laz
