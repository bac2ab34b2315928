// The coordinate reference system of the tile index: the .prj files that -s
// writes beside the extent shapefiles when the inputs' GeoKeyDirectory
// records name one system, read back through PROJ.
#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "kavelin_run.h"
#include "proj_wkt.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// Whether a .prj's WKT names the EPSG system `code` (proj_wkt.h).
::testing::AssertionResult names_epsg(const Bytes &prj, int code) {
    return wkt_names_epsg(std::string(prj.begin(), prj.end()), code);
}

// What an input carries: its variable length records and their count.
struct Records {
    Bytes vlrs;
    uint32_t count = 0;
};
const Records kNone{};
Records one(const Bytes &vlr) {
    return {vlr, 1};
}

// The pair survey (tiling_support.h), the inputs carrying these records.
void write_pair(Survey &s, const Records &a_records, const Records &b_records) {
    LasFile a;
    LasFile b;
    add_pair_records(a, b);
    a.vlrs = a_records.vlrs;
    a.vlr_count = a_records.count;
    b.vlrs = b_records.vlrs;
    b.vlr_count = b_records.count;
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
}

// The console report of that survey tiled with "t_ 100 -s", whatever the
// inputs name.
std::string pair_report() {
    return survey_block("list.txt", 0.0) + summary_block(4, 0, 200, 0, 100) +
           tiling_block(0, 0, 200, 100, 1, 2) +
           "\nTiles per laser file ...\na.las:  1 tile\nb.las:  1 tile\n\n" +
           processing_line(2, "a.las", 1, 2) + "Distributed to\nt_R1C1.las ( 2 returns )\n\n" +
           processing_line(2, "b.las", 2, 2) + "Distributed to\nt_R1C2.las ( 2 returns )\n\n" +
           end_block(true);
}

// The .prj beside the extent shapefile of prefix t_ names `epsg`; with none,
// there is no .prj.
void expect_prj(const RunResult &r, std::optional<int> epsg) {
    if (epsg) {
        ASSERT_TRUE(r.files.count("t__Tiles.prj"));
        EXPECT_TRUE(names_epsg(r.files.at("t__Tiles.prj"), *epsg));
    } else {
        EXPECT_FALSE(r.files.count("t__Tiles.prj"));
    }
}

struct CrsCase {
    const char *name;
    Records a;
    Records b;
    std::optional<int> epsg;  // the system the .prj must name; none: no .prj
};

void PrintTo(const CrsCase &c, std::ostream *os) {
    *os << c.name;
}

const Bytes kOtherVlr = make_vlr("other writer", 7, Bytes(20, 0x33), "not a projection");

Records after_other(const Bytes &vlr) {
    Bytes both = kOtherVlr;
    both.insert(both.end(), vlr.begin(), vlr.end());
    return {both, 2};
}

// A GeoKeyDirectory whose header claims `claimed` keys but that holds one.
Bytes directory_claiming(uint16_t claimed, const GeoKey &key) {
    Bytes payload;
    for (uint16_t v : {uint16_t{1}, uint16_t{1}, uint16_t{0}, claimed, key.id, key.location,
                       key.count, key.value}) {
        payload.push_back(static_cast<uint8_t>(v & 0xFF));
        payload.push_back(static_cast<uint8_t>(v >> 8));
    }
    return make_vlr("LASF_Projection", 34735, payload);
}

const CrsCase kCases[] = {
    {"projected", one(crs_vlr(32633)), one(crs_vlr(32633)), 32633},
    {"only_one_input_names_it", one(crs_vlr(2056)), kNone, 2056},
    {"geographic_key_only", one(geographic_crs_vlr(4258)), one(geographic_crs_vlr(4258)), 4258},
    {"projected_key_before_geographic",
     one(geokey_vlr({{1024, 0, 1, 1}, {2048, 0, 1, 4326}, {3072, 0, 1, 32633}})),
     one(crs_vlr(32633)), 32633},
    {"undefined_projected_key_gives_way", one(geokey_vlr({{3072, 0, 1, 0}, {2048, 0, 1, 4258}})),
     kNone, 4258},
    {"after_another_record", after_other(crs_vlr(5514)), one(crs_vlr(5514)), 5514},
    {"two_projected", one(crs_vlr(32633)), one(crs_vlr(32634)), std::nullopt},
    {"projected_and_geographic", one(crs_vlr(32633)), one(geographic_crs_vlr(4326)), std::nullopt},
    {"none", kNone, kNone, std::nullopt},
    {"other_records_only", one(kOtherVlr), kNone, std::nullopt},
    {"unknown_code", one(crs_vlr(9999)), one(crs_vlr(9999)), std::nullopt},
    {"user_defined", one(crs_vlr(32767)), one(crs_vlr(32767)), std::nullopt},
    {"user_defined_beside_geographic", one(geokey_vlr({{3072, 0, 1, 32767}, {2048, 0, 1, 4326}})),
     kNone, std::nullopt},
    {"geographic_code_under_projected_key", one(crs_vlr(4326)), kNone, std::nullopt},
    {"projected_code_under_geographic_key", one(geographic_crs_vlr(32633)), kNone, std::nullopt},
    {"value_stored_elsewhere", one(geokey_vlr({{3072, 34737, 1, 0}})), one(crs_vlr(32633)),
     std::nullopt},
    {"empty_directory", one(make_vlr("LASF_Projection", 34735, Bytes{})), one(crs_vlr(32633)),
     std::nullopt},
    {"more_keys_than_the_record_holds", one(directory_claiming(3, {3072, 0, 1, 32633})),
     one(crs_vlr(32633)), std::nullopt},
};

