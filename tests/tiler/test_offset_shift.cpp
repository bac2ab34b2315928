// Inputs whose scale factors agree and whose offsets lie whole scale steps
// from the first input's: taken with -x, their records' X, Y and Z shifted by
// those steps, so that Kavelin and kavelin-dist leave exactly the files of
// the same survey written with the first input's offsets, byte for byte;
// refused without -x as before, with a hint on standard error. Offsets a
// fraction of a step away, other scale factors and shifts that leave 32 bits
// are refused with -x too, the message naming the values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "las/laz/laz.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// A point of the survey in the frame of the first input: its stored values.
struct Stored {
    int32_t x;
    int32_t y;
    int32_t z;
    uint8_t ret;
};

// One input of a case: its points as stored in the survey's frame (the
// first input's), and the steps by which its own offsets lie from the
// survey's (its stored values are those less the steps).
struct Input {
    std::vector<Stored> points;
    int64_t steps[3] = {0, 0, 0};
};

struct ShiftCase {
    const char *label;
    double scale[3];
    double offset[3];  // the survey's: the first input's
    std::vector<Input> inputs;
    std::vector<std::string> switches;  // after the tile size
    std::string tile_size = "100";
    bool laz = false;  // the inputs compressed, named .laz
};

void PrintTo(const ShiftCase &c, std::ostream *os) {
    *os << c.label;
}

// The input `k` of a case: in the survey's frame (`shifted` false) or in its
// own, whose offsets lie its steps from the survey's. Its header carries the
// coordinate reference system, and a header of its own.
LasFile input_file(const ShiftCase &c, size_t k, bool shifted) {
    const Input &in = c.inputs[k];
    LasFile f;
    f.format = 1;
    f.vlrs = crs_vlr(32633);
    f.vlr_count = 1;
    f.system_identifier = "INPUT " + std::to_string(k + 1);
    f.creation_day = static_cast<uint16_t>(10 + k);
    for (int a = 0; a < 3; ++a) {
        f.scale[a] = c.scale[a];
        f.offset[a] = c.offset[a];
        // The input's own offset: the survey's real coordinate of the
        // stored value `steps`, as a reader computes it.
        if (shifted) f.offset[a] = static_cast<double>(in.steps[a]) * c.scale[a] + c.offset[a];
    }
    for (const Stored &s : in.points) {
        Point p;
        const int64_t moved[3] = {s.x - (shifted ? in.steps[0] : 0),
                                  s.y - (shifted ? in.steps[1] : 0),
                                  s.z - (shifted ? in.steps[2] : 0)};
        p.X = static_cast<int32_t>(moved[0]);
        p.Y = static_cast<int32_t>(moved[1]);
        p.Z = static_cast<int32_t>(moved[2]);
        p.bitfield = static_cast<uint8_t>(s.ret | 3 << 3);
        p.Intensity = static_cast<uint16_t>(f.points.size() + 100 * k);
        p.GPSTime = 10.0 * static_cast<double>(k) + 0.5 * static_cast<double>(f.points.size());
        f.points.push_back(p);
    }
    return f;
}

// A grid of points of one input over [x0, x0 + 300) x [y0, y0 + 300) of the
// survey's frame (stored values of steps of 0.01), some on tile edges.
std::vector<Stored> block(int32_t x0, int32_t y0, int count = 40) {
    std::vector<Stored> points;
    for (int64_t k = 0; k < count; ++k) {
        const auto x = static_cast<int32_t>(x0 + (k * 7919) % 30000);
        const auto y = static_cast<int32_t>(y0 + (k * 104729) % 30000);
        points.push_back(
            {x, y, static_cast<int32_t>(1000 + 37 * k), static_cast<uint8_t>(1 + k % 3)});
    }
    points.push_back({x0 + 10000, y0 + 10000, 5, 1});  // on a tile corner
    return points;
}

// The line of the survey that says the records of `shifted` inputs are
// shifted to the offsets of `first`.
std::string shifted_line(unsigned shifted, const std::string &first) {
    return format(
        "All files in list.txt have consistent point location scale; the records of %u of "
        "them, whose offsets lie whole scale steps from those of %s, are shifted to those\n\n",
        shifted, first.c_str());
}
const std::string kConsistentLine =
    "All files in list.txt have consistent point location scale and offset\n\n";

