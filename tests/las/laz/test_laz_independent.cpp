// The independent decoder: files the codec's writer wrote, in every layout
// it writes, decoded by the npm package laz-perf (WebAssembly, under node),
// give back the records written. Skips without node, unless the environment
// sets KAVELIN_REQUIRE_NODE (then it fails).
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>

#include "child_run.h"
#include "las/laz/laz.h"
#include "survey_records.h"

namespace {

using laz_test::Bytes;

struct Layout {
    const char *name;
    uint8_t format;
    uint16_t extra_bytes;
    size_t points;
    bool variable;  // chunks of several sizes, as COPC files have
};

// Cases print as their name in the tests' names.
void PrintTo(const Layout &c, std::ostream *os) {
    *os << c.name;
}

class LazIndependentDecoder : public ::testing::TestWithParam<Layout> {};

bool node_required() {
    const char *v = std::getenv("KAVELIN_REQUIRE_NODE");
    return v != nullptr && *v != '\0';
}

TEST_P(LazIndependentDecoder, GivesBackTheRecords) {
    const std::string modules = KAVELIN_LAZ_NODE_MODULES;
    const bool ready = std::filesystem::exists(KAVELIN_NODE) &&
                       std::filesystem::exists(modules + "/laz-perf/package.json");
    if (!ready) {
        if (node_required())
            FAIL() << "node or the npm package laz-perf is missing (" << KAVELIN_NODE << ", "
                   << modules << "), and KAVELIN_REQUIRE_NODE is set";
        GTEST_SKIP() << "node or the npm package laz-perf is missing (tools/install-deps.sh "
                        "installs node and npm; the test laz_npm_setup installs the package)";
    }
    const Layout &c = GetParam();
    const Bytes las =
        fixture::las_bytes(laz_test::survey_file(c.format, c.points, c.extra_bytes, 31 + c.format));
    laz::CompressOptions options;
    if (c.variable) options.variable_chunks = {20000, 1, 50000, c.points - 70001};
    Bytes laz;
    const laz::Status s = laz::compress_las(las.data(), las.size(), laz, options);
    ASSERT_TRUE(s.ok()) << s.message();
    const std::string dir = laz_test::scratch_folder(std::string("independent_") + c.name);
    fixture::write_file(dir + "/in.laz", laz);
    const fixture::ChildRun run = fixture::run_program(
        KAVELIN_NODE, {KAVELIN_LAZ_DECODER_SCRIPT, modules, dir + "/in.laz", dir + "/out.records"},
        dir, 240);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fixture::read_file(dir + "/out.records") == laz_test::records_of(las));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LazIndependentDecoder,
    ::testing::Values(Layout{"f0", 0, 0, 120000, false}, Layout{"f1", 1, 0, 120000, false},
                      Layout{"f2", 2, 0, 60000, false}, Layout{"f3_extra", 3, 4, 120000, false},
                      Layout{"f1_one_point", 1, 0, 1, false}, Layout{"f6", 6, 0, 120000, false},
                      Layout{"f6_extra", 6, 2, 60000, false}, Layout{"f7", 7, 0, 60000, false},
                      Layout{"f8", 8, 0, 120000, false}, Layout{"f8_one_point", 8, 0, 1, false},
                      Layout{"f7_variable_chunks", 7, 1, 90000, true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