class IndexCrsCase : public ::testing::TestWithParam<CrsCase> {};

TEST_P(IndexCrsCase, PrjNamesTheOneSystemOfTheInputs) {
    const CrsCase &c = GetParam();
    Survey s;
    write_pair(s, c.a, c.b);
    const RunResult r = s.run({"list.txt", "t_", "100", "-s"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mask_elapsed(r.out), pair_report());
    EXPECT_FALSE(r.files.count("t__Tiles_w_buffer.prj"));
    expect_prj(r, c.epsg);
}

INSTANTIATE_TEST_SUITE_P(Inputs, IndexCrsCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrsCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(IndexCrs, BufferedIndexGetsItsOwnPrj) {
    Survey s;
    write_pair(s, one(crs_vlr(2056)), one(crs_vlr(2056)));
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "5", "-s"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *name : {"t__Tiles.prj", "t__Tiles_w_buffer.prj"}) {
        ASSERT_TRUE(r.files.count(name)) << name;
        EXPECT_TRUE(names_epsg(r.files.at(name), 2056)) << name;
    }
}

// The worked example's strips carry a GeoKeyDirectory naming EPSG:32633.
TEST(IndexCrs, WorkedExampleThreeStrips) {
    const std::string dir = std::string(KAVELIN_EXAMPLES_DIR) + "/three-strips";
    TempDir tmp;
    for (const auto &[name, bytes] : list_files(dir + "/input")) write_file(tmp / name, bytes);
    const RunResult r =
        run_kavelin({"survey.txt", "blk_", "100", "-b", "5", "-r", "0.5", "-s"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *name : {"blk__Tiles.prj", "blk__Tiles_w_buffer.prj"}) {
        ASSERT_TRUE(r.files.count(name)) << name;
        EXPECT_TRUE(names_epsg(r.files.at(name), 32633)) << name;
    }
}

TEST(IndexCrs, NoPrjWithoutTheIndex) {
    Survey s;
    write_pair(s, one(crs_vlr(2056)), one(crs_vlr(2056)));
    const RunResult r = s.run({"list.txt", "t_", "100", "-b", "5"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto &[name, bytes] : r.files)
        EXPECT_NE(name.substr(name.size() - 4), ".prj") << name;
}

// A .prj left by an earlier run beside shapefiles that are replaced is
// replaced, or removed when the new inputs name no system; that of a
// shapefile the run does not write stays.
TEST(IndexCrs, PrjOfAnEarlierRun) {
    const Bytes old_prj = {'o', 'l', 'd'};
    struct Step {
        const char *what;
        Records records;
        std::vector<std::string> args;
        std::optional<int> plain;     // the system of t__Tiles.prj; none: removed
        std::optional<int> buffered;  // of t__Tiles_w_buffer.prj; none: removed
        bool buffered_kept;           // t__Tiles_w_buffer.prj left as it was
    };
    const Step steps[] = {
        {"no system, no buffer", kNone, {"list.txt", "t_", "100", "-s"}, {}, {}, true},
        {"no system, buffer", kNone, {"list.txt", "t_", "100", "-b", "5", "-s"}, {}, {}, false},
        {"a system, no buffer",
         one(crs_vlr(32633)),
         {"list.txt", "t_", "100", "-s"},
         32633,
         {},
         true},
        {"a system, buffer",
         one(crs_vlr(32633)),
         {"list.txt", "t_", "100", "-b", "5", "-s"},
         32633,
         32633,
         false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        Survey s;
        write_pair(s, step.records, step.records);
        write_file(s.dir / "t__Tiles.prj", old_prj);
        write_file(s.dir / "t__Tiles_w_buffer.prj", old_prj);
        const RunResult r = s.run(step.args);
        ASSERT_EQ(r.status, 0) << r.out;
        if (step.plain) {
            ASSERT_TRUE(r.files.count("t__Tiles.prj"));
            EXPECT_TRUE(names_epsg(r.files.at("t__Tiles.prj"), *step.plain));
        } else {
            EXPECT_FALSE(r.files.count("t__Tiles.prj"));
        }
        if (step.buffered_kept) {
            ASSERT_TRUE(r.files.count("t__Tiles_w_buffer.prj"));
            EXPECT_EQ(r.files.at("t__Tiles_w_buffer.prj"), old_prj);
        } else if (step.buffered) {
            ASSERT_TRUE(r.files.count("t__Tiles_w_buffer.prj"));
            EXPECT_TRUE(names_epsg(r.files.at("t__Tiles_w_buffer.prj"), *step.buffered));
        } else {
            EXPECT_FALSE(r.files.count("t__Tiles_w_buffer.prj"));
        }
    }
}

// The .prj names take part in the check of output names only when a .prj is
// written: a list that bears the name is refused then, and left alone when
// there is nothing to write.
TEST(IndexCrs, PrjNameThatIsTheList) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "the inputs name a system" : "the inputs name none");
        Survey s;
        const Records records = named ? one(crs_vlr(32633)) : kNone;
        write_pair(s, records, records);
        s.write_list("t__Tiles.prj");
        const Bytes list = read_file(s.dir / "t__Tiles.prj");
        const RunResult r = s.run({"t__Tiles.prj", "t_", "100", "-s"});
        ASSERT_TRUE(r.files.count("t__Tiles.prj"));
        EXPECT_EQ(r.files.at("t__Tiles.prj"), list);
        if (named) {
            EXPECT_EQ(r.status, 255);
            const std::string message =
                "\nOutput file t__Tiles.prj is the input file t__Tiles.prj; choose another tile "
                "prefix\n";
            EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << r.out;
            EXPECT_FALSE(r.files.count("t_R1C1.las"));
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
        }
    }
}

// Without its database PROJ knows no code: the run completes as before,
// without a .prj, and says nothing about it on standard error.
TEST(IndexCrs, NoPrjWhenProjHasNoDatabase) {
    Survey s;
    write_pair(s, one(crs_vlr(32633)), one(crs_vlr(32633)));
    write_file(s.dir / "t__Tiles.prj", Bytes{'o', 'l', 'd'});
    const ChildRun r =
        run_kavelin_streams({"list.txt", "t_", "100", "-s"}, s.dir.path(), ErrorStream::File,
                            {{"PROJ_DATA", s.dir / "nowhere"}, {"PROJ_LIB", s.dir / "nowhere"}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mask_elapsed(r.out), pair_report());
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(s.dir / "t__Tiles.prj"));
    EXPECT_TRUE(file_exists(s.dir / "t__Tiles.shp"));
}

// When the projection library cannot be loaded, the run completes as without
// PROJ's database, and says so in one line on standard error.
TEST(IndexCrs, NoPrjWhenTheProjectionLibraryCannotBeLoaded) {
    Survey s;
    write_pair(s, one(crs_vlr(32633)), one(crs_vlr(32633)));
    const std::filesystem::path broken = s.dir / "broken";
    std::filesystem::create_directory(broken);
    write_file(broken / KAVELIN_PROJ_LIBRARY, Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'});
    const ChildRun r =
        run_kavelin_streams({"list.txt", "t_", "100", "-s"}, s.dir.path(), ErrorStream::File,
                            {{"LD_LIBRARY_PATH", broken.string()}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mask_elapsed(r.out), pair_report());
    const std::string note = std::string("Note: the projection library ") + KAVELIN_PROJ_LIBRARY +
                             " could not be loaded (";
    EXPECT_EQ(r.err.rfind(note, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("): the tile index is written without .prj files, virtual point cloud "
                         "and overview\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(file_exists(s.dir / "t__Tiles.prj"));
    EXPECT_FALSE(file_exists(s.dir / "t__Tiles.vpc"));
    EXPECT_TRUE(file_exists(s.dir / "t__Tiles.shp"));
}

// ---- LAS 1.3 and 1.4 (-x): the system of a WKT record ------------------------------

// What a LAS 1.3 or 1.4 input carries: its variable length records, its
// extended ones, and whether its header says the system is WKT.
struct Carried {
    Bytes vlrs;
    uint32_t vlr_count = 0;
    Bytes evlrs;
    uint32_t evlr_count = 0;
    bool wkt_bit = false;
};
Carried in_vlr(const Bytes &vlr, bool wkt_bit = true) {
    return {vlr, 1, {}, 0, wkt_bit};
}
Carried in_evlr(const Bytes &evlr) {
    return {{}, 0, evlr, 1, true};
}

struct Crs14Case {
    const char *name;
    uint8_t minor;
    uint8_t format;
    Carried a;
    Carried b;
    std::optional<int> epsg;  // the system the .prj must name; none: no .prj
};

void PrintTo(const Crs14Case &c, std::ostream *os) {
    *os << c.name;
}

LasFile carrying(const Crs14Case &c, const Carried &with) {
    LasFile f;
    f.version_minor = c.minor;
    f.format = c.format;
    f.global_encoding = with.wkt_bit ? 16 : 0;
    f.vlrs = with.vlrs;
    f.vlr_count = with.vlr_count;
    f.evlrs = with.evlrs;
    f.evlr_count = with.evlr_count;
    return f;
}

const Carried kNothing{};

const Crs14Case kCases14[] = {
    {"wkt_records", 4, 6, in_vlr(wkt_vlr(wkt_of("EPSG:32633"))),
     in_vlr(wkt_vlr(wkt_of("EPSG:32633"))), 32633},
    {"wkt_records_after_the_points", 4, 7, in_evlr(wkt_evlr(wkt_of("EPSG:2056"))),
     in_evlr(wkt_evlr(wkt_of("EPSG:2056"))), 2056},
    {"before_and_after_in_two_flavours", 4, 8, in_vlr(wkt_vlr(wkt_of("EPSG:25832"))),
     in_evlr(wkt_evlr(wkt_of("EPSG:25832", PJ_WKT2_2019))), 25832},
    {"only_one_input_names_it", 4, 6, in_evlr(wkt_evlr(wkt_of("EPSG:4258"))), kNothing, 4258},
    {"with_a_vertical_system", 4, 6, in_vlr(wkt_vlr(wkt_of("EPSG:32633+5773"))),
     in_vlr(wkt_vlr(wkt_of("EPSG:32633+5773"))), 32633},
    {"two_systems", 4, 6, in_vlr(wkt_vlr(wkt_of("EPSG:32633"))),
     in_evlr(wkt_evlr(wkt_of("EPSG:32634"))), std::nullopt},
    {"with_and_without_the_vertical_system", 4, 6, in_vlr(wkt_vlr(wkt_of("EPSG:32633"))),
     in_vlr(wkt_vlr(wkt_of("EPSG:32633+5773"))), std::nullopt},
    {"wkt_and_geokeys_of_one_system", 4, 1, in_vlr(wkt_vlr(wkt_of("EPSG:32633"))),
     in_vlr(crs_vlr(32633), false), 32633},
    {"wkt_and_geokeys_of_two", 4, 1, in_vlr(wkt_vlr(wkt_of("EPSG:32633"))),
     in_vlr(crs_vlr(2056), false), std::nullopt},
    {"geokeys_of_las14_without_the_wkt_bit", 4, 1, in_vlr(crs_vlr(32633), false),
     in_vlr(crs_vlr(32633), false), 32633},
    {"geokeys_not_read_under_the_wkt_bit", 4, 1, in_vlr(crs_vlr(32633), true), kNothing,
     std::nullopt},
    {"geokeys_not_read_in_format_6", 4, 6, in_vlr(crs_vlr(32633), false), kNothing, std::nullopt},
    {"wkt_that_proj_cannot_read", 4, 6, in_vlr(wkt_vlr("NOT A SYSTEM[]")),
     in_vlr(wkt_vlr("NOT A SYSTEM[]")), std::nullopt},
    {"unreadable_beside_a_system", 4, 6, in_vlr(wkt_vlr(wkt_of("EPSG:32633"))),
     in_evlr(wkt_evlr("NOT A SYSTEM[]")), std::nullopt},
    {"las13_geokeys", 3, 1, in_vlr(crs_vlr(5514), false), in_vlr(crs_vlr(5514), false), 5514},
    {"las13_wkt_record", 3, 1, in_vlr(wkt_vlr(wkt_of("EPSG:5514")), false), kNothing, 5514},
};

class IndexCrs14Case : public ::testing::TestWithParam<Crs14Case> {};

TEST_P(IndexCrs14Case, PrjNamesTheOneSystemOfTheInputs) {
    const Crs14Case &c = GetParam();
    Survey s;
    LasFile a = carrying(c, c.a);
    LasFile b = carrying(c, c.b);
    add_pair_records(a, b);
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "100", "-s", "-x"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(mask_elapsed(r.out), pair_report());
    expect_prj(r, c.epsg);
}

INSTANTIATE_TEST_SUITE_P(Inputs, IndexCrs14Case, ::testing::ValuesIn(kCases14),
                         [](const ::testing::TestParamInfo<Crs14Case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
