#include "item_point10.h"

#include "adaptive_models.h"
#include "integer_codec.h"
#include "record_bytes.h"

namespace laz {
namespace {

struct Point10 {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t returns = 0;  // return number, number of returns, scan direction, edge
    uint8_t classification = 0;
    uint8_t scan_angle = 0;
    uint8_t user_data = 0;
    uint16_t source = 0;

    void load(const uint8_t *p) {
        x = load_i32(p);
        y = load_i32(p + 4);
        z = load_i32(p + 8);
        intensity = load_u16(p + 12);
        returns = p[14];
        classification = p[15];
        scan_angle = p[16];
        user_data = p[17];
        source = load_u16(p + 18);
    }
    void store(uint8_t *p) const {
        store_u32(p, static_cast<uint32_t>(x));
        store_u32(p + 4, static_cast<uint32_t>(y));
        store_u32(p + 8, static_cast<uint32_t>(z));
        store_u16(p + 12, intensity);
        p[14] = returns;
        p[15] = classification;
        p[16] = scan_angle;
        p[17] = user_data;
        store_u16(p + 18, source);
    }
    unsigned return_number() const {
        return returns & 7u;
    }
    unsigned number_of_returns() const {
        return (returns >> 3) & 7u;
    }
    unsigned scan_direction() const {
        return (returns >> 6) & 1u;
    }
};

// The context of a return from its number of returns and return number.
constexpr uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
// The height context: how far the return is from the middle of its pulse.
constexpr uint8_t kReturnLevel[8][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6},
                                        {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
                                        {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
                                        {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

// ---- version 2 ---------------------------------------------------------------

// Which fields changed from the last record, as version 2 codes them.
constexpr unsigned kReturnsChanged = 32;
constexpr unsigned kIntensityChanged = 16;
constexpr unsigned kClassChanged = 8;
constexpr unsigned kScanAngleChanged = 4;
constexpr unsigned kUserDataChanged = 2;
constexpr unsigned kSourceChanged = 1;

// The state an encoder and a decoder of version 2 share.
struct Point10State {
    explicit Point10State(bool dec)
        : changed(64, dec),
          scan_angle{SymbolModel(256, dec), SymbolModel(256, dec)},
          returns_byte(256, 256, dec),
          classification(256, 256, dec),
          user_data(256, 256, dec),
          ic_intensity(16, 4, dec),
          ic_source(16, 1, dec),
          ic_dx(32, 2, dec),
          ic_dy(32, 22, dec),
          ic_z(32, 20, dec) {}

    Point10 last;
    uint16_t last_intensity[16] = {};
    Median5 x_median[16];
    Median5 y_median[16];
    int32_t last_height[8] = {};
    SymbolModel changed;
    SymbolModel scan_angle[2];
    ModelSet returns_byte, classification, user_data;
    IntegerCodec ic_intensity, ic_source, ic_dx, ic_dy, ic_z;
};

unsigned y_context(unsigned k, unsigned n) {
    return (n == 1) + (k < 20 ? k & ~1u : 20u);
}
unsigned z_context(unsigned k, unsigned n) {
    return (n == 1) + (k < 18 ? k & ~1u : 18u);
}

class Point10DecoderV2 final : public PointwiseItemDecoder {
  public:
    void first(const uint8_t *raw) override {
        s_.last.load(raw);
        s_.last.intensity = 0;
    }
    void decode(ArithmeticDecoder &dec, uint8_t *out) override {
        Point10 &p = s_.last;
        const unsigned changed = dec.decode_symbol(s_.changed);
        unsigned m, l, n;
        if (changed != 0) {
            if (changed & kReturnsChanged)
                p.returns = static_cast<uint8_t>(dec.decode_symbol(s_.returns_byte[p.returns]));
            n = p.number_of_returns();
            const unsigned r = p.return_number();
            m = kReturnMap[n][r];
            l = kReturnLevel[n][r];
            if (changed & kIntensityChanged) {
                p.intensity = static_cast<uint16_t>(
                    s_.ic_intensity.decompress(dec, s_.last_intensity[m], m < 3 ? m : 3));
                s_.last_intensity[m] = p.intensity;
            } else {
                p.intensity = s_.last_intensity[m];
            }
            if (changed & kClassChanged)
                p.classification =
                    static_cast<uint8_t>(dec.decode_symbol(s_.classification[p.classification]));
            if (changed & kScanAngleChanged)
                p.scan_angle = static_cast<uint8_t>(
                    p.scan_angle + dec.decode_symbol(s_.scan_angle[p.scan_direction()]));
            if (changed & kUserDataChanged)
                p.user_data = static_cast<uint8_t>(dec.decode_symbol(s_.user_data[p.user_data]));
            if (changed & kSourceChanged)
                p.source = static_cast<uint16_t>(s_.ic_source.decompress(dec, p.source, 0));
        } else {
            n = p.number_of_returns();
            const unsigned r = p.return_number();
            m = kReturnMap[n][r];
            l = kReturnLevel[n][r];
        }
        const int32_t dx = s_.ic_dx.decompress(dec, s_.x_median[m].get(), n == 1);
        p.x = wrap_add(p.x, dx);
        s_.x_median[m].add(dx);
        const int32_t dy =
            s_.ic_dy.decompress(dec, s_.y_median[m].get(), y_context(s_.ic_dx.k(), n));
        p.y = wrap_add(p.y, dy);
        s_.y_median[m].add(dy);
        const unsigned kz = (s_.ic_dx.k() + s_.ic_dy.k()) / 2;
        p.z = s_.ic_z.decompress(dec, s_.last_height[l], z_context(kz, n));
        s_.last_height[l] = p.z;
        p.store(out);
    }

  private:
    Point10State s_{true};
};

class Point10EncoderV2 final : public PointwiseItemEncoder {
  public:
    void first(const uint8_t *raw) override {
        s_.last.load(raw);
    }
    void encode(ArithmeticEncoder &enc, const uint8_t *field) override {
        Point10 p;
        p.load(field);
        const Point10 &q = s_.last;
        const unsigned n = p.number_of_returns(), r = p.return_number();
        const unsigned m = kReturnMap[n][r], l = kReturnLevel[n][r];
        const unsigned changed = (p.returns != q.returns ? kReturnsChanged : 0) |
                                 (p.intensity != s_.last_intensity[m] ? kIntensityChanged : 0) |
                                 (p.classification != q.classification ? kClassChanged : 0) |
                                 (p.scan_angle != q.scan_angle ? kScanAngleChanged : 0) |
                                 (p.user_data != q.user_data ? kUserDataChanged : 0) |
                                 (p.source != q.source ? kSourceChanged : 0);
        enc.encode_symbol(s_.changed, changed);
        if (changed & kReturnsChanged) enc.encode_symbol(s_.returns_byte[q.returns], p.returns);
        if (changed & kIntensityChanged) {
            s_.ic_intensity.compress(enc, s_.last_intensity[m], p.intensity, m < 3 ? m : 3);
            s_.last_intensity[m] = p.intensity;
        }
        if (changed & kClassChanged)
            enc.encode_symbol(s_.classification[q.classification], p.classification);
        if (changed & kScanAngleChanged)
            enc.encode_symbol(s_.scan_angle[p.scan_direction()],
                              static_cast<uint8_t>(p.scan_angle - q.scan_angle));
        if (changed & kUserDataChanged) enc.encode_symbol(s_.user_data[q.user_data], p.user_data);
        if (changed & kSourceChanged) s_.ic_source.compress(enc, q.source, p.source, 0);
        const int32_t dx = wrap_sub(p.x, q.x);
        s_.ic_dx.compress(enc, s_.x_median[m].get(), dx, n == 1);
        s_.x_median[m].add(dx);
        const int32_t dy = wrap_sub(p.y, q.y);
        s_.ic_dy.compress(enc, s_.y_median[m].get(), dy, y_context(s_.ic_dx.k(), n));
        s_.y_median[m].add(dy);
        const unsigned kz = (s_.ic_dx.k() + s_.ic_dy.k()) / 2;
        s_.ic_z.compress(enc, s_.last_height[l], p.z, z_context(kz, n));
        s_.last_height[l] = p.z;
        s_.last = p;
    }

  private:
    Point10State s_{false};
};

// ---- version 1 ---------------------------------------------------------------

// The median of three values.
int32_t median3(const int32_t v[3]) {
    if (v[0] < v[1]) {
        if (v[1] < v[2]) return v[1];
        if (v[0] < v[2]) return v[2];
        return v[0];
    }
    if (v[0] < v[2]) return v[0];
    if (v[1] < v[2]) return v[2];
    return v[1];
}

class Point10DecoderV1 final : public PointwiseItemDecoder {
  public:
    void first(const uint8_t *raw) override {
        last_.load(raw);
    }
    void decode(ArithmeticDecoder &dec, uint8_t *out) override {
        Point10 &p = last_;
        const int32_t dx = ic_dx_.decompress(dec, median3(x_diffs_), 0);
        p.x = wrap_add(p.x, dx);
        const unsigned kx = ic_dx_.k();
        const int32_t dy = ic_dy_.decompress(dec, median3(y_diffs_), kx < 19 ? kx : 19);
        p.y = wrap_add(p.y, dy);
        const unsigned k = (kx + ic_dy_.k()) / 2;
        p.z = ic_z_.decompress(dec, p.z, k < 19 ? k : 19);
        const unsigned changed = dec.decode_symbol(changed_);
        if (changed & 32)
            p.intensity = static_cast<uint16_t>(ic_intensity_.decompress(dec, p.intensity, 0));
        if (changed & 16) p.returns = static_cast<uint8_t>(dec.decode_symbol(returns_[p.returns]));
        if (changed & 8)
            p.classification =
                static_cast<uint8_t>(dec.decode_symbol(classification_[p.classification]));
        if (changed & 4)
            p.scan_angle = static_cast<uint8_t>(
                ic_scan_angle_.decompress(dec, static_cast<int8_t>(p.scan_angle), k < 3));
        if (changed & 2)
            p.user_data = static_cast<uint8_t>(dec.decode_symbol(user_data_[p.user_data]));
        if (changed & 1) p.source = static_cast<uint16_t>(ic_source_.decompress(dec, p.source, 0));
        x_diffs_[next_] = dx;
        y_diffs_[next_] = dy;
        next_ = next_ == 2 ? 0 : next_ + 1;
        p.store(out);
    }

  private:
    Point10 last_;
    int32_t x_diffs_[3] = {};
    int32_t y_diffs_[3] = {};
    unsigned next_ = 0;
    IntegerCodec ic_dx_{32, 1, true}, ic_dy_{32, 20, true}, ic_z_{32, 20, true};
    IntegerCodec ic_intensity_{16, 1, true}, ic_scan_angle_{8, 2, true}, ic_source_{16, 1, true};
    SymbolModel changed_{64, true};
    ModelSet returns_{256, 256, true}, classification_{256, 256, true}, user_data_{256, 256, true};
};

}  // namespace

std::unique_ptr<PointwiseItemDecoder> make_point10_decoder(unsigned version) {
    if (version == 1) return std::make_unique<Point10DecoderV1>();
    return std::make_unique<Point10DecoderV2>();
}

std::unique_ptr<PointwiseItemEncoder> make_point10_encoder() {
    return std::make_unique<Point10EncoderV2>();
}

}  // namespace laz
