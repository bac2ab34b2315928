#include "item_point14.h"

#include <array>
#include <cmath>

#include "adaptive_models.h"
#include "integer_codec.h"
#include "record_bytes.h"

namespace laz {
namespace {

struct Point14 {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t returns = 0;  // return number (low 4 bits), number of returns
    uint8_t flags = 0;    // class flags, scanner channel, scan direction, edge
    uint8_t classification = 0;
    uint8_t user_data = 0;
    uint16_t scan_angle = 0;
    uint16_t source = 0;
    uint64_t gps = 0;

    void load(const uint8_t *p) {
        x = load_i32(p);
        y = load_i32(p + 4);
        z = load_i32(p + 8);
        intensity = load_u16(p + 12);
        returns = p[14];
        flags = p[15];
        classification = p[16];
        user_data = p[17];
        scan_angle = load_u16(p + 18);
        source = load_u16(p + 20);
        gps = load_u64(p + 22);
    }
    void store(uint8_t *p) const {
        store_u32(p, static_cast<uint32_t>(x));
        store_u32(p + 4, static_cast<uint32_t>(y));
        store_u32(p + 8, static_cast<uint32_t>(z));
        store_u16(p + 12, intensity);
        p[14] = returns;
        p[15] = flags;
        p[16] = classification;
        p[17] = user_data;
        store_u16(p + 18, scan_angle);
        store_u16(p + 20, source);
        store_u64(p + 22, gps);
    }
    unsigned r() const {
        return returns & 15u;
    }
    unsigned n() const {
        return returns >> 4;
    }
    void set_returns(unsigned rn, unsigned nr) {
        returns = static_cast<uint8_t>((rn & 15u) | (nr << 4));
    }
    unsigned channel() const {
        return (flags >> 4) & 3u;
    }
    void set_channel(unsigned c) {
        flags = static_cast<uint8_t>((flags & 0xCFu) | (c << 4));
    }
    // The flags without the channel: class flags, scan direction << 4, edge << 5.
    unsigned coded_flags() const {
        return (flags & 15u) | ((flags >> 2) & 0x30u);
    }
    void set_coded_flags(unsigned f) {
        flags = static_cast<uint8_t>((flags & 0x30u) | (f & 15u) | ((f & 0x30u) << 2));
    }
};

constexpr uint8_t kReturnMap6[16][16] = {{0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
                                         {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                                         {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
                                         {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                         {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                         {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                         {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                         {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
                                         {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
                                         {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
                                         {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
                                         {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
                                         {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
                                         {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
                                         {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
                                         {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

// The distance of return r from the middle of a pulse of n, at most 7.
unsigned return_level(unsigned n, unsigned r) {
    const unsigned d = n > r ? n - r : r - n;
    return d < 7 ? d : 7;
}

constexpr int32_t kMulti = 500;
constexpr int32_t kMultiMinus = -10;
constexpr uint32_t kMultiCodeFull = 511;

// The state of one scanner channel, for encoding or decoding.
struct Channel {
    explicit Channel(bool dec)
        : changed(8, 128, dec),
          scanner_channel(3, dec),
          rn_gps_same(13, dec),
          nr(16, 16, dec),
          rn(16, 16, dec),
          classification(64, 256, dec),
          flags(64, 64, dec),
          user_data(64, 256, dec),
          gps_multi(515, dec),
          gps_zero_diff(5, dec),
          ic_dx(32, 2, dec),
          ic_dy(32, 22, dec),
          ic_z(32, 20, dec),
          ic_intensity(16, 4, dec),
          ic_scan_angle(16, 2, dec),
          ic_source(16, 1, dec),
          ic_gps(32, 9, dec) {}

    // Starts from a record: this channel's first, or the last of another.
    void start_from(const Point14 &p) {
        last = p;
        last_z.fill(p.z);
        last_intensity.fill(p.intensity);
        gps_times[0] = p.gps;
    }
    void count_extreme(int32_t diff) {
        if (++gps_extremes[gps_last] > 3) {
            gps_diffs[gps_last] = diff;
            gps_extremes[gps_last] = 0;
        }
    }

    ModelSet changed;
    SymbolModel scanner_channel, rn_gps_same;
    ModelSet nr, rn, classification, flags, user_data;
    SymbolModel gps_multi, gps_zero_diff;
    IntegerCodec ic_dx, ic_dy, ic_z, ic_intensity, ic_scan_angle, ic_source, ic_gps;

    Point14 last;
    bool gps_changed = false;
    std::array<uint16_t, 8> last_intensity{};
    std::array<int32_t, 8> last_z{};
    Median5 x_median[12], y_median[12];
    unsigned gps_last = 0, gps_next = 0;
    uint64_t gps_times[4] = {};
    int32_t gps_diffs[4] = {};
    int32_t gps_extremes[4] = {};
};

// The context of the changes' model: the last record's return and GPS change.
unsigned change_context(const Channel &c) {
    return (c.last.r() == 1) | (c.last.r() >= c.last.n()) << 1 | c.gps_changed << 2;
}

enum Layers { kXY, kZ, kClass, kFlags, kIntensity, kScanAngle, kUserData, kSource, kGps };

class Channels {
  public:
    explicit Channels(bool dec) : dec_(dec) {}
    Channel &get(unsigned k) {
        return *channels_[k];
    }
    bool has(unsigned k) const {
        return channels_[k] != nullptr;
    }
    Channel &make(unsigned k) {
        channels_[k] = std::make_unique<Channel>(dec_);
        return *channels_[k];
    }

  private:
    bool dec_;
    std::unique_ptr<Channel> channels_[4];
};

// ---- decoding ------------------------------------------------------------------

class Point14Decoder final : public LayeredItemDecoder {
  public:
    size_t layer_count() const override {
        return kPoint14Layers;
    }
    void first(const uint8_t *raw, unsigned) override {
        Point14 p;
        p.load(raw);
        last_channel_ = p.channel();
        channels_.make(last_channel_).start_from(p);
    }
    void start_layers(const Layer *layers) override {
        for (size_t k = 0; k < kPoint14Layers; ++k) {
            present_[k] = layers[k].begin != layers[k].end;
            if (present_[k]) dec_[k].start(layers[k].begin, layers[k].end);
        }
    }
    uint64_t missing_bytes() const override {
        uint64_t missing = 0;
        for (const ArithmeticDecoder &d : dec_) missing += d.missing_bytes();
        return missing;
    }
    void decode(uint8_t *out, unsigned &context) override;

  private:
    unsigned decode_returns(Channel &c, unsigned changed);
    void decode_xyz(Channel &c, unsigned n, unsigned r, bool gps_changed);
    void decode_attributes(Channel &c, unsigned changed, unsigned n, unsigned r);
    void decode_gps(Channel &c);
    bool decode_gps_in_sequence(Channel &c);

    Channels channels_{true};
    unsigned last_channel_ = 0;
    std::array<ArithmeticDecoder, kPoint14Layers> dec_;
    std::array<bool, kPoint14Layers> present_{};
};

void Point14Decoder::decode(uint8_t *out, unsigned &context) {
    Channel &prev = channels_.get(last_channel_);
    const unsigned changed = dec_[kXY].decode_symbol(prev.changed[change_context(prev)]);
    unsigned sc = last_channel_;
    context = 0;
    if (changed & 64) {
        sc = (sc + dec_[kXY].decode_symbol(prev.scanner_channel) + 1) % 4;
        context = sc;
    }
    if (!channels_.has(sc)) channels_.make(sc).start_from(prev.last);
    last_channel_ = sc;
    Channel &c = channels_.get(sc);
    c.last.set_channel(sc);
    const unsigned r = decode_returns(c, changed);
    const unsigned n = c.last.n();
    const bool gps_changed = (changed & 16) != 0;
    decode_xyz(c, n, r, gps_changed);
    decode_attributes(c, changed, n, r);
    if (gps_changed) decode_gps(c);
    c.gps_changed = gps_changed;
    c.last.store(out);
}

unsigned Point14Decoder::decode_returns(Channel &c, unsigned changed) {
    ArithmeticDecoder &dec = dec_[kXY];
    unsigned n = c.last.n(), r = c.last.r();
    if (changed & 4) n = dec.decode_symbol(c.nr[n]);
    switch (changed & 3) {
        case 1:
            r = (r + 1) % 16;
            break;
        case 2:
            r = (r + 15) % 16;
            break;
        case 3:
            if (changed & 16)
                r = dec.decode_symbol(c.rn[r]);
            else
                r = (r + dec.decode_symbol(c.rn_gps_same) + 2) % 16;
            break;
        default:
            break;
    }
    c.last.set_returns(r, n);
    return r;
}

void Point14Decoder::decode_xyz(Channel &c, unsigned n, unsigned r, bool gps_changed) {
    ArithmeticDecoder &dec = dec_[kXY];
    const unsigned m = (kReturnMap6[n][r] << 1) | gps_changed;
    const int32_t dx = c.ic_dx.decompress(dec, c.x_median[m].get(), n == 1);
    c.last.x = wrap_add(c.last.x, dx);
    c.x_median[m].add(dx);
    const unsigned kx = (c.ic_dx.k() < 20 ? c.ic_dx.k() : 20) & ~1u;
    const int32_t dy = c.ic_dy.decompress(dec, c.y_median[m].get(), kx | (n == 1));
    c.last.y = wrap_add(c.last.y, dy);
    c.y_median[m].add(dy);
    if (present_[kZ]) {
        unsigned kz = (c.ic_dx.k() + c.ic_dy.k()) / 2;
        kz = (kz < 18 ? kz : 18) & ~1u;
        const unsigned l = return_level(n, r);
        c.last.z = c.ic_z.decompress(dec_[kZ], c.last_z[l], kz | (n == 1));
        c.last_z[l] = c.last.z;
    }
}

void Point14Decoder::decode_attributes(Channel &c, unsigned changed, unsigned n, unsigned r) {
    Point14 &p = c.last;
    if (present_[kClass]) {
        const unsigned ctx = ((r == 1) && (r >= n)) | ((p.classification & 0x1Fu) << 1);
        p.classification = static_cast<uint8_t>(dec_[kClass].decode_symbol(c.classification[ctx]));
    }
    if (present_[kFlags]) p.set_coded_flags(dec_[kFlags].decode_symbol(c.flags[p.coded_flags()]));
    if (present_[kIntensity]) {
        const unsigned ctx = ((changed >> 4) & 1) | (r >= n) << 1 | (r == 1) << 2;
        p.intensity = static_cast<uint16_t>(
            c.ic_intensity.decompress(dec_[kIntensity], c.last_intensity[ctx], ctx >> 1));
        c.last_intensity[ctx] = p.intensity;
    }
    if (changed & 8)
        p.scan_angle = static_cast<uint16_t>(c.ic_scan_angle.decompress(
            dec_[kScanAngle], static_cast<int16_t>(p.scan_angle), (changed >> 4) & 1));
    if (present_[kUserData])
        p.user_data =
            static_cast<uint8_t>(dec_[kUserData].decode_symbol(c.user_data[p.user_data / 4]));
    if (changed & 32)
        p.source = static_cast<uint16_t>(c.ic_source.decompress(dec_[kSource], p.source, 0));
}

void Point14Decoder::decode_gps(Channel &c) {
    // A switch of sequence is followed by the time in that sequence; more
    // switches in a row come only from damaged bytes.
    for (int switches = 0; switches < 4; ++switches)
        if (decode_gps_in_sequence(c)) break;
    c.last.gps = c.gps_times[c.gps_last];
}

bool Point14Decoder::decode_gps_in_sequence(Channel &c) {
    ArithmeticDecoder &dec = dec_[kGps];
    const unsigned last = c.gps_last;
    auto read_full = [&]() {
        c.gps_next = (c.gps_next + 1) & 3;
        const int32_t high =
            c.ic_gps.decompress(dec, static_cast<int32_t>(c.gps_times[last] >> 32), 8);
        c.gps_times[c.gps_next] =
            (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | dec.read_int();
        c.gps_last = c.gps_next;
        c.gps_diffs[c.gps_last] = 0;
        c.gps_extremes[c.gps_last] = 0;
    };
    if (c.gps_diffs[last] == 0) {
        const uint32_t multi = dec.decode_symbol(c.gps_zero_diff);
        if (multi == 0) {
            c.gps_diffs[last] = c.ic_gps.decompress(dec, 0, 0);
            c.gps_times[last] += static_cast<uint64_t>(static_cast<int64_t>(c.gps_diffs[last]));
            c.gps_extremes[last] = 0;
        } else if (multi == 1) {
            read_full();
        } else {
            c.gps_last = (last + multi - 1) & 3;
            return false;
        }
        return true;
    }
    const uint32_t multi = dec.decode_symbol(c.gps_multi);
    if (multi == kMultiCodeFull) {
        read_full();
        return true;
    }
    if (multi > kMultiCodeFull) {
        c.gps_last = (last + multi - kMultiCodeFull) & 3;
        return false;
    }
    int32_t diff;
    const int32_t last_diff = c.gps_diffs[last];
    if (multi == 1) {
        diff = c.ic_gps.decompress(dec, last_diff, 1);
        c.gps_extremes[last] = 0;
    } else if (multi == 0) {
        diff = c.ic_gps.decompress(dec, 0, 7);
        c.count_extreme(diff);
    } else if (multi < static_cast<uint32_t>(kMulti)) {
        diff = c.ic_gps.decompress(dec, wrap_mul(static_cast<int32_t>(multi), last_diff),
                                   multi < 10 ? 2 : 3);
    } else if (multi == static_cast<uint32_t>(kMulti)) {
        diff = c.ic_gps.decompress(dec, wrap_mul(kMulti, last_diff), 4);
        c.count_extreme(diff);
    } else {
        const int32_t m = kMulti - static_cast<int32_t>(multi);
        if (m > kMultiMinus) {
            diff = c.ic_gps.decompress(dec, wrap_mul(m, last_diff), 5);
        } else {
            diff = c.ic_gps.decompress(dec, wrap_mul(kMultiMinus, last_diff), 6);
            c.count_extreme(diff);
        }
    }
    c.gps_times[last] += static_cast<uint64_t>(static_cast<int64_t>(diff));
    return true;
}

// ---- encoding ------------------------------------------------------------------

class Point14Encoder final : public LayeredItemEncoder {
  public:
    Point14Encoder() {
        for (size_t k = 0; k < kPoint14Layers; ++k)
            enc_[k] = std::make_unique<ArithmeticEncoder>(bytes_[k]);
        used_[kXY] = used_[kZ] = true;
    }
    void first(const uint8_t *raw, unsigned) override {
        Point14 p;
        p.load(raw);
        last_channel_ = p.channel();
        channels_.make(last_channel_).start_from(p);
    }
    void encode(const uint8_t *field, unsigned &context) override;
    void finish(std::vector<const std::vector<uint8_t> *> &layers) override {
        for (size_t k = 0; k < kPoint14Layers; ++k) {
            enc_[k]->done();
            layers.push_back(used_[k] ? &bytes_[k] : &empty_);
        }
    }

  private:
    void encode_returns(Channel &c, const Point14 &p, unsigned last_n, unsigned last_r,
                        unsigned changed);
    void encode_xyz(Channel &c, const Point14 &p, bool gps_changed);
    void encode_attributes(Channel &c, const Point14 &p, bool gps_changed);
    void encode_gps(Channel &c, uint64_t t);
    bool encode_gps_in_sequence(Channel &c, uint64_t t);
    void encode_gps_multiple(Channel &c, int32_t diff);

    Channels channels_{false};
    unsigned last_channel_ = 0;
    std::array<std::vector<uint8_t>, kPoint14Layers> bytes_;
    std::array<std::unique_ptr<ArithmeticEncoder>, kPoint14Layers> enc_;
    std::array<bool, kPoint14Layers> used_{};
    std::vector<uint8_t> empty_;
};

void Point14Encoder::encode(const uint8_t *field, unsigned &context) {
    Point14 p;
    p.load(field);
    const unsigned sc = p.channel();
    Channel &prev = channels_.get(last_channel_);
    const unsigned change_ctx = change_context(prev);
    // The changes are taken against this channel's last record, or the last
    // record of all when the channel is new.
    const Point14 &old = channels_.has(sc) ? channels_.get(sc).last : prev.last;
    const bool gps_changed = p.gps != old.gps;
    const unsigned last_n = old.n(), last_r = old.r(), n = p.n(), r = p.r();
    const bool up = r == (last_r + 1) % 16, down = r == (last_r + 15) % 16;
    const bool misc = r != last_r && !up && !down;
    const unsigned changed = (up || misc) | (down || misc) << 1 | (n != last_n) << 2 |
                             (p.scan_angle != old.scan_angle) << 3 | gps_changed << 4 |
                             (p.source != old.source) << 5 | (sc != last_channel_) << 6;
    ArithmeticEncoder &enc = *enc_[kXY];
    enc.encode_symbol(prev.changed[change_ctx], changed);
    context = 0;
    if (sc != last_channel_) {
        enc.encode_symbol(prev.scanner_channel, (sc + 4 - last_channel_ - 1) % 4);
        context = sc;
    }
    if (!channels_.has(sc)) channels_.make(sc).start_from(prev.last);
    Channel &c = channels_.get(sc);
    encode_returns(c, p, last_n, last_r, changed);
    encode_xyz(c, p, gps_changed);
    encode_attributes(c, p, gps_changed);
    if (gps_changed) encode_gps(c, p.gps);
    last_channel_ = sc;
    c.gps_changed = gps_changed;
    c.last = p;
}

void Point14Encoder::encode_returns(Channel &c, const Point14 &p, unsigned last_n, unsigned last_r,
                                    unsigned changed) {
    ArithmeticEncoder &enc = *enc_[kXY];
    if (changed & 4) enc.encode_symbol(c.nr[last_n], p.n());
    if ((changed & 3) != 3) return;
    if (changed & 16) {
        enc.encode_symbol(c.rn[last_r], p.r());
    } else {
        const int diff = static_cast<int>(p.r()) - static_cast<int>(last_r);
        enc.encode_symbol(c.rn_gps_same, static_cast<uint32_t>(diff > 1 ? diff - 2 : diff + 14));
    }
}

void Point14Encoder::encode_xyz(Channel &c, const Point14 &p, bool gps_changed) {
    ArithmeticEncoder &enc = *enc_[kXY];
    const unsigned n = p.n(), r = p.r();
    const unsigned m = (kReturnMap6[n][r] << 1) | gps_changed;
    const int32_t dx = wrap_sub(p.x, c.last.x);
    c.ic_dx.compress(enc, c.x_median[m].get(), dx, n == 1);
    c.x_median[m].add(dx);
    const unsigned kx = (c.ic_dx.k() < 20 ? c.ic_dx.k() : 20) & ~1u;
    const int32_t dy = wrap_sub(p.y, c.last.y);
    c.ic_dy.compress(enc, c.y_median[m].get(), dy, kx | (n == 1));
    c.y_median[m].add(dy);
    unsigned kz = (c.ic_dx.k() + c.ic_dy.k()) / 2;
    kz = (kz < 18 ? kz : 18) & ~1u;
    const unsigned l = return_level(n, r);
    c.ic_z.compress(*enc_[kZ], c.last_z[l], p.z, kz | (n == 1));
    c.last_z[l] = p.z;
}

void Point14Encoder::encode_attributes(Channel &c, const Point14 &p, bool gps_changed) {
    const Point14 &q = c.last;
    const unsigned n = p.n(), r = p.r();
    const unsigned class_ctx = ((r == 1) && (r >= n)) | ((q.classification & 0x1Fu) << 1);
    used_[kClass] = used_[kClass] || p.classification != q.classification;
    enc_[kClass]->encode_symbol(c.classification[class_ctx], p.classification);
    used_[kFlags] = used_[kFlags] || p.coded_flags() != q.coded_flags();
    enc_[kFlags]->encode_symbol(c.flags[q.coded_flags()], p.coded_flags());
    const unsigned ctx = gps_changed | (r >= n) << 1 | (r == 1) << 2;
    used_[kIntensity] = used_[kIntensity] || p.intensity != q.intensity;
    c.ic_intensity.compress(*enc_[kIntensity], c.last_intensity[ctx], p.intensity, ctx >> 1);
    c.last_intensity[ctx] = p.intensity;
    if (p.scan_angle != q.scan_angle) {
        used_[kScanAngle] = true;
        c.ic_scan_angle.compress(*enc_[kScanAngle], static_cast<int16_t>(q.scan_angle),
                                 static_cast<int16_t>(p.scan_angle), gps_changed);
    }
    used_[kUserData] = used_[kUserData] || p.user_data != q.user_data;
    enc_[kUserData]->encode_symbol(c.user_data[q.user_data / 4], p.user_data);
    if (p.source != q.source) {
        used_[kSource] = true;
        c.ic_source.compress(*enc_[kSource], q.source, p.source, 0);
    }
}

void Point14Encoder::encode_gps(Channel &c, uint64_t t) {
    used_[kGps] = true;
    if (!encode_gps_in_sequence(c, t)) encode_gps_in_sequence(c, t);
}

// Whether the difference of two times fits 32 bits.
bool fits(uint64_t a, uint64_t b, int32_t &diff) {
    const int64_t d = static_cast<int64_t>(a - b);
    diff = static_cast<int32_t>(d);
    return d == diff;
}

bool Point14Encoder::encode_gps_in_sequence(Channel &c, uint64_t t) {
    ArithmeticEncoder &enc = *enc_[kGps];
    const unsigned last = c.gps_last;
    int32_t diff;
    auto other = [&]() -> unsigned {
        for (unsigned i = 1; i < 4; ++i)
            if (fits(t, c.gps_times[(last + i) & 3], diff)) return i;
        return 0;
    };
    auto write_full = [&]() {
        c.ic_gps.compress(enc, static_cast<int32_t>(c.gps_times[last] >> 32),
                          static_cast<int32_t>(t >> 32), 8);
        enc.write_int(static_cast<uint32_t>(t));
        c.gps_next = (c.gps_next + 1) & 3;
        c.gps_last = c.gps_next;
        c.gps_diffs[c.gps_last] = 0;
        c.gps_extremes[c.gps_last] = 0;
    };
    const bool near = fits(t, c.gps_times[last], diff);
    if (c.gps_diffs[last] == 0) {
        if (near) {
            enc.encode_symbol(c.gps_zero_diff, 0);
            c.ic_gps.compress(enc, 0, diff, 0);
            c.gps_diffs[last] = diff;
            c.gps_extremes[last] = 0;
        } else if (const unsigned i = other()) {
            enc.encode_symbol(c.gps_zero_diff, i + 1);
            c.gps_last = (last + i) & 3;
            return false;
        } else {
            enc.encode_symbol(c.gps_zero_diff, 1);
            write_full();
        }
    } else if (near) {
        encode_gps_multiple(c, diff);
    } else if (const unsigned i = other()) {
        enc.encode_symbol(c.gps_multi, kMultiCodeFull + i);
        c.gps_last = (last + i) & 3;
        return false;
    } else {
        enc.encode_symbol(c.gps_multi, kMultiCodeFull);
        write_full();
    }
    c.gps_times[c.gps_last] = t;
    return true;
}

void Point14Encoder::encode_gps_multiple(Channel &c, int32_t diff) {
    ArithmeticEncoder &enc = *enc_[kGps];
    const unsigned last = c.gps_last;
    const int32_t last_diff = c.gps_diffs[last];
    float f = static_cast<float>(diff) / static_cast<float>(last_diff);
    if (f > 1e6f) f = 1e6f;
    if (f < -1e6f) f = -1e6f;
    const int32_t multi = static_cast<int32_t>(std::lround(f));
    if (multi > 0 && multi < kMulti) {
        enc.encode_symbol(c.gps_multi, static_cast<uint32_t>(multi));
        const unsigned ctx = multi == 1 ? 1 : (multi < 10 ? 2 : 3);
        c.ic_gps.compress(enc, wrap_mul(multi, last_diff), diff, ctx);
        if (multi == 1) c.gps_extremes[last] = 0;
    } else if (multi >= kMulti) {
        enc.encode_symbol(c.gps_multi, kMulti);
        c.ic_gps.compress(enc, wrap_mul(kMulti, last_diff), diff, 4);
        c.count_extreme(diff);
    } else if (multi < 0 && multi > kMultiMinus) {
        enc.encode_symbol(c.gps_multi, static_cast<uint32_t>(kMulti - multi));
        c.ic_gps.compress(enc, wrap_mul(multi, last_diff), diff, 5);
    } else if (multi < 0) {
        enc.encode_symbol(c.gps_multi, static_cast<uint32_t>(kMulti - kMultiMinus));
        c.ic_gps.compress(enc, wrap_mul(kMultiMinus, last_diff), diff, 6);
        c.count_extreme(diff);
    } else {
        enc.encode_symbol(c.gps_multi, 0);
        c.ic_gps.compress(enc, 0, diff, 7);
        c.count_extreme(diff);
    }
}

}  // namespace

std::unique_ptr<LayeredItemDecoder> make_point14_decoder() {
    return std::make_unique<Point14Decoder>();
}

std::unique_ptr<LayeredItemEncoder> make_point14_encoder() {
    return std::make_unique<Point14Encoder>();
}

}  // namespace laz
