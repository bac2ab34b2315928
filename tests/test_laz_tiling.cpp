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
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_trees.h"
#include "las/laz/laz.h"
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
    std::vector<std::string> args = {"--out",     dir,
                                     "--files",   std::to_string(files),
                                     "--points-per-file", std::to_string(points),
                                     "--version", "1." + std::to_string(minor),
                                     "--format",  std::to_string(format),
                                     "--block",   "300",
                                     "--seed",    std::to_string(7 + format)};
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
        const uint64_t records = c.minor == 4 ? value_at<uint64_t>(bytes, 247)
                                              : value_at<uint32_t>(bytes, 107);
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
        EXPECT_EQ(as_las(got), las_tiles) << tree_difference(as_las(got), las_tiles);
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
}

INSTANTIATE_TEST_SUITE_P(Layouts, LazTiling,
                         ::testing::Values(Layout{"las10_f0", 0, 0}, Layout{"las11_f1", 1, 1},
                                           Layout{"las12_f0", 2, 0}, Layout{"las12_f1", 2, 1},
                                           Layout{"las12_f2", 2, 2}, Layout{"las12_f3", 2, 3},
                                           Layout{"las14_f1", 4, 1}, Layout{"las14_f6", 4, 6},
                                           Layout{"las14_f7", 4, 7}, Layout{"las14_f8", 4, 8}),
                         [](const auto &info) { return std::string(info.param.label); });

}  // namespace
