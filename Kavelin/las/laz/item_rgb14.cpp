#include "item_rgb14.h"

namespace laz {

void Rgb14LayerDecoder::first(const uint8_t *raw, unsigned context) {
    contexts_.first(context, true);
    contexts_.last_value().load(raw);
}

void Rgb14LayerDecoder::start(const Layer &layer) {
    present_ = layer.begin != layer.end;
    if (present_) dec_.start(layer.begin, layer.end);
}

void Rgb14LayerDecoder::decode(uint8_t *out, unsigned context) {
    if (!present_) {  // the colour never changes in this chunk
        contexts_.last_value().store(out);
        return;
    }
    Rgb *last;
    Rgb14Context &c = contexts_.select(context, last, true);
    *last = decode_rgb(dec_, c.models, *last);
    last->store(out);
}

void Rgb14LayerEncoder::first(const uint8_t *raw, unsigned context) {
    contexts_.first(context, false);
    contexts_.last_value().load(raw);
}

void Rgb14LayerEncoder::encode(const uint8_t *field, unsigned context) {
    Rgb colour;
    colour.load(field);
    Rgb *last;
    Rgb14Context &c = contexts_.select(context, last, false);
    if (rgb_changes(colour, *last) != 0) used_ = true;
    encode_rgb(enc_, c.models, colour, *last);
    *last = colour;
}

void Rgb14LayerEncoder::finish(std::vector<const std::vector<uint8_t> *> &layers) {
    enc_.done();
    layers.push_back(used_ ? &bytes_ : &empty_);
}

namespace {

class Rgb14Decoder final : public LayeredItemDecoder {
  public:
    size_t layer_count() const override {
        return 1;
    }
    void first(const uint8_t *raw, unsigned context) override {
        rgb_.first(raw, context);
    }
    void start_layers(const Layer *layers) override {
        rgb_.start(layers[0]);
    }
    void decode(uint8_t *out, unsigned &context) override {
        rgb_.decode(out, context);
    }
    uint64_t missing_bytes() const override {
        return rgb_.missing_bytes();
    }

  private:
    Rgb14LayerDecoder rgb_;
};

class Rgb14Encoder final : public LayeredItemEncoder {
  public:
    void first(const uint8_t *raw, unsigned context) override {
        rgb_.first(raw, context);
    }
    void encode(const uint8_t *field, unsigned &context) override {
        rgb_.encode(field, context);
    }
    void finish(std::vector<const std::vector<uint8_t> *> &layers) override {
        rgb_.finish(layers);
    }

  private:
    Rgb14LayerEncoder rgb_;
};

}  // namespace

std::unique_ptr<LayeredItemDecoder> make_rgb14_decoder() {
    return std::make_unique<Rgb14Decoder>();
}

std::unique_ptr<LayeredItemEncoder> make_rgb14_encoder() {
    return std::make_unique<Rgb14Encoder>();
}

}  // namespace laz
