// LAZ inputs (-x) and LAZ tiles (-z), end to end. make_survey surveys of
// every layout it writes, as LAS and as LAZ, tiled into LAS and into LAZ
// tiles at 1, 2, 3 and 8 threads: a LAZ tile decompressed is the LAS tile
// byte for byte (its header too, but for the compression bit and the LASzip
// record), LAZ inputs give the tiles of their LAS twins, and every thread
// count gives the same bytes. The LAZ test vectors tiled as their twins. Bad
// LAZ inputs refused with a message naming the file and the fault, and
// damaged chunk tables read where the layout allows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_trees.h"
#include "las/laz/laz.h"
#include "tile_checks.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

using Tree = std::map<std::string, std::string>;

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The LAS twin of a LAZ file's bytes, by the codec's reader; empty when it
// cannot be read.
std::string las_twin(const std::string &laz) {
    const laz::MemorySource source(reinterpret_cast<const uint8_t *>(laz.data()), laz.size());
    std::vector<uint8_t> las;
    if (!laz::decompress_las(source, las).ok()) return "";
    return std::string(las.begin(), las.end());
}

// A survey by make_survey into `dir`: `files` files of `points` points over
// blocks of 300 m, of LAS 1.`minor` point format `format`, compressed with
// `laz`.
void write_survey(const std::string &dir, int minor, int format, bool laz, unsigned files = 3,
                  unsigned points = 60000) {
    std::vector<std::string> args = {"--out",
                                     dir,
                                     "--files",
                                     std::to_string(files),
                                     "--points-per-file",
                                     std::to_string(points),
                                     "--version",
                                     "1." + std::to_string(minor),
                                     "--format",
                                     std::to_string(format),
                                     "--block",
                                     "300",
                                     "--seed",
                                     std::to_string(7 + format)};
    if (laz) args.push_back("--laz");
    const ChildRun r = run_child(MAKE_SURVEY_EXE, args, {.err = ErrorStream::Output});
    ASSERT_EQ(r.status, 0) << r.out;
}

// Runs Kavelin in `dir` with KAVELIN_THREADS set to `threads`.
RunResult run_at(unsigned threads, const std::vector<std::string> &args, const std::string &dir) {
    setenv("KAVELIN_THREADS", std::to_string(threads).c_str(), 1);
    RunResult r = run_kavelin(args, dir);
    unsetenv("KAVELIN_THREADS");
    return r;
}

// The files under `dir/folder`, by name.
Tree outputs(const std::string &dir, const std::string &folder) {
    return tree(dir + "/" + folder);
}

// The tree of a -z run as the LAS run's: every .laz file's LAS twin under the
// .las name, and the virtual point cloud pointing at the .las files.
Tree as_las(const Tree &laz_tree) {
    Tree t;
    for (const auto &[name, bytes] : laz_tree) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".laz") == 0)
            t[name.substr(0, name.size() - 4) + ".las"] = las_twin(bytes);
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vpc") == 0)
            t[name] = replace_all(replace_all(bytes, ".laz\"", ".las\""), "\"laz\"", "\"binary\"");
        else
            t[name] = bytes;
    }
    return t;
}

// ---- Every layout, LAS and LAZ both ways, at several thread counts ---------------

struct Layout {
    const char *label;
    int minor;
    int format;
};

void PrintTo(const Layout &c, std::ostream *os) {
    *os << c.label;
}

class LazTiling : public ::testing::TestWithParam<Layout> {};

// A run of the survey in `dir` into the folder `folder` (its tile prefix
// folder/t_), with -z when `z`.
RunResult tile_into(unsigned threads, const std::string &dir, const std::string &folder, bool z) {
    std::filesystem::create_directory(dir + "/" + folder);
    std::vector<std::string> args = {"list.txt", folder + "/t_", "320", "-b", "5", "-s", "-x"};
    if (z) args.push_back("-z");
    return run_at(threads, args, dir);
}

