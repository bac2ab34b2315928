#include "item_gpstime11.h"

#include "adaptive_models.h"
#include "integer_codec.h"
#include "record_bytes.h"

namespace laz {
namespace {

// ---- version 2 ---------------------------------------------------------------

constexpr int32_t kMulti = 500;
constexpr int32_t kMultiMinus = -10;
constexpr uint32_t kMultiUnchanged = kMulti - kMultiMinus + 1;
constexpr uint32_t kMultiCodeFull = kMulti - kMultiMinus + 2;
constexpr uint32_t kMultiTotal = kMulti - kMultiMinus + 6;

// The ratio of two differences, rounded half away from zero, held within
// the range where it decides anything.
int32_t ratio(int32_t diff, int32_t last_diff) {
    float f = static_cast<float>(diff) / static_cast<float>(last_diff);
    if (f > 1e6f) f = 1e6f;
    if (f < -1e6f) f = -1e6f;
    return f >= 0 ? static_cast<int32_t>(f + 0.5f) : static_cast<int32_t>(f - 0.5f);
}

struct GpsState {
    explicit GpsState(bool dec) : multi(kMultiTotal, dec), zero_diff(6, dec), ic(32, 9, dec) {}
    SymbolModel multi;
    SymbolModel zero_diff;
    IntegerCodec ic;
    unsigned last = 0, next = 0;
    uint64_t times[4] = {};
    int32_t diffs[4] = {};
    int32_t extremes[4] = {};

    // Counts a difference far from the last one; the fourth becomes the new one.
    void count_extreme(int32_t diff) {
        if (++extremes[last] > 3) {
            diffs[last] = diff;
            extremes[last] = 0;
        }
    }
};

class GpsTimeDecoderV2 final : public PointwiseItemDecoder {
  public:
    void first(const uint8_t *raw) override {
        s_.times[0] = load_u64(raw);
    }
    void decode(ArithmeticDecoder &dec, uint8_t *out) override {
        // A switch of sequence is followed by the time in that sequence; a
        // second switch in a row comes only from damaged bytes, and ends it.
        for (int switches = 0; switches < 4; ++switches)
            if (decode_in_sequence(dec)) break;
        store_u64(out, s_.times[s_.last]);
    }

  private:
    // Returns false when the sequence was switched and the time is still to come.
    bool decode_in_sequence(ArithmeticDecoder &dec) {
        const unsigned last = s_.last;
        if (s_.diffs[last] == 0) {
            const uint32_t multi = dec.decode_symbol(s_.zero_diff);
            if (multi == 1) {
                s_.diffs[last] = s_.ic.decompress(dec, 0, 0);
                s_.times[last] += static_cast<uint64_t>(static_cast<int64_t>(s_.diffs[last]));
                s_.extremes[last] = 0;
            } else if (multi == 2) {
                read_full(dec);
            } else if (multi > 2) {
                s_.last = (last + multi - 2) & 3;
                return false;
            }
            return true;
        }
        const uint32_t multi = dec.decode_symbol(s_.multi);
        if (multi == 1) {
            s_.times[last] += static_cast<uint64_t>(
                static_cast<int64_t>(s_.ic.decompress(dec, s_.diffs[last], 1)));
            s_.extremes[last] = 0;
        } else if (multi < kMultiUnchanged) {
            int32_t diff;
            if (multi == 0) {
                diff = s_.ic.decompress(dec, 0, 7);
                s_.count_extreme(diff);
            } else if (multi < static_cast<uint32_t>(kMulti)) {
                const int32_t pred = wrap_mul(static_cast<int32_t>(multi), s_.diffs[last]);
                diff = s_.ic.decompress(dec, pred, multi < 10 ? 2 : 3);
            } else if (multi == static_cast<uint32_t>(kMulti)) {
                diff = s_.ic.decompress(dec, wrap_mul(kMulti, s_.diffs[last]), 4);
                s_.count_extreme(diff);
            } else {
                const int32_t m = kMulti - static_cast<int32_t>(multi);
                if (m > kMultiMinus) {
                    diff = s_.ic.decompress(dec, wrap_mul(m, s_.diffs[last]), 5);
                } else {
                    diff = s_.ic.decompress(dec, wrap_mul(kMultiMinus, s_.diffs[last]), 6);
                    s_.count_extreme(diff);
                }
            }
            s_.times[last] += static_cast<uint64_t>(static_cast<int64_t>(diff));
        } else if (multi == kMultiCodeFull) {
            read_full(dec);
        } else if (multi > kMultiCodeFull) {
            s_.last = (last + multi - kMultiCodeFull) & 3;
            return false;
        }
        return true;
    }
    void read_full(ArithmeticDecoder &dec) {
        s_.next = (s_.next + 1) & 3;
        const int32_t high =
            s_.ic.decompress(dec, static_cast<int32_t>(s_.times[s_.last] >> 32), 8);
        s_.times[s_.next] =
            (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | dec.read_int();
        s_.last = s_.next;
        s_.diffs[s_.last] = 0;
        s_.extremes[s_.last] = 0;
    }

    GpsState s_{true};
};

class GpsTimeEncoderV2 final : public PointwiseItemEncoder {
  public:
    void first(const uint8_t *raw) override {
        s_.times[0] = load_u64(raw);
    }
    void encode(ArithmeticEncoder &enc, const uint8_t *field) override {
        const uint64_t t = load_u64(field);
        // At most one switch of sequence: the time fits the one switched to.
        if (!encode_in_sequence(enc, t)) encode_in_sequence(enc, t);
    }

