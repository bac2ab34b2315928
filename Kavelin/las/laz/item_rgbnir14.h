// RGBNIR14: the colour and near infrared of point format 8, in two layers:
// the colour as RGB14 codes it, then the near infrared's changed bytes and
// their differences, its models and last value kept per context. Version 3.
#pragma once

#include <memory>

#include "item_coders.h"

namespace laz {

std::unique_ptr<LayeredItemDecoder> make_rgbnir14_decoder();
std::unique_ptr<LayeredItemEncoder> make_rgbnir14_encoder();

}  // namespace laz
