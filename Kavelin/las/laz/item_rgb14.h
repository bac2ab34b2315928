// RGB14: the red, green and blue of point formats 7 and 8 in one layer, with
// the colour prediction of RGB12 version 2, its models and last colour kept
// per context. Version 3. The colour layer is also the first part of RGBNIR14.
#pragma once

#include <memory>
#include <vector>

#include "channel_contexts.h"
#include "item_coders.h"
#include "item_rgb12.h"

namespace laz {

struct Rgb14Context {
    using Value = Rgb;
    explicit Rgb14Context(bool dec) : models(dec) {}
    RgbModels models;
    Rgb last;
};

class Rgb14LayerDecoder {
  public:
    void first(const uint8_t *raw, unsigned context);
    void start(const Layer &layer);
    void decode(uint8_t *out, unsigned context);
    uint64_t missing_bytes() const {
        return dec_.missing_bytes();
    }

  private:
    ChannelContexts<Rgb14Context> contexts_;
    ArithmeticDecoder dec_;
    bool present_ = false;
};

class Rgb14LayerEncoder {
  public:
    Rgb14LayerEncoder() : enc_(bytes_) {}
    void first(const uint8_t *raw, unsigned context);
    void encode(const uint8_t *field, unsigned context);
    void finish(std::vector<const std::vector<uint8_t> *> &layers);

  private:
    ChannelContexts<Rgb14Context> contexts_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> empty_;
    ArithmeticEncoder enc_;
    bool used_ = false;
};

std::unique_ptr<LayeredItemDecoder> make_rgb14_decoder();
std::unique_ptr<LayeredItemEncoder> make_rgb14_encoder();

}  // namespace laz
