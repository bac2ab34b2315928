// The codec's messages that more than one unit gives, built in one place.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "laz.h"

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

// Runs an entry point's body so that no exception leaves the library: memory
// that cannot be had comes back as a failure.
template <class Body>
Status without_exceptions(Body &&body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return Status::failure("not enough memory for the records and chunks it names");
    } catch (const std::length_error &) {
        return Status::failure("not enough memory for the records and chunks it names");
    }
}

}  // namespace laz