  private:
    // Whether a 64-bit difference fits 32 bits.
    static bool fits(uint64_t a, uint64_t b, int32_t &diff) {
        const int64_t d = static_cast<int64_t>(a - b);
        diff = static_cast<int32_t>(d);
        return d == diff;
    }
    // The sequence 1 to 3 places on whose last time t is near, or 0.
    unsigned other_sequence(uint64_t t) const {
        int32_t diff;
        for (unsigned i = 1; i < 4; ++i)
            if (fits(t, s_.times[(s_.last + i) & 3], diff)) return i;
        return 0;
    }
    void write_full(ArithmeticEncoder &enc, uint64_t t) {
        s_.ic.compress(enc, static_cast<int32_t>(s_.times[s_.last] >> 32),
                       static_cast<int32_t>(t >> 32), 8);
        enc.write_int(static_cast<uint32_t>(t));
        s_.next = (s_.next + 1) & 3;
        s_.last = s_.next;
        s_.diffs[s_.last] = 0;
        s_.extremes[s_.last] = 0;
    }
    // Returns false when it switched the sequence and the time is still to code.
    bool encode_in_sequence(ArithmeticEncoder &enc, uint64_t t) {
        const unsigned last = s_.last;
        int32_t diff;
        if (s_.diffs[last] == 0) {
            if (t == s_.times[last]) {
                enc.encode_symbol(s_.zero_diff, 0);
                return true;
            }
            if (fits(t, s_.times[last], diff)) {
                enc.encode_symbol(s_.zero_diff, 1);
                s_.ic.compress(enc, 0, diff, 0);
                s_.diffs[last] = diff;
                s_.extremes[last] = 0;
            } else if (const unsigned i = other_sequence(t)) {
                enc.encode_symbol(s_.zero_diff, i + 2);
                s_.last = (last + i) & 3;
                return false;
            } else {
                enc.encode_symbol(s_.zero_diff, 2);
                write_full(enc, t);
            }
            s_.times[s_.last] = t;
            return true;
        }
        if (t == s_.times[last]) {
            enc.encode_symbol(s_.multi, kMultiUnchanged);
            return true;
        }
        if (fits(t, s_.times[last], diff)) {
            encode_multiple(enc, diff);
        } else if (const unsigned i = other_sequence(t)) {
            enc.encode_symbol(s_.multi, kMultiCodeFull + i);
            s_.last = (last + i) & 3;
            return false;
        } else {
            enc.encode_symbol(s_.multi, kMultiCodeFull);
            write_full(enc, t);
        }
        s_.times[s_.last] = t;
        return true;
    }
    // A difference that fits 32 bits, as a multiple of the sequence's last one.
    void encode_multiple(ArithmeticEncoder &enc, int32_t diff) {
        const unsigned last = s_.last;
        const int32_t multi = ratio(diff, s_.diffs[last]);
        if (multi == 1) {
            enc.encode_symbol(s_.multi, 1);
            s_.ic.compress(enc, s_.diffs[last], diff, 1);
            s_.extremes[last] = 0;
        } else if (multi > 0 && multi < kMulti) {
            enc.encode_symbol(s_.multi, static_cast<uint32_t>(multi));
            s_.ic.compress(enc, wrap_mul(multi, s_.diffs[last]), diff, multi < 10 ? 2 : 3);
        } else if (multi >= kMulti) {
            enc.encode_symbol(s_.multi, kMulti);
            s_.ic.compress(enc, wrap_mul(kMulti, s_.diffs[last]), diff, 4);
            s_.count_extreme(diff);
        } else if (multi < 0 && multi > kMultiMinus) {
            enc.encode_symbol(s_.multi, static_cast<uint32_t>(kMulti - multi));
            s_.ic.compress(enc, wrap_mul(multi, s_.diffs[last]), diff, 5);
        } else if (multi < 0) {
            enc.encode_symbol(s_.multi, static_cast<uint32_t>(kMulti - kMultiMinus));
            s_.ic.compress(enc, wrap_mul(kMultiMinus, s_.diffs[last]), diff, 6);
            s_.count_extreme(diff);
        } else {
            enc.encode_symbol(s_.multi, 0);
            s_.ic.compress(enc, 0, diff, 7);
            s_.count_extreme(diff);
        }
    }

