// Replays the worked example runs: exact stdout, exit status and every tile
// file byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kavelin_run.h"

using namespace fixture;

namespace {

struct Example {
    const char *name;
    std::vector<std::string> args;
    int status;
};

std::string expected_stdout(const std::string &dir) {
    std::string text = read_text(dir + "/expected/stdout.txt");
    text = replace_all(text, "<author>", VOSTREL_BANNER_AUTHOR);
    text = replace_all(text, "<institution>", VOSTREL_BANNER_INSTITUTION);
    text = replace_all(text, "<address>", VOSTREL_BANNER_ADDRESS);
    return text;
}

void PrintTo(const Example &e, std::ostream *os) {
    *os << e.name;
}

class ExampleRun : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleRun, MatchesExpectedOutputAndTiles) {
    const Example &ex = GetParam();
    const std::string dir = std::string(KAVELIN_EXAMPLES_DIR) + "/" + ex.name;
    TempDir tmp;
    const auto inputs = list_files(dir + "/input");
    for (const auto &[name, bytes] : inputs) write_file(tmp / name, bytes);

    const RunResult r = run_kavelin(ex.args, tmp.path());
    EXPECT_EQ(r.status, ex.status);
    EXPECT_EQ(mask_elapsed(r.out), expected_stdout(dir));

    // Every expected tile, byte for byte, and no other LAS file.
    const auto expected = list_files(dir + "/expected");
    for (const auto &[name, bytes] : expected) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".las") continue;
        ASSERT_TRUE(r.files.count(name)) << "missing tile " << name;
        EXPECT_EQ(r.files.at(name), bytes) << "tile " << name << " differs";
    }
    for (const auto &[name, bytes] : r.files) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".las") continue;
        EXPECT_TRUE(inputs.count(name) || expected.count(name)) << "unexpected file " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleRun,
    ::testing::Values(
        Example{"three-strips", {"survey.txt", "blk_", "100", "-b", "5", "-r", "0.5", "-s"}, 0},
        Example{"legacy-append", {"list.txt", "t_", "100"}, 0},
        // -x takes LAS 1.3 and 1.4 too: on LAS 1.0 to 1.2 nothing changes.
        Example{
            "three-strips", {"survey.txt", "blk_", "100", "-x", "-b", "5", "-r", "0.5", "-s"}, 0},
        Example{"legacy-append", {"list.txt", "t_", "100", "-x"}, 0},
        Example{"refusals-duplicate-switch", {"list.txt", "t_", "10", "-b", "1", "-b", "2"}, 255},
        Example{"refusals-precision", {"list.txt", "t_", "10", "-r", "0.1234"}, 255}),
    [](const ::testing::TestParamInfo<Example> &info) {
        std::string n = info.param.name;
        for (char &c : n)
            if (c == '-') c = '_';
        for (const std::string &a : info.param.args)
            if (a == "-x") n += "_with_x";
        return n;
    });

}  // namespace
