#include "item_byte.h"

#include <vector>

#include "adaptive_models.h"
#include "integer_codec.h"

namespace laz {
namespace {

class ByteDecoderV2 final : public PointwiseItemDecoder {
  public:
    explicit ByteDecoderV2(size_t count) : last_(count), models_(count, 256, true) {}
    void first(const uint8_t *raw) override {
        last_.assign(raw, raw + last_.size());
    }
    void decode(ArithmeticDecoder &dec, uint8_t *out) override {
        for (size_t i = 0; i < last_.size(); ++i) {
            last_[i] = static_cast<uint8_t>(last_[i] + dec.decode_symbol(models_[i]));
            out[i] = last_[i];
        }
    }

  private:
    std::vector<uint8_t> last_;
    ModelSet models_;
};

class ByteEncoderV2 final : public PointwiseItemEncoder {
  public:
    explicit ByteEncoderV2(size_t count) : last_(count), models_(count, 256, false) {}
    void first(const uint8_t *raw) override {
        last_.assign(raw, raw + last_.size());
    }
    void encode(ArithmeticEncoder &enc, const uint8_t *field) override {
        for (size_t i = 0; i < last_.size(); ++i) {
            enc.encode_symbol(models_[i], static_cast<uint8_t>(field[i] - last_[i]));
            last_[i] = field[i];
        }
    }

  private:
    std::vector<uint8_t> last_;
    ModelSet models_;
};

class ByteDecoderV1 final : public PointwiseItemDecoder {
  public:
    explicit ByteDecoderV1(size_t count)
        : last_(count), ic_(8, static_cast<unsigned>(count), true) {}
    void first(const uint8_t *raw) override {
        last_.assign(raw, raw + last_.size());
    }
    void decode(ArithmeticDecoder &dec, uint8_t *out) override {
        for (size_t i = 0; i < last_.size(); ++i) {
            last_[i] =
                static_cast<uint8_t>(ic_.decompress(dec, last_[i], static_cast<unsigned>(i)));
            out[i] = last_[i];
        }
    }

  private:
    std::vector<uint8_t> last_;
    IntegerCodec ic_;
};

}  // namespace

std::unique_ptr<PointwiseItemDecoder> make_byte_decoder(unsigned version, size_t count) {
    if (version == 1) return std::make_unique<ByteDecoderV1>(count);
    return std::make_unique<ByteDecoderV2>(count);
}

std::unique_ptr<PointwiseItemEncoder> make_byte_encoder(size_t count) {
    return std::make_unique<ByteEncoderV2>(count);
}

}  // namespace laz
