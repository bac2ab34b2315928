// The arithmetic coder, its models and the integer compressor: what an
// encoder writes, a decoder with the same models reads back, from exactly the
// bytes written.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <random>
#include <vector>

#include "arithmetic_decoder.h"
#include "arithmetic_encoder.h"
#include "integer_codec.h"

namespace {

using laz::ArithmeticDecoder;
using laz::ArithmeticEncoder;

// The decoder read every byte the encoder wrote, and not one more.
void expect_all_read(const ArithmeticDecoder &dec, const std::vector<uint8_t> &bytes) {
    EXPECT_EQ(dec.missing_bytes(), 0u);
    EXPECT_EQ(dec.position(), bytes.data() + bytes.size());
}

struct SymbolCase {
    const char *name;
    uint32_t symbols;
    uint32_t spread;  // symbols drawn from [0, spread): a skewed stream when small
    size_t count;
};

// Cases print as their name in the tests' names.
void PrintTo(const SymbolCase &c, std::ostream *os) {
    *os << c.name;
}

class LazSymbolStreams : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(LazSymbolStreams, DecodeGivesBackWhatWasEncoded) {
    const SymbolCase c = GetParam();
    std::mt19937_64 engine(c.symbols * 7919 + c.count);
    std::vector<uint32_t> sent(c.count);
    for (uint32_t &s : sent) {
        // Mostly a few symbols, now and then any: the models' counts change.
        s = engine() % 10 == 0 ? static_cast<uint32_t>(engine() % c.symbols)
                               : static_cast<uint32_t>(engine() % c.spread);
    }
    std::vector<uint8_t> bytes;
    {
        ArithmeticEncoder enc(bytes);
        laz::SymbolModel m(c.symbols, false);
        for (uint32_t s : sent) enc.encode_symbol(m, s);
        enc.done();
    }
    ArithmeticDecoder dec;
    dec.start(bytes.data(), bytes.data() + bytes.size());
    laz::SymbolModel m(c.symbols, true);
    for (size_t k = 0; k < sent.size(); ++k)
        ASSERT_EQ(dec.decode_symbol(m), sent[k]) << "symbol " << k;
    expect_all_read(dec, bytes);
}

INSTANTIATE_TEST_SUITE_P(Models, LazSymbolStreams,
                         ::testing::Values(SymbolCase{"two", 2, 2, 5000},
                                           SymbolCase{"sixteen_no_table", 16, 3, 20000},
                                           SymbolCase{"seventeen_with_table", 17, 17, 20000},
                                           SymbolCase{"bytes_skewed", 256, 4, 50000},
                                           SymbolCase{"bytes_even", 256, 256, 50000},
                                           SymbolCase{"largest", 2048, 2048, 50000},
                                           SymbolCase{"largest_last_only", 2048, 1, 3000},
                                           SymbolCase{"one_symbol", 64, 1, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LazArithmeticCoder, EmptyStreamIsFourBytesAndReadsBackNothingMissing) {
    std::vector<uint8_t> bytes;
    ArithmeticEncoder enc(bytes);
    enc.done();
    // The decoder's start reads four bytes; the end of the code must hold them.
    ASSERT_EQ(bytes.size(), 4u);
    ArithmeticDecoder dec;
    dec.start(bytes.data(), bytes.data() + bytes.size());
    expect_all_read(dec, bytes);
}

TEST(LazArithmeticCoder, BitsRawBitsAndSymbolsInterleaved) {
    std::mt19937_64 engine(42);
    struct Step {
        int kind;  // 0 bit, 1 raw bits, 2 symbol
        unsigned bits;
        uint32_t value;
    };
    std::vector<Step> steps(30000);
    for (Step &s : steps) {
        s.kind = static_cast<int>(engine() % 3);
        s.bits = 1 + static_cast<unsigned>(engine() % 32);
        const uint64_t r = engine();
        s.value = s.kind == 0   ? (r % 5 == 0)
                  : s.kind == 1 ? static_cast<uint32_t>(r & ((uint64_t{1} << s.bits) - 1))
                                : static_cast<uint32_t>(r % 300);
    }
    // Extremes of the raw values.
    steps.push_back({1, 32, 0xFFFFFFFFu});
    steps.push_back({1, 32, 0});
    steps.push_back({1, 20, 0xFFFFF});
    std::vector<uint8_t> bytes;
    {
        ArithmeticEncoder enc(bytes);
        laz::BitModel bit;
        laz::SymbolModel sym(300, false);
        for (const Step &s : steps) {
            if (s.kind == 0) enc.encode_bit(bit, s.value);
            if (s.kind == 1) enc.write_bits(s.bits, s.value);
            if (s.kind == 2) enc.encode_symbol(sym, s.value);
        }
        enc.write_int(0xDEADBEEF);
        enc.done();
    }
    ArithmeticDecoder dec;
    dec.start(bytes.data(), bytes.data() + bytes.size());
    laz::BitModel bit;
    laz::SymbolModel sym(300, true);
    for (size_t k = 0; k < steps.size(); ++k) {
        const Step &s = steps[k];
        const uint32_t got = s.kind == 0   ? dec.decode_bit(bit)
                             : s.kind == 1 ? dec.read_bits(s.bits)
                                           : dec.decode_symbol(sym);
        ASSERT_EQ(got, s.value) << "step " << k;
    }
    EXPECT_EQ(dec.read_int(), 0xDEADBEEFu);
    expect_all_read(dec, bytes);
}

TEST(LazArithmeticCoder, BytesPastTheEndAreCountedNotRead) {
    const uint8_t bytes[2] = {0x12, 0x34};
    ArithmeticDecoder dec;
    dec.start(bytes, bytes + 2);
    EXPECT_EQ(dec.missing_bytes(), 2u);
    laz::SymbolModel m(256, true);
    for (int k = 0; k < 1000; ++k) dec.decode_symbol(m);
    EXPECT_GT(dec.missing_bytes(), 2u);
}

// ---- The integer compressor -------------------------------------------------------

struct IntegerCase {
    const char *name;
    unsigned bits;
    int32_t predicted;
    int32_t real;
};

// Cases print as their name in the tests' names.
void PrintTo(const IntegerCase &c, std::ostream *os) {
    *os << c.name;
}

class LazIntegerExtremes : public ::testing::TestWithParam<IntegerCase> {};

// Each value coded after a run of small corrections (so that the models have
// learnt them), then the value itself: decoded back whatever the distance.
TEST_P(LazIntegerExtremes, DecodeGivesBackTheValue) {
    const IntegerCase c = GetParam();
    const int32_t mask = c.bits == 32 ? -1 : static_cast<int32_t>((1u << c.bits) - 1);
    std::vector<uint8_t> bytes;
    {
        ArithmeticEncoder enc(bytes);
        laz::IntegerCodec ic(c.bits, 3, false);
        for (int k = 0; k < 200; ++k) ic.compress(enc, 10, 10 + k % 3, 0);
        ic.compress(enc, c.predicted, c.real, 2);
        ic.compress(enc, c.real, c.predicted, 1);
        enc.done();
    }
    ArithmeticDecoder dec;
    dec.start(bytes.data(), bytes.data() + bytes.size());
    laz::IntegerCodec ic(c.bits, 3, true);
    for (int k = 0; k < 200; ++k) ASSERT_EQ(ic.decompress(dec, 10, 0), 10 + k % 3);
    // Values of fewer than 32 bits come back within their range.
    EXPECT_EQ(ic.decompress(dec, c.predicted, 2) & mask, c.real & mask);
    EXPECT_EQ(ic.decompress(dec, c.real, 1) & mask, c.predicted & mask);
    expect_all_read(dec, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, LazIntegerExtremes,
    ::testing::Values(IntegerCase{"b32_min_from_max", 32, INT32_MAX, INT32_MIN},
                      IntegerCase{"b32_max_from_min", 32, INT32_MIN, INT32_MAX},
                      IntegerCase{"b32_min_from_zero", 32, 0, INT32_MIN},
                      IntegerCase{"b32_max_from_zero", 32, 0, INT32_MAX},
                      IntegerCase{"b32_equal", 32, 123456, 123456},
                      IntegerCase{"b32_one_more", 32, -1, 0},
                      IntegerCase{"b16_top_from_zero", 16, 0, 65535},
                      IntegerCase{"b16_zero_from_top", 16, 65535, 0},
                      IntegerCase{"b16_half", 16, 0, 32768}, IntegerCase{"b8_wrap", 8, 255, 0},
                      IntegerCase{"b8_negative_prediction", 8, -128, 127},
                      IntegerCase{"b8_signed_angle", 8, -90, 90}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LazIntegerCodec, TheBitLengthOfTheCorrection) {
    // k is the number of bits of |correction| (of correction - 1 when
    // positive), which the items use as a context.
    const struct {
        int32_t corr;
        unsigned k;
    } cases[] = {{0, 0}, {1, 0},  {2, 1},   {-1, 1},  {3, 2},    {-2, 2},        {-3, 2},
                 {5, 3}, {-4, 3}, {256, 8}, {257, 9}, {-256, 9}, {INT32_MAX, 31}};
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes;
        ArithmeticEncoder enc(bytes);
        laz::IntegerCodec ic(32, 1, false);
        ic.compress(enc, 0, c.corr, 0);
        EXPECT_EQ(ic.k(), c.k) << "correction " << c.corr;
    }
}

}  // namespace
