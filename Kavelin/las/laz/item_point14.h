// POINT14: the 30 bytes that open the records of point formats 6 to 10, in
// nine layers (the returns with X and Y, Z, classification, flags, intensity,
// scan angle, user data, point source ID, GPS time), each state kept per
// scanner channel. Version 3. The item sets the context (the channel) that
// the items after it in the record take: the first record's channel, then,
// record by record, the new channel where it changed and 0 where it did not,
// as every writer of the format does.
#pragma once

#include <memory>

#include "item_coders.h"

namespace laz {

constexpr size_t kPoint14Layers = 9;

std::unique_ptr<LayeredItemDecoder> make_point14_decoder();
std::unique_ptr<LayeredItemEncoder> make_point14_encoder();

// The scanner channel of a POINT14 field.
inline unsigned point14_channel(const uint8_t *field) {
    return (field[15] >> 4) & 3u;
}

}  // namespace laz
