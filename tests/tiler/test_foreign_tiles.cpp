// Files named as the prefix's tiles that a run did not write (an earlier
// grid's, a LAZ tile, a tile of a grid that the run no longer reaches): a run
// that ends well says so in one line on standard error (how many, the first
// by name) and removes none; standard output and the tiles are those of a
// run in a clean folder. A run that fails says nothing of them. Kavelin and
// kavelin-dist alike, with -x and without.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tile_checks.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// Four points over [0, 400) x [0, 300), a tile of 100 for each, or 200.
LasFile field() {
    LasFile f;
    for (int k = 0; k < 12; ++k) f.add(10 + 33.0 * k, 5 + 24.5 * k, k);
    return f;
}

struct ForeignCase {
    const char *label;
    const char *earlier_size;         // an earlier run into the prefix at this size, or none
    std::vector<std::string> placed;  // files put into the folder by hand
    const char *size = "100";         // the run's tile size
    bool fails = false;               // the run's input is spoilt after the earlier run
};

void PrintTo(const ForeignCase &c, std::ostream *os) {
    *os << c.label;
}

const ForeignCase kCases[] = {
    {"rerun_at_another_size", "200", {}},
    {"rerun_at_the_same_size", "100", {}},
    {"laz_tiles_and_other_widths",
     nullptr,
     {"t_R7C7.laz", "t_R001C002.las", "t_R9C1.las", "t_R1C1.laz"}},
    {"one_file", nullptr, {"t_R12C3.las"}},
    {"names_of_other_forms",
     nullptr,
     {"t_R1C1.las.bak", "t_RxC1.las", "t_R1C.las", "t_RC1.las", "t_R1C1.LAS", "u_R1C1.las",
      "t__Tiles.shp", "t_R1C1las", "xt_R1C1.las"}},
    {"failed_run", "200", {"t_R9C9.las"}, "100", true},
};

// The files a run leaves that are named as tiles of prefix t_, by the rule:
// "t_", "R", digits, "C", digits, ".las" or ".laz".
bool tile_named(const std::string &name) {
    if (name.rfind("t_R", 0) != 0) return false;
    size_t at = 3;
    auto digits = [&] {
        const size_t from = at;
        while (at < name.size() && isdigit(static_cast<unsigned char>(name[at]))) ++at;
        return at > from;
    };
    if (!digits() || at >= name.size() || name[at++] != 'C' || !digits()) return false;
    const std::string end = name.substr(at);
    return end == ".las" || end == ".laz";
}

class ForeignTiles : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignTiles, AreNamedInOneLineAndLeftAsTheyAre) {
    const ForeignCase &c = GetParam();
    for (const bool dist : {false, true}) {
        for (const bool switched : {false, true}) {
            SCOPED_TRACE(std::string(dist ? "kavelin-dist" : "Kavelin") + (switched ? " -x" : ""));
            Survey s;
            s.add("a.las", field());
            s.write_list();
            std::vector<std::string> args = {"list.txt", "t_", c.size};
            if (switched) args.push_back("-x");
            if (dist) args.insert(args.begin(), {"--parts", "2", "--"});
            if (c.earlier_size != nullptr) {
                std::vector<std::string> earlier = args;
                *std::find(earlier.begin(), earlier.end(), c.size) = c.earlier_size;
                const RunResult e = dist ? run_kavelin_dist(earlier, s.dir.path()) : s.run(earlier);
                ASSERT_EQ(e.status, 0) << e.out;
            }
            for (const std::string &name : c.placed) write_text(s.dir / name, "not a tile\n");
            if (c.fails) write_text(s.dir / "a.las", "spoilt");
            const std::map<std::string, Bytes> before = list_files(s.dir.path());

            // A run in a clean folder, for what the run prints and writes.
            Survey clean;
            clean.add("a.las", field());
            clean.write_list();
            if (c.fails) write_text(clean.dir / "a.las", "spoilt");
            const ChildRun want =
                dist ? run_kavelin_dist_streams(args, clean.dir.path(), ErrorStream::Pipe)
                     : run_kavelin_streams(args, clean.dir.path(), ErrorStream::Pipe);
            const ChildRun got =
                dist ? run_kavelin_dist_streams(args, s.dir.path(), ErrorStream::Pipe)
                     : run_kavelin_streams(args, s.dir.path(), ErrorStream::Pipe);
            EXPECT_EQ(got.status, c.fails ? 255 : 0) << got.out;
            EXPECT_EQ(mask_elapsed(got.out), mask_elapsed(want.out));
            const std::map<std::string, Bytes> after = list_files(s.dir.path());
            const std::map<std::string, Bytes> written = list_files(clean.dir.path());

            // The files named as tiles that the run did not write.
            std::vector<std::string> foreign;
            for (const auto &[name, bytes] : after) {
                if (!tile_named(name)) continue;
                const auto own = written.find(name);
                const bool wrote = own != written.end() && own->second == bytes;
                if (!wrote) foreign.push_back(name);
            }
            std::string note;
            if (!c.fails && foreign.size() == 1)
                note = "Note: 1 file named as a tile of prefix t_ was not written by this run, " +
                       foreign[0] + "; it is left as it is\n";
            if (!c.fails && foreign.size() > 1)
                note = format(
                    "Note: %zu files named as tiles of prefix t_ were not written by "
                    "this run, the first %s; they are left as they are\n",
                    foreign.size(), foreign[0].c_str());
            EXPECT_EQ(got.err, note);
            // None is removed but the tiles the run reaches, which it
            // replaces (or deletes, left without records); its own tiles are
            // those of the clean run.
            const std::vector<std::string> kavelin_args(args.begin() + (dist ? 3 : 0), args.end());
            const std::optional<ModelRun> model =
                model_run(tiling_run(clean.dir.path(), kavelin_args));
            ASSERT_EQ(model.has_value(), !c.fails);
            for (const auto &[name, bytes] : before) {
                if (model && (model->tiles.count(name) != 0 ||
                              std::count(model->emptied.begin(), model->emptied.end(), name) != 0))
                    continue;
                EXPECT_TRUE(after.count(name)) << name << " was removed";
            }
            for (const auto &[name, bytes] : written)
                EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignTiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ForeignCase> &info) {
                             return std::string(info.param.label);
                         });

}  // namespace
