// The hints: a file refused without -x for its version, its point format's
// record length or its LAZ compression, that -x would take, gets one line on
// standard error naming the switch; standard output is the refusal alone,
// byte for byte. A file that -x would refuse too gets no hint. Kavelin and
// kavelin-dist alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tiling_support.h"

using namespace fixture;

namespace {

// A sound LAS file of version 1.minor and point format `format`, two points.
LasFile sound(uint8_t minor, uint8_t format) {
    LasFile f;
    f.version_minor = minor;
    f.format = format;
    if (minor == 4 && format >= 6) f.global_encoding = 1u << 4;
    f.add(1, 1, 1);
    f.add(30, 20, 2);
    return f;
}

LasFile with(LasFile f, const std::function<void(LasFile &)> &change) {
    change(f);
    return f;
}

struct HintCase {
    const char *label;
    std::vector<std::pair<std::string, LasFile>> inputs;  // written under these names
    std::string listed;   // the list's text, when not the names of the inputs
    std::string message;  // on standard output, after the banner
    std::string hint;     // on standard error; empty for none
};

void PrintTo(const HintCase &c, std::ostream *os) {
    *os << c.label;
}

std::string invalid(const std::string &reason, const std::string &file = "a.las") {
    return reason + "\n" + file + " is not a valid LAS file\n";
}

const HintCase kCases[] = {
    {"las14_format6",
     {{"a.las", sound(4, 6)}},
     "",
     invalid("\nCannot handle las files of version 1.4\n"),
     "Hint: -x takes a.las, a LAS 1.4 file of point format 6\n"},
    {"las14_format1",
     {{"a.las", sound(4, 1)}},
     "",
     invalid("\nCannot handle las files of version 1.4\n"),
     "Hint: -x takes a.las, a LAS 1.4 file of point format 1\n"},
    {"las13_format3",
     {{"a.las", sound(3, 3)}},
     "",
     invalid("\nCannot handle las files of version 1.3\n"),
     "Hint: -x takes a.las, a LAS 1.3 file of point format 3\n"},
    {"las14_format6_with_legacy_counts_set",
     {{"a.las", with(sound(4, 6), [](LasFile &f) { f.legacy_points = 2; })}},
     "",
     invalid("\nCannot handle las files of version 1.4\n"),
     "Hint: -x takes a.las, a LAS 1.4 file of point format 6\n"},
    {"second_input",
     {{"a.las", sound(2, 1)}, {"b.las", sound(4, 7)}},
     "",
     invalid("\nCannot handle las files of version 1.4\n", "b.las"),
     "Hint: -x takes b.las, a LAS 1.4 file of point format 7\n"},
    {"las12_extra_bytes",
     {{"a.las", with(sound(2, 1), [](LasFile &f) { f.extra_bytes = 4; })}},
     "",
     invalid("\nData format of a.las (1) is incompatible with Length of Data Record (32)\n"),
     "Hint: -x takes a.las, whose 32-byte records carry extra bytes after those of point "
     "format 1\n"},
    {"laz",
     {{"a.laz", sound(2, 1)}},
     "a.laz\n",
     invalid("\nFile extension of a.laz is not .las\n", "a.laz"),
     "Hint: -x reads LAZ files such as a.laz\n"},
    // -x would refuse these too: no hint.
    {"las14_waveform_format",
     {{"a.las", with(sound(4, 6), [](LasFile &f) { f.format = 9; })}},
     "",
     invalid("\nCannot handle las files of version 1.4\n"),
     ""},
    {"las14_header_size_too_small",
     {{"a.las", with(sound(4, 6), [](LasFile &f) { f.header_size = 227; })}},
     "",
     invalid("\nCannot handle las files of version 1.4\n"),
     ""},
    {"las12_records_too_short",
     {{"a.las", with(sound(2, 1), [](LasFile &f) { f.record_length = 24; })}},
     "",
     invalid("\nData format of a.las (1) is incompatible with Length of Data Record (24)\n"),
     ""},
    {"las10_format2_extra_bytes",
     {{"a.las", with(sound(0, 2), [](LasFile &f) { f.extra_bytes = 2; })}},
     "",
     "- - - - - - - - - - - - - - - - - -\n\nAll files in list.txt have consistent point "
     "location scale and offset\n\nApproximately 0.0 MB to be distributed in tiles\n\nThe "
     "files in list.txt are LAS 1.0 or 1.1 files declaring point format 2 or 3, which those "
     "versions do not define; they cannot be tiled\n",
     ""},
    {"las12_format4",
     {{"a.las", with(sound(2, 1), [](LasFile &f) { f.format = 4; })}},
     "",
     invalid("\nPointDataFormatID in a.las is 4. Only 0, 1, 2, or 3 is accepted\n"),
     ""},
    {"las15",
     {{"a.las", with(sound(4, 6), [](LasFile &f) { f.version_minor = 5; })}},
     "",
     invalid("\nCannot handle las files of version 1.5\n"),
     ""},
    {"laz_missing",
     {},
     "a.laz\n",
     invalid("Unable to open file a.laz in file_access()\n\nFile a.laz does NOT exist\n", "a.laz"),
     ""},
};

// The case's inputs and its list file, in `dir`.
void write_case(const HintCase &c, const TempDir &dir) {
    std::string list;
    for (const auto &[name, f] : c.inputs) {
        write_las(dir / name, f);
        list += name + "\n";
    }
    write_text(dir / "list.txt", c.listed.empty() ? list : c.listed);
}

class Hint : public ::testing::TestWithParam<HintCase> {};

TEST_P(Hint, FollowsTheRefusalOnStandardError) {
    const HintCase &c = GetParam();
    for (const bool dist : {false, true}) {
        SCOPED_TRACE(dist ? "kavelin-dist" : "Kavelin");
        TempDir dir;
        write_case(c, dir);
        std::vector<std::string> args = {"list.txt", "t_", "100"};
        if (dist) args.insert(args.begin(), {"--parts", "2", "--"});
        const ChildRun r = dist ? run_kavelin_dist_streams(args, dir.path(), ErrorStream::Pipe)
                                : run_kavelin_streams(args, dir.path(), ErrorStream::Pipe);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, banner_text() + c.message);
        EXPECT_EQ(r.err, c.hint);
        EXPECT_EQ(list_files(dir.path()).size(), c.inputs.size() + 1) << "nothing written";
    }
}

// Both streams read as one: the hint comes after the refusal's lines.
TEST_P(Hint, ComesAfterTheRefusal) {
    const HintCase &c = GetParam();
    TempDir dir;
    write_case(c, dir);
    const ChildRun r =
        run_kavelin_streams({"list.txt", "t_", "100"}, dir.path(), ErrorStream::Output);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, banner_text() + c.message + c.hint);
}

INSTANTIATE_TEST_SUITE_P(Table, Hint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HintCase> &info) {
                             return std::string(info.param.label);
                         });

// With -x a single file of a hint is taken, and the others refused with
// their reason (a list that mixes layouts is refused for it); no hint
// either way.
TEST(Hint, NoneWithTheSwitch) {
    for (const HintCase &c : kCases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_case(c, dir);
        const ChildRun r =
            run_kavelin_streams({"list.txt", "t_", "100", "-x"}, dir.path(), ErrorStream::Pipe);
        EXPECT_EQ(r.err, "");
        if (c.inputs.size() != 1 || c.inputs.front().first.find(".laz") != std::string::npos)
            continue;  // what -x makes of a LAZ file is told where LAZ files are tested
        EXPECT_EQ(r.status, c.hint.empty() ? 255 : 0) << r.out;
    }
}

}  // namespace