enum class Program { kavelin, dist };

struct Ran {
    ChildRun run;
    std::map<std::string, Bytes> outputs;  // the files named by the prefix
};

// The case's survey written into `dir` (each input in its own frame when
// `shifted`), tiled by `program` with -x.
Ran tile(const ShiftCase &c, const TempDir &dir, bool shifted, Program program,
         bool switched = true) {
    std::string list;
    for (size_t k = 0; k < c.inputs.size(); ++k) {
        const std::string name = "in" + std::to_string(k + 1) + (c.laz ? ".laz" : ".las");
        write_las(dir / name, input_file(c, k, shifted));
        if (c.laz) {
            const Bytes las = read_file(dir / name);
            Bytes laz;
            EXPECT_TRUE(laz::compress_las(las.data(), las.size(), laz).ok());
            write_file(dir / name, laz);
        }
        list += name + "\n";
    }
    write_text(dir / "list.txt", list);
    std::vector<std::string> args = {"list.txt", "t_", c.tile_size};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    if (switched) args.push_back("-x");
    if (program == Program::dist) args.insert(args.begin(), {"--parts", "2", "--"});
    Ran ran;
    ran.run = program == Program::kavelin
                  ? run_kavelin_streams(args, dir.path(), ErrorStream::Pipe)
                  : run_kavelin_dist_streams(args, dir.path(), ErrorStream::Pipe);
    for (const auto &[name, bytes] : list_files(dir.path()))
        if (name.rfind("t_", 0) == 0) ran.outputs.emplace(name, bytes);
    return ran;
}

// A file's bytes as LAS: a LAZ file's LAS twin by the codec, others as they are.
Bytes las_of(const Bytes &bytes) {
    if (bytes.size() < 105 || (bytes[104] & 0x80) == 0) return bytes;
    const laz::MemorySource source(bytes.data(), bytes.size());
    std::vector<uint8_t> las;
    EXPECT_TRUE(laz::decompress_las(source, las).ok());
    return las;
}

std::string first_input(const ShiftCase &c) {
    return c.laz ? "in1.laz" : "in1.las";
}

unsigned shifted_inputs(const ShiftCase &c) {
    unsigned n = 0;
    for (const Input &in : c.inputs) n += in.steps[0] != 0 || in.steps[1] != 0 || in.steps[2] != 0;
    return n;
}

const ShiftCase kShifts[] = {
    {"x_by_1000_metres",
     {0.01, 0.01, 0.01},
     {500000, 4000000, 0},
     {{block(0, 0)}, {block(30000, 0), {100000, 0, 0}}},
     {}},
    {"every_axis_both_ways",
     {0.01, 0.01, 0.01},
     {500000, 4000000, 0},
     {{block(0, 0)}, {block(30000, 30000), {-12345, 678901, -1000}}},
     {"-b", "10"}},
    {"millimetres_three_inputs_one_agreeing",
     {0.001, 0.001, 0.001},
     {500000, 4000000, 100},
     {{block(0, 0)}, {block(300000, 0), {2000000, -3000000, 500}}, {block(0, 300000)}},
     {"-b", "5", "-s"},
     "100"},
    // Inputs of several read blocks, which helper threads read and gather.
    {"many_blocks",
     {0.01, 0.01, 0.01},
     {500000, 4000000, 0},
     {{block(0, 0, 90000)}, {block(30000, 0, 90000), {-7, 3, 2}}},
     {"-b", "10"}},
    {"two_shifted_with_the_index",
     {0.01, 0.01, 0.01},
     {500000, 4000000, 0},
     {{block(0, 0)},
      {block(30000, 0), {-50000000, 1, 7}},
      {block(0, 30000), {1999999999, -2000000000, 0}}},
     {"-b", "10", "-r", "0.5", "-s"}},
    // LAZ inputs decoded chunk by chunk on the helpers, into LAZ tiles.
    {"laz_inputs_into_laz_tiles",
     {0.01, 0.01, 0.01},
     {500000, 4000000, 0},
     {{block(0, 0, 120000)}, {block(30000, 0, 120000), {-7, 3, 2}}, {block(0, 30000)}},
     {"-b", "10", "-s", "-z"},
     "100",
     true},
};

