// What every item's coder offers the chunk compressors that chain them.
// A point-wise item codes each record's field after the first through the
// chunk's one arithmetic coder; a layered item keeps a coder per layer of its
// own and takes the context (the scanner channel) the point record sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arithmetic_decoder.h"
#include "arithmetic_encoder.h"

namespace laz {

class PointwiseItemDecoder {
  public:
    virtual ~PointwiseItemDecoder() = default;
    // The chunk's first record's field, stored raw.
    virtual void first(const uint8_t *raw) = 0;
    virtual void decode(ArithmeticDecoder &dec, uint8_t *out) = 0;
};

class PointwiseItemEncoder {
  public:
    virtual ~PointwiseItemEncoder() = default;
    virtual void first(const uint8_t *raw) = 0;
    virtual void encode(ArithmeticEncoder &enc, const uint8_t *field) = 0;
};

// One layer of a layered chunk, as its decoder sees it.
struct Layer {
    const uint8_t *begin = nullptr;
    const uint8_t *end = nullptr;
};

class LayeredItemDecoder {
  public:
    virtual ~LayeredItemDecoder() = default;
    // How many layers the item has (each with its byte count in the chunk).
    virtual size_t layer_count() const = 0;
    // The chunk's first record's field, stored raw; context: its channel.
    virtual void first(const uint8_t *raw, unsigned context) = 0;
    // The item's layers, in order; empty ones hold fields that never change.
    virtual void start_layers(const Layer *layers) = 0;
    // context: the channel the items before it set; the point record sets it.
    virtual void decode(uint8_t *out, unsigned &context) = 0;
    // Bytes asked for past the end of the item's layers.
    virtual uint64_t missing_bytes() const = 0;
};

class LayeredItemEncoder {
  public:
    virtual ~LayeredItemEncoder() = default;
    virtual void first(const uint8_t *raw, unsigned context) = 0;
    virtual void encode(const uint8_t *field, unsigned &context) = 0;
    // Ends the layers and hands their bytes (empty for a layer the chunk
    // never needed).
    virtual void finish(std::vector<const std::vector<uint8_t> *> &layers) = 0;
};

}  // namespace laz
