#include "item_rgb12.h"

#include "integer_codec.h"
#include "record_bytes.h"

namespace laz {

void Rgb::load(const uint8_t *p) {
    r = load_u16(p);
    g = load_u16(p + 2);
    b = load_u16(p + 4);
}

void Rgb::store(uint8_t *p) const {
    store_u16(p, r);
    store_u16(p + 2, g);
    store_u16(p + 4, b);
}

namespace {

unsigned low(uint16_t v) {
    return v & 0xFFu;
}
unsigned high(uint16_t v) {
    return v >> 8;
}

}  // namespace

unsigned rgb_changes(const Rgb &c, const Rgb &last) {
    const bool grey = c.r == c.g && c.r == c.b;
    return (low(c.r) != low(last.r)) << 0 | (high(c.r) != high(last.r)) << 1 |
           (low(c.g) != low(last.g)) << 2 | (high(c.g) != high(last.g)) << 3 |
           (low(c.b) != low(last.b)) << 4 | (high(c.b) != high(last.b)) << 5 | (!grey) << 6;
}

void encode_rgb(ArithmeticEncoder &enc, RgbModels &m, const Rgb &c, const Rgb &last) {
    const unsigned sym = rgb_changes(c, last);
    enc.encode_symbol(m.used, sym);
    int diff_l = 0, diff_h = 0;
    if (sym & 1) {
        diff_l = static_cast<int>(low(c.r)) - static_cast<int>(low(last.r));
        enc.encode_symbol(m.diff[0], static_cast<uint8_t>(diff_l));
    }
    if (sym & 2) {
        diff_h = static_cast<int>(high(c.r)) - static_cast<int>(high(last.r));
        enc.encode_symbol(m.diff[1], static_cast<uint8_t>(diff_h));
    }
    if ((sym & 64) == 0) return;
    if (sym & 4) {
        const int corr = static_cast<int>(low(c.g)) - clamp_byte(diff_l + low(last.g));
        enc.encode_symbol(m.diff[2], static_cast<uint8_t>(corr));
    }
    if (sym & 16) {
        diff_l = (diff_l + static_cast<int>(low(c.g)) - static_cast<int>(low(last.g))) / 2;
        const int corr = static_cast<int>(low(c.b)) - clamp_byte(diff_l + low(last.b));
        enc.encode_symbol(m.diff[4], static_cast<uint8_t>(corr));
    }
    if (sym & 8) {
        const int corr = static_cast<int>(high(c.g)) - clamp_byte(diff_h + high(last.g));
        enc.encode_symbol(m.diff[3], static_cast<uint8_t>(corr));
    }
    if (sym & 32) {
        diff_h = (diff_h + static_cast<int>(high(c.g)) - static_cast<int>(high(last.g))) / 2;
        const int corr = static_cast<int>(high(c.b)) - clamp_byte(diff_h + high(last.b));
        enc.encode_symbol(m.diff[5], static_cast<uint8_t>(corr));
    }
}

Rgb decode_rgb(ArithmeticDecoder &dec, RgbModels &m, const Rgb &last) {
    const unsigned sym = dec.decode_symbol(m.used);
    Rgb c;
    auto next = [&](int k, unsigned predicted) {
        return static_cast<uint8_t>(dec.decode_symbol(m.diff[k]) + predicted);
    };
    unsigned r_low = sym & 1 ? next(0, low(last.r)) : low(last.r);
    unsigned r_high = sym & 2 ? next(1, high(last.r)) : high(last.r);
    c.r = static_cast<uint16_t>(r_low | r_high << 8);
    if ((sym & 64) == 0) {
        c.g = c.b = c.r;
        return c;
    }
    int diff = static_cast<int>(r_low) - static_cast<int>(low(last.r));
    const unsigned g_low = sym & 4 ? next(2, clamp_byte(diff + low(last.g))) : low(last.g);
    unsigned b_low = low(last.b);
    if (sym & 16) {
        diff = (diff + static_cast<int>(g_low) - static_cast<int>(low(last.g))) / 2;
        b_low = next(4, clamp_byte(diff + low(last.b)));
    }
    diff = static_cast<int>(r_high) - static_cast<int>(high(last.r));
    const unsigned g_high = sym & 8 ? next(3, clamp_byte(diff + high(last.g))) : high(last.g);
    unsigned b_high = high(last.b);
    if (sym & 32) {
        diff = (diff + static_cast<int>(g_high) - static_cast<int>(high(last.g))) / 2;
        b_high = next(5, clamp_byte(diff + high(last.b)));
    }
    c.g = static_cast<uint16_t>(g_low | g_high << 8);
    c.b = static_cast<uint16_t>(b_low | b_high << 8);
    return c;
}

namespace {

class Rgb12DecoderV2 final : public PointwiseItemDecoder {
  public:
    void first(const uint8_t *raw) override {
        last_.load(raw);
    }
    void decode(ArithmeticDecoder &dec, uint8_t *out) override {
        last_ = decode_rgb(dec, models_, last_);
        last_.store(out);
    }

  private:
    Rgb last_;
    RgbModels models_{true};
};

class Rgb12EncoderV2 final : public PointwiseItemEncoder {
  public:
    void first(const uint8_t *raw) override {
        last_.load(raw);
    }
    void encode(ArithmeticEncoder &enc, const uint8_t *field) override {
        Rgb c;
        c.load(field);
        encode_rgb(enc, models_, c, last_);
        last_ = c;
    }

  private:
    Rgb last_;
    RgbModels models_{false};
};

// Version 1: each changed byte through one integer compressor, in a context
// of its own, predicted by the same byte of the last colour.
class Rgb12DecoderV1 final : public PointwiseItemDecoder {
  public:
    void first(const uint8_t *raw) override {
        for (int k = 0; k < 6; ++k) last_[k] = raw[k];
    }
    void decode(ArithmeticDecoder &dec, uint8_t *out) override {
        const unsigned sym = dec.decode_symbol(used_);
        // Bytes in the order low red, high red, low green, ...: as stored.
        for (unsigned k = 0; k < 6; ++k)
            if (sym & (1u << k)) last_[k] = static_cast<uint8_t>(ic_.decompress(dec, last_[k], k));
        for (int k = 0; k < 6; ++k) out[k] = last_[k];
    }

  private:
    uint8_t last_[6] = {};
    SymbolModel used_{64, true};
    IntegerCodec ic_{8, 6, true};
};

}  // namespace

std::unique_ptr<PointwiseItemDecoder> make_rgb12_decoder(unsigned version) {
    if (version == 1) return std::make_unique<Rgb12DecoderV1>();
    return std::make_unique<Rgb12DecoderV2>();
}

std::unique_ptr<PointwiseItemEncoder> make_rgb12_encoder() {
    return std::make_unique<Rgb12EncoderV2>();
}

}  // namespace laz