class ShiftedOffsets : public ::testing::TestWithParam<ShiftCase> {};

// With -x the shifted survey gives the reference's files, byte for byte, and
// its report but the line of the survey's consistency.
TEST_P(ShiftedOffsets, GiveTheFilesOfTheSurveyWrittenWithOneOffset) {
    const ShiftCase &c = GetParam();
    for (const Program program : {Program::kavelin, Program::dist}) {
        SCOPED_TRACE(program == Program::kavelin ? "Kavelin" : "kavelin-dist");
        TempDir reference_dir;
        TempDir shifted_dir;
        const Ran reference = tile(c, reference_dir, false, program);
        const Ran shifted = tile(c, shifted_dir, true, program);
        ASSERT_EQ(reference.run.status, 0) << reference.run.out;
        ASSERT_EQ(shifted.run.status, 0) << shifted.run.out;
        EXPECT_EQ(shifted.run.err, "");
        const std::string want = replace_all(mask_elapsed(reference.run.out), kConsistentLine,
                                             shifted_line(shifted_inputs(c), first_input(c)));
        EXPECT_EQ(mask_elapsed(shifted.run.out), want);
        EXPECT_EQ(shifted.outputs.size(), reference.outputs.size());
        for (const auto &[name, bytes] : reference.outputs) {
            const auto at = shifted.outputs.find(name);
            EXPECT_TRUE(at != shifted.outputs.end() && at->second == bytes) << name;
        }
        // The records of the first input are its own bytes.
        const ParsedLas first = parse_las(las_of(read_file(shifted_dir / first_input(c))));
        std::set<Bytes> tiled;
        for (const auto &[name, bytes] : shifted.outputs) {
            if (name.find("_Tiles") != std::string::npos || name.size() < 5) continue;
            const std::string suffix = name.substr(name.size() - 4);
            if (suffix != ".las" && suffix != ".laz") continue;
            for (const Bytes &r : parse_las(las_of(bytes)).records) tiled.insert(r);
        }
        for (const Bytes &own : first.records) EXPECT_TRUE(tiled.count(own));
    }
}

// Without -x the same survey is refused at the first shifted input, as
// before, and a hint on standard error names -x.
TEST_P(ShiftedOffsets, AreRefusedWithoutTheSwitchWithAHint) {
    const ShiftCase &c = GetParam();
    if (c.laz) GTEST_SKIP() << "LAZ inputs are refused without -x whatever their offsets";
    TempDir dir;
    const Ran r = tile(c, dir, true, Program::kavelin, false);
    size_t first = 1;
    auto shifted = [](const Input &in) {
        return in.steps[0] != 0 || in.steps[1] != 0 || in.steps[2] != 0;
    };
    while (!shifted(c.inputs[first])) ++first;
    const std::string name = "in" + std::to_string(first + 1) + ".las";
    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.out, banner_text() + "- - - - - - - - - - - - - - - - - -\n\n" +
                             "Scale mismatch between file " + name +
                             " and previous files in the list\n");
    EXPECT_EQ(r.run.err, "Hint: -x takes " + name +
                             ", whose offsets lie whole scale steps from the survey's: its "
                             "records are shifted by them\n");
    EXPECT_TRUE(r.outputs.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ShiftedOffsets, ::testing::ValuesIn(kShifts),
                         [](const ::testing::TestParamInfo<ShiftCase> &info) {
                             return std::string(info.param.label);
                         });

// ---- Refusals ---------------------------------------------------------------------

struct Refusal {
    const char *label;
    std::function<void(LasFile &)> frame;  // the second input's scale factors and offsets
    double x0;                             // its points east of the survey's offset
    std::string with_x;                    // the message with -x
};

void PrintTo(const Refusal &c, std::ostream *os) {
    *os << c.label;
}

