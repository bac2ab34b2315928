// The check of a LASzip record's compressor, coder and items that every
// entry point makes before it codes a record.
#pragma once

#include "laz.h"

namespace laz {

Status check_record_items(const LaszipRecord &record);

}  // namespace laz
