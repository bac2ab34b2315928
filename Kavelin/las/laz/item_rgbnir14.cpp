#include "item_rgbnir14.h"

#include "adaptive_models.h"
#include "channel_contexts.h"
#include "item_rgb14.h"
#include "record_bytes.h"

namespace laz {
namespace {

struct NirContext {
    using Value = uint16_t;
    explicit NirContext(bool dec)
        : used(4, dec), diff{SymbolModel(256, dec), SymbolModel(256, dec)} {}
    SymbolModel used;
    SymbolModel diff[2];  // low byte, high byte
    uint16_t last = 0;
};

class RgbNir14Decoder final : public LayeredItemDecoder {
  public:
    size_t layer_count() const override {
        return 2;
    }
    void first(const uint8_t *raw, unsigned context) override {
        rgb_.first(raw, context);
        nir_.first(context, true);
        nir_.last_value() = load_u16(raw + 6);
    }
    void start_layers(const Layer *layers) override {
        rgb_.start(layers[0]);
        nir_present_ = layers[1].begin != layers[1].end;
        if (nir_present_) dec_.start(layers[1].begin, layers[1].end);
    }
    void decode(uint8_t *out, unsigned &context) override {
        rgb_.decode(out, context);
        if (!nir_present_) {
            store_u16(out + 6, nir_.last_value());
            return;
        }
        uint16_t *last;
        NirContext &c = nir_.select(context, last, true);
        const unsigned sym = dec_.decode_symbol(c.used);
        unsigned low = *last & 0xFFu, high = *last >> 8;
        if (sym & 1) low = static_cast<uint8_t>(dec_.decode_symbol(c.diff[0]) + low);
        if (sym & 2) high = static_cast<uint8_t>(dec_.decode_symbol(c.diff[1]) + high);
        *last = static_cast<uint16_t>(low | high << 8);
        store_u16(out + 6, *last);
    }
    uint64_t missing_bytes() const override {
        return rgb_.missing_bytes() + dec_.missing_bytes();
    }

  private:
    Rgb14LayerDecoder rgb_;
    ChannelContexts<NirContext> nir_;
    ArithmeticDecoder dec_;
    bool nir_present_ = false;
};

class RgbNir14Encoder final : public LayeredItemEncoder {
  public:
    RgbNir14Encoder() : enc_(bytes_) {}
    void first(const uint8_t *raw, unsigned context) override {
        rgb_.first(raw, context);
        nir_.first(context, false);
        nir_.last_value() = load_u16(raw + 6);
    }
    void encode(const uint8_t *field, unsigned &context) override {
        rgb_.encode(field, context);
        const uint16_t nir = load_u16(field + 6);
        uint16_t *last;
        NirContext &c = nir_.select(context, last, false);
        const bool low_changed = (nir & 0xFFu) != (*last & 0xFFu);
        const bool high_changed = (nir >> 8) != (*last >> 8);
        const unsigned sym = low_changed | high_changed << 1;
        if (sym != 0) used_ = true;
        enc_.encode_symbol(c.used, sym);
        if (low_changed) enc_.encode_symbol(c.diff[0], static_cast<uint8_t>(nir - *last));
        if (high_changed)
            enc_.encode_symbol(c.diff[1], static_cast<uint8_t>((nir >> 8) - (*last >> 8)));
        *last = nir;
    }
    void finish(std::vector<const std::vector<uint8_t> *> &layers) override {
        rgb_.finish(layers);
        enc_.done();
        layers.push_back(used_ ? &bytes_ : &empty_);
    }

  private:
    Rgb14LayerEncoder rgb_;
    ChannelContexts<NirContext> nir_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> empty_;
    ArithmeticEncoder enc_;
    bool used_ = false;
};

}  // namespace

std::unique_ptr<LayeredItemDecoder> make_rgbnir14_decoder() {
    return std::make_unique<RgbNir14Decoder>();
}

std::unique_ptr<LayeredItemEncoder> make_rgbnir14_encoder() {
    return std::make_unique<RgbNir14Encoder>();
}

}  // namespace laz