TEST_P(LazTiling, LazTilesAreTheLasTilesAndLazInputsTheirTwins) {
    const Layout &c = GetParam();
    TempDir las_dir;
    TempDir laz_dir;
    write_survey(las_dir.path(), c.minor, c.format, false);
    write_survey(laz_dir.path(), c.minor, c.format, true);
    const RunResult want = tile_into(1, las_dir.path(), "las", false);
    ASSERT_EQ(want.status, 0) << want.out;
    const Tree las_tiles = outputs(las_dir.path(), "las");
    ASSERT_TRUE(las_tiles.count("t__Tiles_overview.las")) << "the survey names its system";
    // Some tile holds more than a chunk of records, from more than one input.
    bool long_tile = false;
    for (const auto &[name, text] : las_tiles) {
        if (name.find("_R") == std::string::npos) continue;
        const Bytes bytes(text.begin(), text.end());
        const uint64_t records =
            c.minor == 4 ? value_at<uint64_t>(bytes, 247) : value_at<uint32_t>(bytes, 107);
        long_tile = long_tile || records > 50000;
    }
    EXPECT_TRUE(long_tile);

    Tree laz_tiles;
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string n = std::to_string(threads);
        // LAS inputs into LAZ tiles: the LAS tiles compressed.
        const RunResult z = tile_into(threads, las_dir.path(), "z" + n, true);
        ASSERT_EQ(z.status, 0) << z.out;
        EXPECT_EQ(mask_elapsed(z.out),
                  replace_all(mask_elapsed(replace_all(want.out, "las/t_", "z" + n + "/t_")),
                              ".las ( ", ".laz ( "));
        const Tree got = outputs(las_dir.path(), "z" + n);
        EXPECT_TRUE(as_las(got) == las_tiles) << tree_difference(as_las(got), las_tiles);
        if (threads == 1) laz_tiles = got;
        EXPECT_TRUE(got == laz_tiles) << tree_difference(got, laz_tiles);
        // LAZ inputs into LAS tiles: those of their twins.
        const RunResult x = tile_into(threads, laz_dir.path(), "x" + n, false);
        ASSERT_EQ(x.status, 0) << x.out;
        EXPECT_EQ(replace_all(mask_elapsed(x.out), ".laz", ".las"),
                  mask_elapsed(replace_all(want.out, "las/t_", "x" + n + "/t_")));
        const Tree from_laz = outputs(laz_dir.path(), "x" + n);
        EXPECT_TRUE(from_laz == las_tiles) << tree_difference(from_laz, las_tiles);
        // LAZ inputs into LAZ tiles.
        const RunResult zz = tile_into(threads, laz_dir.path(), "zz" + n, true);
        ASSERT_EQ(zz.status, 0) << zz.out;
        const Tree both = outputs(laz_dir.path(), "zz" + n);
        EXPECT_TRUE(both == laz_tiles) << tree_difference(both, laz_tiles);
    }
    // A rerun over the LAZ tiles of the run before replaces them: the same
    // bytes, whatever the thread count.
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, over the tiles of a run before");
        ASSERT_EQ(tile_into(threads, laz_dir.path(), "zz2", true).status, 0);
        const Tree again = outputs(laz_dir.path(), "zz2");
        EXPECT_TRUE(again == laz_tiles) << tree_difference(again, laz_tiles);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LazTiling,
    ::testing::Values(Layout{"las10_f0", 0, 0}, Layout{"las10_f1", 0, 1}, Layout{"las11_f0", 1, 0},
                      Layout{"las11_f1", 1, 1}, Layout{"las12_f0", 2, 0}, Layout{"las12_f1", 2, 1},
                      Layout{"las12_f2", 2, 2}, Layout{"las12_f3", 2, 3}, Layout{"las14_f0", 4, 0},
                      Layout{"las14_f1", 4, 1}, Layout{"las14_f2", 4, 2}, Layout{"las14_f3", 4, 3},
                      Layout{"las14_f6", 4, 6}, Layout{"las14_f7", 4, 7}, Layout{"las14_f8", 4, 8}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Inputs with bytes of their own around their records ---------------------------

// Input k of two: 60,000 records over a block of 200 m, header bytes beyond
// the version's header, a VLR of its own and, in LAS 1.4, extended VLRs
// after its records (the second's system as WKT among them).
LasFile own_bytes_input(unsigned k, uint8_t minor, uint8_t format) {
    LasFile f;
    f.version_minor = minor;
    f.format = format;
    f.system_identifier = "INPUT " + std::to_string(k);
    f.header_extra = Bytes(3 + k, static_cast<uint8_t>(0xA0 + k));
    f.vlrs = make_vlr("fixture", static_cast<uint16_t>(k + 1), Bytes(9 + k, 0x5A));
    f.vlr_count = 1;
    if (format < 6) {
        // The system as a GeoKeyDirectory, which LAS 1.4 takes beside WKT for
        // formats 0 to 3.
        const Bytes system = crs_vlr(32633);
        f.vlrs.insert(f.vlrs.end(), system.begin(), system.end());
        f.vlr_count += 1;
    }
    if (minor == 4) {
        if (format >= 6) f.global_encoding = 1u << 4;
        f.evlrs = make_evlr("fixture", 77, Bytes(40 + k, 0xC3));
        f.evlr_count = 1;
        if (k == 1 && format >= 6) {
            const Bytes wkt = wkt_evlr("PROJCS[\"fixture\",GEOGCS[\"WGS 84\"]]");
            f.evlrs.insert(f.evlrs.end(), wkt.begin(), wkt.end());
            f.evlr_count += 1;
        }
    }
    uint64_t state = 99 + k;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (unsigned n = 0; n < 60000; ++n) {
        Point p;
        p.X = static_cast<int32_t>((200.0 * k + 220.0 * next()) * 100);
        p.Y = static_cast<int32_t>(220.0 * next() * 100);
        p.Z = static_cast<int32_t>(next() * 5000);
        p.GPSTime = 1000.0 + n * 0.001;
        p.Intensity = static_cast<uint16_t>(n % 900);
        p.bitfield = format >= 6 ? 0x11 : 0x09;
        f.points.push_back(p);
    }
    return f;
}

struct OwnBytes {
    const char *label;
    uint8_t minor;
    uint8_t format;
};

void PrintTo(const OwnBytes &c, std::ostream *os) {
    *os << c.label;
}

class LazOwnBytes : public ::testing::TestWithParam<OwnBytes> {};

TEST_P(LazOwnBytes, TravelAsTheyDoFromLasInputs) {
    const OwnBytes &c = GetParam();
    TempDir dir;
    for (unsigned k = 0; k < 2; ++k) {
        const Bytes las = las_bytes(own_bytes_input(k, c.minor, c.format));
        Bytes laz;
        ASSERT_TRUE(laz::compress_las(las.data(), las.size(), laz).ok());
        write_file(dir / ("in_" + std::to_string(k) + ".las"), las);
        write_file(dir / ("in_" + std::to_string(k) + ".laz"), laz);
    }
    write_text(dir / "las.txt", "in_0.las\nin_1.las\n");
    write_text(dir / "laz.txt", "in_0.laz\nin_1.laz\n");
    for (const char *folder : {"a", "b", "c"}) std::filesystem::create_directory(dir / folder);
    const RunResult las =
        run_kavelin({"las.txt", "a/t_", "150", "-b", "4", "-x", "-s"}, dir.path());
    ASSERT_EQ(las.status, 0) << las.out;
    const RunResult laz =
        run_kavelin({"laz.txt", "b/t_", "150", "-b", "4", "-x", "-s"}, dir.path());
    ASSERT_EQ(laz.status, 0) << laz.out;
    const Tree want = outputs(dir.path(), "a");
    if (c.format < 6) {
        EXPECT_TRUE(want.count("t__Tiles.vpc")) << "the inputs name a system";
    }
    EXPECT_TRUE(outputs(dir.path(), "b") == want)
        << tree_difference(outputs(dir.path(), "b"), want);
    const RunResult z =
        run_kavelin({"laz.txt", "c/t_", "150", "-b", "4", "-x", "-z", "-s"}, dir.path());
    ASSERT_EQ(z.status, 0) << z.out;
    EXPECT_TRUE(as_las(outputs(dir.path(), "c")) == want)
        << tree_difference(as_las(outputs(dir.path(), "c")), want);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LazOwnBytes,
                         ::testing::Values(OwnBytes{"las12_f1", 2, 1}, OwnBytes{"las13_f3", 3, 3},
                                           OwnBytes{"las14_f1", 4, 1}, OwnBytes{"las14_f7", 4, 7}),
                         [](const auto &info) { return std::string(info.param.label); });

// ---- The LAZ test vectors ------------------------------------------------------

// The folder of the LAZ test vectors, or "" without it.
std::string vectors() {
    const std::string folder = KAVELIN_LAZ_FIXTURES;
    return std::filesystem::is_directory(folder) ? folder : "";
}

struct VectorList {
    const char *label;
    std::vector<std::string> files;  // test vectors, named without .laz and .las
    std::string tile = "120";        // the tile size
    bool taken = true;  // false: the twins are refused (LAS 1.2 with extra bytes), and so are they
};

void PrintTo(const VectorList &c, std::ostream *os) {
    *os << c.label;
}

class LazVectors : public ::testing::TestWithParam<VectorList> {};

TEST_P(LazVectors, TileAsTheirTwinsAndIntoLazTiles) {
    if (vectors().empty()) GTEST_SKIP() << "no LAZ test vectors in " << KAVELIN_LAZ_FIXTURES;
    const VectorList &c = GetParam();
    TempDir dir;
    std::string laz_list;
    std::string las_list;
    for (const std::string &f : c.files) {
        std::filesystem::create_symlink(vectors() + "/" + f + ".laz", dir / (f + ".laz"));
        std::filesystem::create_symlink(vectors() + "/" + f + ".las", dir / (f + ".las"));
        laz_list += f + ".laz\n";
        las_list += f + ".las\n";
    }
    write_text(dir / "laz.txt", laz_list);
    write_text(dir / "las.txt", las_list);
    for (const char *folder : {"a", "b", "c"}) std::filesystem::create_directory(dir / folder);
    const RunResult twins = run_kavelin({"las.txt", "a/t_", c.tile, "-b", "2", "-x"}, dir.path());
    ASSERT_EQ(twins.status, c.taken ? 0 : 255) << twins.out;
    const RunResult laz = run_kavelin({"laz.txt", "b/t_", c.tile, "-b", "2", "-x"}, dir.path());
    EXPECT_EQ(laz.status, twins.status) << laz.out;
    EXPECT_EQ(replace_all(replace_all(mask_elapsed(laz.out), ".laz", ".las"), "b/t_", "a/t_"),
              replace_all(mask_elapsed(twins.out), "las.txt", "laz.txt"));
    if (!c.taken) return;
    const Tree want = outputs(dir.path(), "a");
    EXPECT_TRUE(outputs(dir.path(), "b") == want)
        << tree_difference(outputs(dir.path(), "b"), want);
    const RunResult z = run_kavelin({"laz.txt", "c/t_", c.tile, "-b", "2", "-x", "-z"}, dir.path());
    ASSERT_EQ(z.status, 0) << z.out;
    EXPECT_TRUE(as_las(outputs(dir.path(), "c")) == want)
        << tree_difference(as_las(outputs(dir.path(), "c")), want);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, LazVectors,
    ::testing::Values(
        VectorList{"las11_f0", {"las11_f0_1"}}, VectorList{"las11_f1", {"las11_f1_1"}},
        VectorList{"las12_f0", {"las12_f0_1"}},
        VectorList{"las12_f1_two_inputs", {"las12_f1_1", "las12_f1_2"}},
        VectorList{"las12_f1_extra_bytes", {"las12_f1_extra_1"}, "120", false},
        VectorList{"las12_f1_one_point", {"las12_f1_small_1"}},
        VectorList{"las12_f2", {"las12_f2_1"}}, VectorList{"las12_f3", {"las12_f3_1"}},
        VectorList{"las13_f1", {"las13_f1_1"}}, VectorList{"las14_f1", {"las14_f1_1"}},
        VectorList{"las14_f6_two_inputs", {"las14_f6_1", "las14_f6_2"}},
        VectorList{"las14_f6_extra_bytes", {"las14_f6_extra_1"}},
        VectorList{"las14_f7", {"las14_f7_1"}},
        VectorList{"las14_f8_two_inputs", {"las14_f8_1", "las14_f8_2"}},
        VectorList{"pointwise", {"v1_pointwise"}, "1000"}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Bad LAZ inputs --------------------------------------------------------------

// A LAZ file of 120,000 format 1 records by make_survey, in chunks of 50,000,
// and its LAS twin.
struct LazInput {
    Bytes laz;
    Bytes las;
};
const LazInput &laz_input() {
    static const LazInput input = [] {
        TempDir dir;
        LazInput made;
        write_survey(dir / "las", 2, 1, false, 1, 120000);
        write_survey(dir / "laz", 2, 1, true, 1, 120000);
        made.las = read_file(dir / "las/block_0001.las");
        made.laz = read_file(dir / "laz/block_0001.laz");
        return made;
    }();
    return input;
}

// The same records in chunks of 30,000, 50,000 and 40,000 points (a chunk
// table that gives each chunk's point count, as COPC files have).
Bytes variable_chunks() {
    Bytes laz;
    laz::CompressOptions options;
    options.variable_chunks = {30000, 50000, 40000};
    const Bytes &las = laz_input().las;
    EXPECT_TRUE(laz::compress_las(las.data(), las.size(), laz, options).ok());
    return laz;
}

// Where a LAZ file's LASzip record's payload starts.
size_t laszip_payload(const Bytes &laz) {
    const std::string text(laz.begin(), laz.end());
    return text.find(laz::kLaszipUserId) - 2 + 54;
}
uint64_t table_offset(const Bytes &laz) {
    return value_at<uint64_t>(laz, value_at<uint32_t>(laz, 96));
}
template <typename T>
void put(Bytes &bytes, size_t at, T value) {
    memcpy(bytes.data() + at, &value, sizeof value);
}

// The file with its chunk table replaced by one of the chunks `change` makes
// of its own.
Bytes with_table(Bytes laz, const std::function<void(std::vector<laz::ChunkEntry> &)> &change) {
    const laz::MemorySource source(laz.data(), laz.size());
    laz::LasLayout layout;
    laz::LaszipRecord record;
    laz::ChunkTable table;
    EXPECT_TRUE(laz::read_las_layout(source, layout).ok());
    EXPECT_TRUE(laz::find_laszip_record(source, layout, record).ok());
    EXPECT_TRUE(
        laz::locate_chunks(source, record, layout.point_data_offset, layout.point_count, table)
            .ok());
    change(table.chunks);
    laz.resize(table_offset(laz));
    const std::vector<uint8_t> bytes = laz::chunk_table_bytes(record, table.chunks);
    laz.insert(laz.end(), bytes.begin(), bytes.end());
    return laz;
}

struct BadInput {
    const char *label;
    std::function<Bytes()> make;
    std::string message;   // the end of what the run prints
    bool extended = true;  // run with -x
};

void PrintTo(const BadInput &c, std::ostream *os) {
    *os << c.label;
}

class LazRefusal : public ::testing::TestWithParam<BadInput> {};

TEST_P(LazRefusal, NamesTheFileAndTheFaultAndEndsWith255) {
    const BadInput &c = GetParam();
    TempDir dir;
    write_file(dir / "in.laz", c.make());
    write_text(dir / "list.txt", "in.laz\n");
    std::vector<std::string> args = {"list.txt", "t_", "100"};
    if (c.extended) args.push_back("-x");
    args.push_back("-z");
    const RunResult r = run_kavelin(args, dir.path());
    EXPECT_EQ(r.status, 255);
    ASSERT_GE(r.out.size(), c.message.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << r.out;
}

Bytes with_byte(size_t (*at)(const Bytes &), size_t plus, uint8_t value) {
    Bytes laz = laz_input().laz;
    laz[at(laz) + plus] = value;
    return laz;
}
size_t header_start(const Bytes &) {
    return 0;
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, LazRefusal,
    ::testing::Values(
        BadInput{"without_the_switch", [] { return laz_input().laz; },
                 "\nFile extension of in.laz is not .las\n\nin.laz is not a valid LAS file\n",
                 false},
        BadInput{"no_compression_bit", [] { return laz_input().las; },
                 "\nin.laz is named .laz, but its point format (1) has no compression bit\n"
                 "\nin.laz is not a valid LAS file\n"},
        BadInput{"unknown_compressor", [] { return with_byte(laszip_payload, 0, 9); },
                 "\nin.laz: the LASzip record names compressor 9, which the codec does not "
                 "read (it reads 1, 2 and 3)\n\nin.laz is not a valid LAS file\n"},
        BadInput{"unknown_item_type", [] { return with_byte(laszip_payload, 34, 99); },
                 "\nin.laz: the LASzip record names item type 99, which the codec does not "
                 "read\n\nin.laz is not a valid LAS file\n"},
        BadInput{"unknown_item_version", [] { return with_byte(laszip_payload, 38, 9); },
                 "\nin.laz: the LASzip record names item POINT10 in version 9, which the codec "
                 "does not read (it reads versions 1 and 2)\n\nin.laz is not a valid LAS file\n"},
        BadInput{"record_not_the_header_format", [] { return with_byte(header_start, 105, 30); },
                 "\nData format of in.laz (1) is incompatible with Length of Data Record (30)\n"
                 "\nin.laz is not a valid LAS file\n"},
        BadInput{"truncated",
                 [] {
                     Bytes laz = laz_input().laz;
                     laz.resize(laz.size() * 6 / 10);
                     return laz;
                 },
                 "\nin.laz: the chunk table's offset (945445) points outside the file (567279 "
                 "bytes); read chunk after chunk instead, chunk 2 at byte 381171: its bytes run "
                 "out before its 50000 records end\n"},
        BadInput{"table_outside_variable_chunks",
                 [] {
                     Bytes laz = variable_chunks();
                     put<uint64_t>(laz, value_at<uint32_t>(laz, 96), laz.size() + 1000);
                     return laz;
                 },
                 "\nin.laz: the chunk table's offset (950249) points outside the file (949249 "
                 "bytes)\n"},
        BadInput{"table_missing_variable_chunks",
                 [] {
                     Bytes laz = variable_chunks();
                     laz.resize(table_offset(laz));
                     return laz;
                 },
                 "\nin.laz: the chunk table's offset (949222) points outside the file (949222 "
                 "bytes)\n"},
        BadInput{"table_lies_about_points",
                 [] {
                     return with_table(variable_chunks(), [](std::vector<laz::ChunkEntry> &c) {
                         c[0].point_count += 1;
                         c[1].point_count -= 1;
                     });
                 },
                 "\nin.laz: chunk 1 of 3: the chunk's bytes run out before its 30001 records are "
                 "decoded\n"},
        BadInput{"chunk_bytes_run_out",
                 [] {
                     return with_table(variable_chunks(), [](std::vector<laz::ChunkEntry> &c) {
                         c[0].byte_count -= 200;
                         c[1].byte_count += 200;
                     });
                 },
                 "\nin.laz: chunk 1 of 3: the chunk's bytes run out before its 30000 records are "
                 "decoded\n"}),
    [](const auto &info) { return std::string(info.param.label); });

// The check of the output names takes the names of LAZ tiles: an input of
// the name a LAZ tile would have is refused before anything is written, and a
// LAS file of that tile's name is no clash for a run that writes LAZ tiles.
TEST(LazTileNames, AnInputOfALazTilesNameIsRefused) {
    TempDir dir;
    write_file(dir / "t_R1C1.laz", laz_input().laz);
    write_text(dir / "list.txt", "t_R1C1.laz\n");
    const RunResult r = run_kavelin({"list.txt", "t_", "2000", "-x", "-z"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(ends_with(r.out,
                          "\nOutput file t_R1C1.laz is the input file t_R1C1.laz; choose "
                          "another tile prefix\n"))
        << r.out;
    EXPECT_EQ(tree(dir.path()).size(), 2u);
    // Without -z the tiles are .las files: no clash.
    const RunResult las = run_kavelin({"list.txt", "t_", "2000", "-x"}, dir.path());
    EXPECT_EQ(las.status, 0) << las.out;
}

// The fuzz target's runs of LAZ bytes (tile_checks.h) find nothing at fault in
// a sound LAZ file, one cut short, and one whose chunk table lies.
TEST(LazFuzzRuns, FindNothingInSoundOrBrokenLazBytes) {
    Bytes cut = laz_input().laz;
    cut.resize(cut.size() / 2);
    const Bytes lying = with_table(variable_chunks(), [](std::vector<laz::ChunkEntry> &c) {
        c[0].byte_count -= 200;
        c[1].byte_count += 200;
    });
    SingleFileOptions options;
    options.program = KAVELIN_EXE;
    for (const Bytes *bytes : std::vector<const Bytes *>{&laz_input().laz, &cut, &lying})
        EXPECT_EQ(tile_single_file(bytes->data(), bytes->size(), options), Findings{});
}

// A chunk table that is missing, or points outside the file, while the chunks
// have a fixed size: the chunks are found by decoding them one after another,
// and the run tiles the records as those of the whole file.
TEST(LazDamagedTable, FixedChunksAreReadChunkAfterChunk) {
    Bytes outside = laz_input().laz;
    put<uint64_t>(outside, value_at<uint32_t>(outside, 96), outside.size() + 1000);
    Bytes missing = laz_input().laz;
    missing.resize(table_offset(missing));
    TempDir dir;
    write_file(dir / "sound.laz", laz_input().laz);
    write_file(dir / "outside.laz", outside);
    write_file(dir / "missing.laz", missing);
    Tree want;
    for (const char *name : {"sound", "outside", "missing"}) {
        SCOPED_TRACE(name);
        write_text(dir / (std::string(name) + ".txt"), std::string(name) + ".laz\n");
        std::filesystem::create_directory(dir / name);
        const RunResult r = run_kavelin(
            {std::string(name) + ".txt", std::string(name) + "/t_", "100", "-x"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        if (want.empty()) want = outputs(dir.path(), name);
        EXPECT_TRUE(outputs(dir.path(), name) == want);
    }
}

}  // namespace
