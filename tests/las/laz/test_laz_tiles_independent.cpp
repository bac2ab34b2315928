// The independent decoder on the tiler's LAZ tiles: make_survey surveys of
// several layouts, LAS and LAZ, tiled with -z; every LAZ tile and the
// overview, decoded by the npm package laz-perf under node, give back the
// records of the LAS tile that the same run without -z writes. Skips without
// node, unless the environment sets KAVELIN_REQUIRE_NODE (then it fails).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "child_run.h"
#include "kavelin_run.h"
#include "survey_records.h"

namespace {

using laz_test::Bytes;

struct Layout {
    const char *name;
    int minor;
    int format;
    bool laz_inputs;
};

void PrintTo(const Layout &c, std::ostream *os) {
    *os << c.name;
}

class LazTilesIndependentDecoder : public ::testing::TestWithParam<Layout> {};

bool node_ready(std::string *why) {
    const std::string modules = KAVELIN_LAZ_NODE_MODULES;
    if (std::filesystem::exists(KAVELIN_NODE) &&
        std::filesystem::exists(modules + "/laz-perf/package.json"))
        return true;
    *why = std::string("node or the npm package laz-perf is missing (") + KAVELIN_NODE + ", " +
           modules + ")";
    return false;
}

TEST_P(LazTilesIndependentDecoder, GivesBackTheLasTilesRecords) {
    std::string why;
    if (!node_ready(&why)) {
        const char *v = std::getenv("KAVELIN_REQUIRE_NODE");
        if (v != nullptr && *v != '\0') FAIL() << why << ", and KAVELIN_REQUIRE_NODE is set";
        GTEST_SKIP() << why;
    }
    const Layout &c = GetParam();
    const std::string dir = laz_test::scratch_folder(std::string("tiles_") + c.name);
    std::vector<std::string> survey = {"--out",
                                       dir,
                                       "--files",
                                       "2",
                                       "--points-per-file",
                                       "70000",
                                       "--block",
                                       "300",
                                       "--version",
                                       "1." + std::to_string(c.minor),
                                       "--format",
                                       std::to_string(c.format)};
    if (c.laz_inputs) survey.push_back("--laz");
    const fixture::ChildRun made =
        fixture::run_child(MAKE_SURVEY_EXE, survey, {.err = fixture::ErrorStream::Output});
    ASSERT_EQ(made.status, 0) << made.out;
    std::filesystem::create_directory(dir + "/las");
    std::filesystem::create_directory(dir + "/laz");
    const std::vector<std::string> args = {"list.txt", "t_", "320", "-b", "5", "-s", "-x"};
    std::vector<std::string> las_args = args;
    las_args[1] = "las/t_";
    std::vector<std::string> laz_args = args;
    laz_args[1] = "laz/t_";
    laz_args.push_back("-z");
    ASSERT_EQ(fixture::run_kavelin(las_args, dir).status, 0);
    ASSERT_EQ(fixture::run_kavelin(laz_args, dir).status, 0);
    size_t decoded = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir + "/laz")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".laz") continue;
        SCOPED_TRACE(name);
        const std::string out = dir + "/" + name + ".records";
        const fixture::ChildRun run = fixture::run_program(
            KAVELIN_NODE,
            {KAVELIN_LAZ_DECODER_SCRIPT, KAVELIN_LAZ_NODE_MODULES, entry.path().string(), out}, dir,
            240);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string twin = dir + "/las/" + name.substr(0, name.size() - 4) + ".las";
        EXPECT_TRUE(fixture::read_file(out) == laz_test::records_of(fixture::read_file(twin)));
        ++decoded;
    }
    EXPECT_GT(decoded, 4u);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LazTilesIndependentDecoder,
                         ::testing::Values(Layout{"las12_f1", 2, 1, false},
                                           Layout{"las12_f3_laz_inputs", 2, 3, true},
                                           Layout{"las14_f6", 4, 6, false},
                                           Layout{"las14_f8_laz_inputs", 4, 8, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