// Five points from (500000 + x0, 4000010), added once the frame is set.
LasFile plain_input(double x0, const std::function<void(LasFile &)> &frame = {}) {
    LasFile f;
    f.offset[0] = 500000;
    f.offset[1] = 4000000;
    if (frame) frame(f);
    for (int k = 0; k < 5; ++k) f.add(500000 + x0 + 20 * k, 4000000 + 10 + 30 * k, 10 + k);
    return f;
}

const Refusal kRefusals[] = {
    {"fraction_of_a_step", [](LasFile &f) { f.offset[0] = 500000.005; }, 150,
     "Offsets of b.las (500000.005 4000000 0) differ from the survey's (500000 4000000 0) by a "
     "fraction of a scale step\n"},
    {"fraction_in_z", [](LasFile &f) { f.offset[2] = 0.0025; }, 150,
     "Offsets of b.las (500000 4000000 0.0025) differ from the survey's (500000 4000000 0) by a "
     "fraction of a scale step\n"},
    {"other_scale", [](LasFile &f) { f.scale[0] = f.scale[1] = f.scale[2] = 0.001; }, 150,
     "Scale factors of b.las (0.001 0.001 0.001) differ from the survey's (0.01 0.01 0.01)\n"},
    {"scale_one_double_apart", [](LasFile &f) { f.scale[1] = std::nextafter(0.01, 1.0); }, 150,
     "Scale factors of b.las (0.01 0.010000000000000002 0.01) differ from the survey's (0.01 "
     "0.01 0.01)\n"},
    {"shift_beyond_32_bits", [](LasFile &f) { f.offset[0] = 30000000; }, 29500100,
     "Offsets of b.las (30000000 4000000 0) lie 2950000000 0 0 scale steps from the survey's "
     "(500000 4000000 0): its coordinates shifted by them leave their 32 bits\n"},
};

class ShiftRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ShiftRefusal, NamesTheValuesWithTheSwitchAndIsRefusedAsBeforeWithout) {
    const Refusal &c = GetParam();
    for (const bool switched : {true, false}) {
        SCOPED_TRACE(switched ? "-x" : "without -x");
        Survey s;
        s.add("a.las", plain_input(0));
        const LasFile b = plain_input(c.x0, c.frame);
        s.add("b.las", b);
        s.write_list();
        std::vector<std::string> args = {"list.txt", "t_", "100"};
        if (switched) args.push_back("-x");
        const ChildRun r = run_kavelin_streams(args, s.dir.path(), ErrorStream::Pipe);
        EXPECT_EQ(r.status, 255);
        const std::string message =
            switched ? c.with_x
                     : "Scale mismatch between file b.las and previous files in the list\n";
        EXPECT_EQ(r.out, banner_text() + "- - - - - - - - - - - - - - - - - -\n\n" + message);
        EXPECT_EQ(r.err, "") << "no hint: -x does not take it";
        EXPECT_EQ(list_files(s.dir.path()).size(), 3u) << "nothing written";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ShiftRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.label);
                         });

// A record beyond its header's extent that the shift would move out of 32
// bits ends the run at its block, naming the input; the records before it
// are in their tiles.
TEST(ShiftedRecord, LeavingThirtyTwoBitsEndsTheRun) {
    Survey s;
    s.add("a.las", plain_input(0));
    LasFile b = plain_input(150);
    const double steps = -2000000000.0;
    b.offset[0] = steps * 0.01 + 500000;
    for (Point &p : b.points) p.X = static_cast<int32_t>(p.X - static_cast<int64_t>(steps));
    // Its header keeps the extent of the others; one record far west.
    b.extent = std::vector<double>{500150, 500230, 4000010, 4000130, 0.1, 0.14};
    Point far = b.points.front();
    far.X = -2000000000;
    b.points.push_back(far);
    s.add("b.las", b);
    s.write_list();
    const ChildRun r =
        run_kavelin_streams({"list.txt", "t_", "100", "-x"}, s.dir.path(), ErrorStream::Pipe);
    EXPECT_EQ(r.status, 255);
    const std::string tail =
        processing_line(6, "b.las", 2, 2) +
        "\nA point record of b.las, shifted to the survey's offsets, would leave the 32 bits of "
        "its coordinates\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