    GpsState s_{false};
};

// ---- version 1 ---------------------------------------------------------------

constexpr uint32_t kMultiMaxV1 = 512;

class GpsTimeDecoderV1 final : public PointwiseItemDecoder {
  public:
    void first(const uint8_t *raw) override {
        last_ = load_u64(raw);
    }
    void decode(ArithmeticDecoder &dec, uint8_t *out) override {
        if (last_diff_ == 0) {
            const uint32_t multi = dec.decode_symbol(zero_diff_);
            if (multi == 1) {
                last_diff_ = ic_.decompress(dec, 0, 0);
                last_ += static_cast<uint64_t>(static_cast<int64_t>(last_diff_));
            } else if (multi == 2) {
                last_ = read_u64(dec);
            }
        } else {
            const uint32_t multi = dec.decode_symbol(multi_);
            if (multi < kMultiMaxV1 - 2) {
                int32_t diff;
                if (multi == 1) {
                    diff = ic_.decompress(dec, last_diff_, 1);
                    last_diff_ = diff;
                    extremes_ = 0;
                } else if (multi == 0) {
                    diff = ic_.decompress(dec, last_diff_ / 4, 2);
                    count_extreme(diff);
                } else {
                    const unsigned context = multi < 10 ? 3 : (multi < 50 ? 4 : 5);
                    diff = ic_.decompress(dec, wrap_mul(last_diff_, static_cast<int32_t>(multi)),
                                          context);
                    if (multi == kMultiMaxV1 - 3) count_extreme(diff);
                }
                last_ += static_cast<uint64_t>(static_cast<int64_t>(diff));
            } else if (multi < kMultiMaxV1 - 1) {
                last_ = read_u64(dec);
            }
        }
        store_u64(out, last_);
    }

  private:
    static uint64_t read_u64(ArithmeticDecoder &dec) {
        const uint64_t low = dec.read_int();
        return low | (static_cast<uint64_t>(dec.read_int()) << 32);
    }
    void count_extreme(int32_t diff) {
        if (++extremes_ > 3) {
            last_diff_ = diff;
            extremes_ = 0;
        }
    }

    uint64_t last_ = 0;
    int32_t last_diff_ = 0;
    int32_t extremes_ = 0;
    SymbolModel multi_{kMultiMaxV1, true};
    SymbolModel zero_diff_{3, true};
    IntegerCodec ic_{32, 6, true};
};

}  // namespace

std::unique_ptr<PointwiseItemDecoder> make_gpstime11_decoder(unsigned version) {
    if (version == 1) return std::make_unique<GpsTimeDecoderV1>();
    return std::make_unique<GpsTimeDecoderV2>();
}

std::unique_ptr<PointwiseItemEncoder> make_gpstime11_encoder() {
    return std::make_unique<GpsTimeEncoderV2>();
}

}  // namespace laz
