// The command-line phase, end to end: every refusal with its exact output and
// status, the order in which faults are reported, and the command lines that
// pass on to the list survey.
#include <gtest/gtest.h>

#include "Kavelin.h"
#include "kavelin_run.h"

using namespace fixture;

namespace {

struct Case {
    const char *label;
    std::vector<std::string> args;
    std::string out;  // exact stdout; the banner and usage are spliced in below
};

const std::string B = "<banner>";
const std::string U = "<usage>";

std::string expand(const std::string &text) {
    std::string out;
    for (size_t k = 0; k < text.size();) {
        if (text.compare(k, B.size(), B) == 0) {
            out += banner_text();
            k += B.size();
        } else if (text.compare(k, U.size(), U) == 0) {
            out += usage_text();
            k += U.size();
        } else {
            out += text[k++];
        }
    }
    return out;
}

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.label;
}

class Refusal : public ::testing::TestWithParam<Case> {};

TEST_P(Refusal, PrintsItsMessageAndEndsWith255) {
    const Case &c = GetParam();
    TempDir dir;
    const RunResult r = run_kavelin(c.args, dir.path());
    EXPECT_EQ(r.out, expand(c.out));
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.files.empty()) << "a refused command line wrote a file";
}

const std::string kCount = "\nMissing, or excessive number of, arguments\n";
const std::string kNoList = "\nCannot open ASCII file list for reading\n";

