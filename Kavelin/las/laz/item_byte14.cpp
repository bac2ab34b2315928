#include "item_byte14.h"

#include "adaptive_models.h"
#include "channel_contexts.h"

namespace laz {
namespace {

struct BytesContext {
    using Value = std::vector<uint8_t>;
    BytesContext(size_t count, bool dec) : models(count, 256, dec), last(count) {}
    ModelSet models;
    std::vector<uint8_t> last;
};

class Byte14Decoder final : public LayeredItemDecoder {
  public:
    explicit Byte14Decoder(size_t count) : count_(count), dec_(count), present_(count) {}
    size_t layer_count() const override {
        return count_;
    }
    void first(const uint8_t *raw, unsigned context) override {
        contexts_.first(context, count_, true);
        contexts_.last_value().assign(raw, raw + count_);
    }
    void start_layers(const Layer *layers) override {
        for (size_t i = 0; i < count_; ++i) {
            present_[i] = layers[i].begin != layers[i].end;
            if (present_[i]) dec_[i].start(layers[i].begin, layers[i].end);
        }
    }
    void decode(uint8_t *out, unsigned &context) override {
        std::vector<uint8_t> *last;
        BytesContext &c = contexts_.select(context, last, count_, true);
        for (size_t i = 0; i < count_; ++i) {
            if (present_[i])
                (*last)[i] = static_cast<uint8_t>((*last)[i] + dec_[i].decode_symbol(c.models[i]));
            out[i] = (*last)[i];
        }
    }
    uint64_t missing_bytes() const override {
        uint64_t missing = 0;
        for (const ArithmeticDecoder &d : dec_) missing += d.missing_bytes();
        return missing;
    }

  private:
    size_t count_;
    ChannelContexts<BytesContext> contexts_;
    std::vector<ArithmeticDecoder> dec_;
    std::vector<bool> present_;
};

class Byte14Encoder final : public LayeredItemEncoder {
  public:
    explicit Byte14Encoder(size_t count) : count_(count), bytes_(count), used_(count) {
        for (size_t i = 0; i < count; ++i) enc_.emplace_back(bytes_[i]);
    }
    void first(const uint8_t *raw, unsigned context) override {
        contexts_.first(context, count_, false);
        contexts_.last_value().assign(raw, raw + count_);
    }
    void encode(const uint8_t *field, unsigned &context) override {
        std::vector<uint8_t> *last;
        BytesContext &c = contexts_.select(context, last, count_, false);
        for (size_t i = 0; i < count_; ++i) {
            const uint8_t diff = static_cast<uint8_t>(field[i] - (*last)[i]);
            enc_[i].encode_symbol(c.models[i], diff);
            if (diff != 0) {
                used_[i] = true;
                (*last)[i] = field[i];
            }
        }
    }
    void finish(std::vector<const std::vector<uint8_t> *> &layers) override {
        for (size_t i = 0; i < count_; ++i) {
            enc_[i].done();
            layers.push_back(used_[i] ? &bytes_[i] : &empty_);
        }
    }

  private:
    size_t count_;
    ChannelContexts<BytesContext> contexts_;
    std::vector<std::vector<uint8_t>> bytes_;
    std::vector<ArithmeticEncoder> enc_;
    std::vector<bool> used_;
    std::vector<uint8_t> empty_;
};

}  // namespace

std::unique_ptr<LayeredItemDecoder> make_byte14_decoder(size_t count) {
    return std::make_unique<Byte14Decoder>(count);
}

std::unique_ptr<LayeredItemEncoder> make_byte14_encoder(size_t count) {
    return std::make_unique<Byte14Encoder>(count);
}

}  // namespace laz
