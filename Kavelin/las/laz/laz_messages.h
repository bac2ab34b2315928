// The codec's messages that more than one unit gives, built in one place.
#pragma once

#include <cstdint>
#include <string>

namespace laz {

inline std::string chunk_runs_out(uint64_t point_count) {
    return "the chunk's bytes run out before its " + std::to_string(point_count) +
           " records are decoded";
}

inline std::string chunk_holds_more(uint64_t point_count, uint64_t used, uint64_t size) {
    return "the chunk holds more than its " + std::to_string(point_count) +
           " records (they end at " + std::to_string(used) + " of its " + std::to_string(size) +
           " bytes)";
}

}  // namespace laz