INSTANTIATE_TEST_SUITE_P(
    FailureTable, Refusal,
    ::testing::Values(
        Case{"no_arguments", {}, B + U},
        Case{"repeated_r",
             {"list", "prefix", "10", "-r", "1", "-r", "2"},
             "\nMultiple instances of -r argument\n"},
        Case{"repeated_b",
             {"list", "prefix", "10", "-b", "1", "-b", "2"},
             "\nMultiple instances of -b argument\n"},
        Case{"repeated_s",
             {"list", "prefix", "10", "-s", "-s"},
             "\nMultiple instances of -s argument\n"},
        Case{"repeated_x",
             {"list", "prefix", "10", "-x", "-s", "-x"},
             "\nMultiple instances of -x argument\n"},
        Case{"extended_switch_as_prefix",
             {"list", "-x", "10"},
             "\nInvalid sequence of arguments\n" + U},
        Case{"extended_switch_takes_no_value", {"list", "prefix", "10", "-x", "1"}, B + kCount + U},
        Case{"repeated_z",
             {"list", "prefix", "10", "-z", "-x", "-z"},
             "\nMultiple instances of -z argument\n"},
        Case{"repeated_z_before_repeated_x",
             {"list", "prefix", "10", "-z", "-x", "-z", "-x"},
             "\nMultiple instances of -x argument\n"},
        Case{"compressed_switch_as_tile_size",
             {"list", "prefix", "-z"},
             "\nInvalid sequence of arguments\n" + U},
        Case{"compressed_switch_takes_no_value",
             {"list", "prefix", "10", "-z", "1"},
             B + kCount + U},
        Case{
            "switch_as_prefix", {"list", "-r", "1", "10"}, "\nInvalid sequence of arguments\n" + U},
        Case{"switch_as_list", {"-s", "prefix", "10"}, "\nInvalid sequence of arguments\n" + U},
        Case{"one_argument_short", {"list", "prefix"}, B + kCount + U},
        Case{"one_argument_extra", {"list", "prefix", "10", "extra"}, B + kCount + U},
        Case{"value_missing_count", {"list", "prefix", "10", "-r"}, B + kCount + U},
        Case{"capital_switch_is_no_switch", {"list", "prefix", "10", "-R", "1"}, B + kCount + U},
        Case{"switch_as_value",
             {"list", "prefix", "10", "-r", "-s", "5"},
             B + "\nInvalid argument value (-s)\n"},
        Case{"resolution_zero",
             {"list", "prefix", "10", "-r", "0"},
             B + "\nResolution should be positive\n"},
        Case{"resolution_zero_decimals",
             {"list", "prefix", "10", "-r", "0.000"},
             B + "\nResolution should be positive\n"},
        Case{"resolution_negative",
             {"list", "prefix", "10", "-r", "-1"},
             B + "\nInvalid argument value (-1)\n"},
        Case{"resolution_two_points",
             {"list", "prefix", "10", "-r", "1.2.3"},
             B + "\nInvalid argument value (1.2.3)\n"},
        Case{"resolution_point_alone",
             {"list", "prefix", "10", "-r", "."},
             B + "\nInvalid argument value (.)\n"},
        Case{"resolution_four_decimals",
             {"list", "prefix", "10", "-r", "0.1234"},
             B + "\nFinest acceptable resolution precision is three digits. You specified "
                 "0.123400\n"},
        Case{"resolution_1_0005",
             {"list", "prefix", "10", "-r", "1.0005"},
             B + "\nFinest acceptable resolution precision is three digits. You specified "
                 "1.000500\n"},
        Case{"buffer_exponent",
             {"list", "prefix", "10", "-b", "1e3"},
             B + "\nInvalid argument value (1e3)\n"},
        Case{"buffer_zero",
             {"list", "prefix", "10", "-b", "0"},
             B + "\nBuffer should be positive\n"},
        Case{"buffer_four_decimals",
             {"list", "prefix", "10", "-b", "0.0005"},
             B + "\nFinest acceptable buffer precision is three digits. You specified 0.000500\n"},
        Case{
            "tile_size_letters", {"list", "prefix", "abc"}, B + "\nInvalid argument value (abc)\n"},
        Case{"tile_size_sign", {"list", "prefix", "+5"}, B + "\nInvalid argument value (+5)\n"},
        Case{"tile_size_space", {"list", "prefix", "1 0"}, B + "\nInvalid argument value (1 0)\n"},
        Case{"tile_size_too_small",
             {"list", "prefix", "0.09"},
             B + "\nTile Size is too small 0.09\n" + U},
        Case{"tile_size_empty", {"list", "prefix", ""}, B + "\nTile Size is too small \n" + U},
        Case{"tile_size_zero", {"list", "prefix", "0"}, B + "\nTile Size is too small 0\n" + U},
        Case{"buffer_above_half",
             {"list", "prefix", "10", "-b", "5.001"},
             B + "\nTile buffer should be less than half the TileSize\n"},
        // A value switch standing last while a stray argument keeps the count.
        Case{"resolution_switch_last",
             {"list", "prefix", "10", "5", "-r"},
             B + "\nNo value follows the -r switch\n"},
        Case{"buffer_switch_last",
             {"list", "prefix", "10", "-r", "1", "7", "-b"},
             B + "\nNo value follows the -b switch\n"},
        // Of several faults only the first is reported.
        Case{"repeat_before_misplaced",
             {"-s", "prefix", "10", "-s"},
             "\nMultiple instances of -s argument\n"},
        Case{"repeat_r_before_repeat_b",
             {"list", "prefix", "10", "-b", "1", "-b", "2", "-r", "1", "-r", "2"},
             "\nMultiple instances of -r argument\n"},
        Case{"misplaced_before_count",
             {"list", "-b", "10"},
             "\nInvalid sequence of arguments\n" + U},
        Case{"resolution_before_buffer",
             {"list", "prefix", "10", "-b", "0", "-r", "0"},
             B + "\nResolution should be positive\n"},
        Case{"resolution_precision_before_buffer_precision",
             {"list", "prefix", "10", "-b", "0.0001", "-r", "0.0001"},
             B + "\nFinest acceptable resolution precision is three digits. You specified "
                 "0.000100\n"},
        Case{"switch_values_before_tile_size",
             {"list", "prefix", "0.01", "-b", "0"},
             B + "\nBuffer should be positive\n"},
        Case{"tile_size_before_buffer_limit",
             {"list", "prefix", "0.05", "-b", "1"},
             B + "\nTile Size is too small 0.05\n" + U},
        // Command lines that pass: the run goes on to open the list file.
        Case{"plain", {"list", "prefix", "10"}, B + kNoList},
        Case{"save", {"list", "prefix", "10", "-s"}, B + kNoList},
        Case{
            "buffer_and_resolution", {"list", "prefix", "10", "-b", "2", "-r", "0.5"}, B + kNoList},
        Case{"all_switches", {"list", "prefix", "10", "-s", "-r", "0.5", "-b", "2"}, B + kNoList},
        Case{"extended_versions", {"list", "prefix", "10", "-x"}, B + kNoList},
        Case{"every_switch",
             {"list", "prefix", "10", "-x", "-r", "0.5", "-s", "-b", "2"},
             B + kNoList},
        Case{"compressed_tiles", {"list", "prefix", "10", "-z"}, B + kNoList},
        Case{"all_five_switches",
             {"list", "prefix", "10", "-z", "-b", "2", "-x", "-s", "-r", "0.5"},
             B + kNoList},
        Case{"resolution_leading_point", {"list", "prefix", "10", "-r", ".5"}, B + kNoList},
        Case{"resolution_trailing_point", {"list", "prefix", "10", "-r", "5."}, B + kNoList},
        Case{"resolution_one_decimal", {"list", "prefix", "10", "-r", "0.1"}, B + kNoList},
        Case{"tile_size_smallest", {"list", "prefix", "0.1"}, B + kNoList},
        Case{"buffer_half", {"list", "prefix", "10", "-b", "5"}, B + kNoList},
        // Values with three decimals or fewer whose product by 1000 is not
        // exact in binary still pass.
        Case{"precision_2_007", {"list", "prefix", "10", "-r", "2.007"}, B + kNoList},
        Case{"precision_16_1", {"list", "prefix", "40", "-b", "16.1"}, B + kNoList},
        Case{"precision_4_03", {"list", "prefix", "10", "-r", "4.03"}, B + kNoList},
        Case{"precision_32_2", {"list", "prefix", "100", "-b", "32.2"}, B + kNoList},
        Case{"precision_trailing_zeros", {"list", "prefix", "10", "-r", "0.1000"}, B + kNoList},
        Case{"precision_0_125", {"list", "prefix", "10", "-b", "0.125"}, B + kNoList}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

TEST(ThreeDecimals, DecidedOnTheText) {
    struct {
        const char *text;
        bool passes;
    } cases[] = {{"0.1", true},     {"0.125", true},   {"2.5", true},     {"40", true},
                 {"0.1000", true},  {"2.007", true},   {"16.1", true},    {"5.", true},
                 {".5", true},      {"0.1234", false}, {"1.0005", false}, {"0.00010", false},
                 {"3.14159", false}};
    for (const auto &c : cases) {
        const bool passes = has_three_decimals(c.text);
        EXPECT_EQ(passes, c.passes) << c.text;
    }
}

}  // namespace
