// The tile index that -s writes: the extent shapefiles with their attribute
// tables and the corner coordinates table, read back with shapelib.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "Kavelin.h"
#include "index/index_writer.h"
#include "kavelin_run.h"
#include "tile_checks.h"

using namespace fixture;

namespace {

// ---- Reading the files back ---------------------------------------------------

struct DbfField {
    std::string name;
    char type;  // the native dBASE type letter
    int width;
    int decimals;
    bool operator==(const DbfField &) const = default;
};

struct DbfTable {
    std::vector<DbfField> fields;
    std::vector<std::vector<std::string>> records;  // raw field texts, trimmed
};

DbfTable read_dbf(const std::string &path) {
    DbfTable t;
    DBFHandle h = DBFOpen(path.c_str(), "rb");
    if (h == nullptr) {
        ADD_FAILURE() << "cannot open table " << path;
        return t;
    }
    for (int f = 0; f < DBFGetFieldCount(h); ++f) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0;
        int decimals = 0;
        DBFGetFieldInfo(h, f, name, &width, &decimals);
        t.fields.push_back({name, DBFGetNativeFieldType(h, f), width, decimals});
    }
    for (int k = 0; k < DBFGetRecordCount(h); ++k) {
        std::vector<std::string> values;
        for (int f = 0; f < DBFGetFieldCount(h); ++f)
            values.push_back(DBFReadStringAttribute(h, k, f));
        t.records.push_back(values);
    }
    DBFClose(h);
    return t;
}

using Vertex = std::pair<double, double>;
using Ring = std::vector<Vertex>;

struct ShpFile {
    int type = 0;
    double min[4] = {};
    double max[4] = {};
    std::vector<Ring> rings;  // one per record, in record order
};

ShpFile read_shp(const std::string &path) {
    ShpFile s;
    SHPHandle h = SHPOpen(path.c_str(), "rb");
    if (h == nullptr) {
        ADD_FAILURE() << "cannot open shapefile " << path;
        return s;
    }
    int count = 0;
    SHPGetInfo(h, &count, &s.type, s.min, s.max);
    for (int k = 0; k < count; ++k) {
        SHPObject *o = SHPReadObject(h, k);
        EXPECT_EQ(o->nSHPType, SHPT_POLYGON) << path << " record " << k;
        EXPECT_EQ(o->nParts, 1) << path << " record " << k;
        Ring ring;
        for (int v = 0; v < o->nVertices; ++v) ring.emplace_back(o->padfX[v], o->padfY[v]);
        s.rings.push_back(ring);
        SHPDestroyObject(o);
    }
    SHPClose(h);
    return s;
}

// The (offset, length) pairs of a .shx file, in 16-bit words, from its bytes.
std::vector<std::pair<long, long>> shx_index(const Bytes &b) {
    auto be32 = [&](size_t at) {
        return static_cast<long>((uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) |
                                 (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]});
    };
    std::vector<std::pair<long, long>> index;
    for (size_t at = 100; at + 8 <= b.size(); at += 8) index.emplace_back(be32(at), be32(at + 4));
    return index;
}

// ---- Surveys and expected layouts ----------------------------------------------

struct Box {
    double x0, y0, x1, y1;
};

// The ring of a tile polygon: lower-left, upper-left, upper-right, lower-right,
// lower-left again.
Ring ring_of(const Box &b) {
    return {{b.x0, b.y0}, {b.x0, b.y1}, {b.x1, b.y1}, {b.x1, b.y0}, {b.x0, b.y0}};
}

// One LAS file holding the points (z 10, return 1 of 1), listed in `list`.
void write_survey(const TempDir &dir, const std::vector<Vertex> &points,
                  const std::string &list = "list.txt", const std::string &las = "a.las") {
    LasFile f;
    for (const auto &[x, y] : points) f.add(x, y, 10.0);
    write_las(dir / las, f);
    write_text(dir / list, las + "\n");
}

std::string describe(const Ring &r) {
    std::ostringstream s;
    for (const auto &[x, y] : r) s << "(" << x << ", " << y << ") ";
    return s.str();
}

void expect_rings(const std::string &path, const std::vector<Box> &boxes) {
    const ShpFile s = read_shp(path);
    EXPECT_EQ(s.type, SHPT_POLYGON) << path;
    ASSERT_EQ(s.rings.size(), boxes.size()) << path;
    for (size_t k = 0; k < boxes.size(); ++k) {
        EXPECT_EQ(s.rings[k], ring_of(boxes[k]))
            << path << " record " << k << ": " << describe(s.rings[k]);
    }
}

const std::vector<DbfField> kTileFields = {{"TileRow", 'N', 5, 0},
                                           {"TileCol", 'N', 5, 0},
                                           {"TileName", 'C', 12, 0},
                                           {"Returns", 'N', 12, 0}};
const std::vector<DbfField> kCornerFields = {
    {"TileName", 'C', 12, 0}, {"TileRow", 'N', 5, 0}, {"TileCol", 'N', 5, 0}, {"Xmin", 'N', 16, 6},
    {"Ymin", 'N', 16, 6},     {"Xmax", 'N', 16, 6},   {"Ymax", 'N', 16, 6}};

std::string fixed6(double v) {
    char text[64];
    snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// ---- The worked example ----------------------------------------------------------

// One section of the example's index listing.
struct Section {
    std::string file;
    size_t bytes = 0;
    std::vector<std::string> lines;
};

std::vector<Section> read_index_listing(const std::string &path) {
    std::ifstream in(path);
    std::vector<Section> sections;
    std::string line;
    while (std::getline(in, line)) {
        char file[256] = {};
        size_t bytes = 0;
        if (sscanf(line.c_str(), "== %255s (%zu bytes)", file, &bytes) == 2) {
            sections.push_back({file, bytes, {}});
        } else if (!sections.empty() && !line.empty()) {
            sections.back().lines.push_back(line);
        }
    }
    return sections;
}

std::vector<std::string> split(const std::string &line, const std::string &sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = line.find(sep, from)) != std::string::npos; from = at + sep.size())
        parts.push_back(line.substr(from, at - from));
    parts.push_back(line.substr(from));
    return parts;
}

std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The decimal numbers in a text, in order.
std::vector<double> numbers_in(const std::string &text) {
    std::vector<double> values;
    const char *p = text.c_str();
    while (*p != '\0') {
        const bool starts = isdigit(static_cast<unsigned char>(*p)) ||
                            (*p == '-' && isdigit(static_cast<unsigned char>(p[1])));
        if (!starts) {
            ++p;
            continue;
        }
        char *end = nullptr;
        values.push_back(strtod(p, &end));
        p = end;
    }
    return values;
}

void check_dbf_section(const std::string &path, const Section &sec) {
    const DbfTable t = read_dbf(path);
    ASSERT_FALSE(sec.lines.empty());
    // "fields: Name C(12,0), Other N(5,0), ..."
    std::vector<DbfField> fields;
    for (const std::string &part : split(sec.lines[0].substr(sec.lines[0].find(':') + 2), ", ")) {
        char name[32] = {};
        DbfField f{"", ' ', 0, 0};
        EXPECT_EQ(sscanf(part.c_str(), "%31s %c(%d,%d)", name, &f.type, &f.width, &f.decimals), 4)
            << part;
        f.name = name;
        fields.push_back(f);
    }
    EXPECT_EQ(t.fields, fields) << sec.file;
    ASSERT_EQ(t.records.size(), sec.lines.size() - 1) << sec.file;
    for (size_t k = 0; k < t.records.size(); ++k) {
        std::vector<std::string> values;
        for (const std::string &v : split(sec.lines[k + 1], "|")) values.push_back(trimmed(v));
        EXPECT_EQ(t.records[k], values) << sec.file << " record " << k;
    }
}

void check_shp_section(const std::string &path, const Section &sec) {
    const ShpFile s = read_shp(path);
    ASSERT_FALSE(sec.lines.empty());
    const std::vector<double> head = numbers_in(sec.lines[0]);  // type, then the bbox
    ASSERT_EQ(head.size(), 5u);
    EXPECT_EQ(s.type, head[0]);
    EXPECT_EQ((std::vector<double>{s.min[0], s.min[1], s.max[0], s.max[1]}),
              (std::vector<double>(head.begin() + 1, head.end())))
        << sec.file;
    ASSERT_EQ(s.rings.size(), sec.lines.size() - 1) << sec.file;
    for (size_t k = 0; k < s.rings.size(); ++k) {
        const std::string &line = sec.lines[k + 1];
        const std::vector<double> v = numbers_in(line.substr(line.find(':') + 1));
        Ring expected;
        for (size_t i = 0; i + 1 < v.size(); i += 2) expected.emplace_back(v[i], v[i + 1]);
        EXPECT_EQ(s.rings[k], expected) << sec.file << " record " << k + 1;
    }
}

void check_shx_section(const Bytes &bytes, const Section &sec) {
    ASSERT_EQ(sec.lines.size(), 1u);
    const std::string &line = sec.lines[0];
    const std::vector<double> v = numbers_in(line.substr(line.find(':') + 1));
    std::vector<std::pair<long, long>> expected;
    for (size_t i = 0; i + 1 < v.size(); i += 2)
        expected.emplace_back(static_cast<long>(v[i]), static_cast<long>(v[i + 1]));
    EXPECT_EQ(shx_index(bytes), expected) << sec.file;
}

TEST(TileIndexExample, ThreeStripsIndexMatchesListing) {
    const std::string dir = std::string(KAVELIN_EXAMPLES_DIR) + "/three-strips";
    TempDir tmp;
    const auto inputs = list_files(dir + "/input");
    for (const auto &[name, bytes] : inputs) write_file(tmp / name, bytes);
    const RunResult r =
        run_kavelin({"survey.txt", "blk_", "100", "-b", "5", "-r", "0.5", "-s"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;

    const std::vector<Section> sections = read_index_listing(dir + "/expected/index.txt");
    ASSERT_EQ(sections.size(), 7u);
    std::set<std::string> listed;
    for (const Section &sec : sections) {
        SCOPED_TRACE(sec.file);
        listed.insert(sec.file);
        ASSERT_TRUE(r.files.count(sec.file)) << "missing " << sec.file;
        EXPECT_EQ(r.files.at(sec.file).size(), sec.bytes);
        const std::string ext = sec.file.substr(sec.file.size() - 4);
        if (ext == ".dbf") check_dbf_section(tmp / sec.file, sec);
        if (ext == ".shp") check_shp_section(tmp / sec.file, sec);
        if (ext == ".shx") check_shx_section(r.files.at(sec.file), sec);
    }
    // Nothing beside the listed files, the tiles (and the overview), the
    // inputs, the .prj files (test_index_crs reads those) and the virtual
    // point cloud (test_vpc reads it).
    for (const auto &[name, bytes] : r.files) {
        if (inputs.count(name) || ends_with(name, ".las") || ends_with(name, ".prj") ||
            name == "blk__Tiles.vpc")
            continue;
        EXPECT_TRUE(listed.count(name)) << "unexpected file " << name;
    }
}

// ---- Layouts of generated surveys -------------------------------------------------

struct Layout {
    const char *name;
    std::vector<Vertex> points;
    std::string tile_size;
    std::string buffer;              // empty: no -b
    std::vector<Box> plain;          // row-major
    std::vector<Box> buffered;       // row-major; empty without -b
    std::vector<std::string> names;  // TileName, row-major
    std::vector<int> returns;        // final point counts, row-major
};

// Points are at 0.01 steps, so every edge below is exact in binary.
const Layout kLayouts[] = {
    // The extent widened by the buffer, 90..160 by 90..190, fits one tile.
    {"one_tile",
     {{100, 100}, {150, 180}},
     "100",
     "10",
     {{90, 90, 190, 190}},
     {{90, 90, 190, 190}},
     {"R1C1"},
     {2}},
    // One row of three: no buffer north or south; (95, 20) lies 5 inside the
    // middle tile and is copied west.
    {"one_row",
     {{0, 0}, {95, 20}, {250, 40}},
     "100",
     "10",
     {{-10, -10, 90, 90}, {90, -10, 190, 90}, {190, -10, 290, 90}},
     {{-10, -10, 100, 90}, {80, -10, 200, 90}, {180, -10, 290, 90}},
     {"R1C1", "R1C2", "R1C3"},
     {2, 1, 1}},
    // One column of three: no buffer east or west.
    {"one_column",
     {{0, 0}, {20, 250}},
     "100",
     "10",
     {{-10, -10, 90, 90}, {-10, 90, 90, 190}, {-10, 190, 90, 290}},
     {{-10, -10, 90, 100}, {-10, 80, 90, 200}, {-10, 180, 90, 290}},
     {"R1C1", "R2C1", "R3C1"},
     {1, 0, 1}},
    // Three by three: the middle tile is buffered on all four sides.
    {"three_by_three",
     {{0, 0}, {250, 250}},
     "100",
     "10",
     {{-10, -10, 90, 90},
      {90, -10, 190, 90},
      {190, -10, 290, 90},
      {-10, 90, 90, 190},
      {90, 90, 190, 190},
      {190, 90, 290, 190},
      {-10, 190, 90, 290},
      {90, 190, 190, 290},
      {190, 190, 290, 290}},
     {{-10, -10, 100, 100},
      {80, -10, 200, 100},
      {180, -10, 290, 100},
      {-10, 80, 100, 200},
      {80, 80, 200, 200},
      {180, 80, 290, 200},
      {-10, 180, 100, 290},
      {80, 180, 200, 290},
      {180, 180, 290, 290}},
     {"R1C1", "R1C2", "R1C3", "R2C1", "R2C2", "R2C3", "R3C1", "R3C2", "R3C3"},
     {1, 0, 0, 0, 0, 0, 0, 0, 1}},
    // Two by two with points in R1C2 and R2C1 only; no -b, no buffered set.
    {"two_by_two",
     {{5150, 7000}, {5000, 7150}},
     "100",
     "",
     {{5000, 7000, 5100, 7100},
      {5100, 7000, 5200, 7100},
      {5000, 7100, 5100, 7200},
      {5100, 7100, 5200, 7200}},
     {},
     {"R1C1", "R1C2", "R2C1", "R2C2"},
     {0, 1, 1, 0}},
    // Twelve columns: two-digit numbers in every name.
    {"twelve_columns",
     {{0, 0}, {1150, 50}},
     "100",
     "",
     {{0, 0, 100, 100},
      {100, 0, 200, 100},
      {200, 0, 300, 100},
      {300, 0, 400, 100},
      {400, 0, 500, 100},
      {500, 0, 600, 100},
      {600, 0, 700, 100},
      {700, 0, 800, 100},
      {800, 0, 900, 100},
      {900, 0, 1000, 100},
      {1000, 0, 1100, 100},
      {1100, 0, 1200, 100}},
     {},
     {"R01C01", "R01C02", "R01C03", "R01C04", "R01C05", "R01C06", "R01C07", "R01C08", "R01C09",
      "R01C10", "R01C11", "R01C12"},
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
};

class LayoutRun : public ::testing::TestWithParam<Layout> {};

TEST_P(LayoutRun, WritesTheIndexOfTheGrid) {
    const Layout &L = GetParam();
    TempDir tmp;
    write_survey(tmp, L.points);
    std::vector<std::string> args = {"list.txt", "p_", L.tile_size, "-s"};
    if (!L.buffer.empty()) args.insert(args.end(), {"-b", L.buffer});
    const RunResult r = run_kavelin(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;

    // Exactly the index files of the switches given.
    std::set<std::string> index_files;
    for (const auto &[name, bytes] : r.files)
        if (name != "list.txt" && name != "a.las" && !ends_with(name, ".las"))
            index_files.insert(name);
    std::set<std::string> expected_files = {"p__Tiles.shp", "p__Tiles.shx", "p__Tiles.dbf",
                                            "p__TileCoords.dbf"};
    if (!L.buffer.empty())
        expected_files.insert(
            {"p__Tiles_w_buffer.shp", "p__Tiles_w_buffer.shx", "p__Tiles_w_buffer.dbf"});
    EXPECT_EQ(index_files, expected_files);

    expect_rings(tmp / "p__Tiles.shp", L.plain);
    if (!L.buffer.empty()) expect_rings(tmp / "p__Tiles_w_buffer.shp", L.buffered);

    // The tile table, the same in both sets.
    const size_t n = L.plain.size();
    ASSERT_EQ(L.names.size(), n);
    ASSERT_EQ(L.returns.size(), n);
    std::vector<std::vector<std::string>> tile_records;
    std::vector<std::vector<std::string>> corner_records;
    for (size_t k = 0; k < n; ++k) {
        const std::string &name = L.names[k];
        const std::string row = name.substr(1, name.find('C') - 1);
        const std::string col = name.substr(name.find('C') + 1);
        const std::string row_number = std::to_string(std::stoi(row));
        const std::string col_number = std::to_string(std::stoi(col));
        tile_records.push_back({row_number, col_number, name, std::to_string(L.returns[k])});
        // "Returns" is the count in the tile file's header; 0 when the file is gone.
        const std::string tile = "p_" + name + ".las";
        if (L.returns[k] == 0) {
            EXPECT_FALSE(r.files.count(tile)) << tile;
        } else if (r.files.count(tile) == 0) {
            ADD_FAILURE() << "missing tile " << tile;
        } else {
            const uint32_t in_header = parse_las(r.files.at(tile)).header.NumberOfPointReturns;
            EXPECT_EQ(in_header, static_cast<uint32_t>(L.returns[k])) << tile;
        }
        // The corner table lists the tiles with points, with their plain cell.
        if (L.returns[k] > 0) {
            const Box &b = L.plain[k];
            corner_records.push_back({name, row_number, col_number, fixed6(b.x0), fixed6(b.y0),
                                      fixed6(b.x1), fixed6(b.y1)});
        }
    }
    std::vector<std::string> tables = {"p__Tiles.dbf"};
    if (!L.buffer.empty()) tables.push_back("p__Tiles_w_buffer.dbf");
    for (const std::string &table : tables) {
        const DbfTable t = read_dbf(tmp / table);
        EXPECT_EQ(t.fields, kTileFields) << table;
        EXPECT_EQ(t.records, tile_records) << table;
    }
    const DbfTable corners = read_dbf(tmp / "p__TileCoords.dbf");
    EXPECT_EQ(corners.fields, kCornerFields);
    EXPECT_EQ(corners.records, corner_records);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutRun, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             return std::string(info.param.name);
                         });

// Origin (1000, 2000), tiles of 250, snapped with -r 250: the same grid with
// and without a buffer of 10, and the same corners.
TEST(CornerTable, CornersIgnoreTheBuffer) {
    const std::vector<std::vector<std::string>> expected = {
        {"R1C1", "1", "1", "1000.000000", "2000.000000", "1250.000000", "2250.000000"},
        {"R2C3", "2", "3", "1500.000000", "2250.000000", "1750.000000", "2500.000000"}};
    for (const bool with_buffer : {false, true}) {
        SCOPED_TRACE(with_buffer ? "with -b 10" : "without -b");
        TempDir tmp;
        write_survey(tmp, {{1010, 2010}, {1600, 2300}, {1690, 2390}});
        std::vector<std::string> args = {"list.txt", "g", "250", "-r", "250", "-s"};
        if (with_buffer) args.insert(args.end(), {"-b", "10"});
        const RunResult r = run_kavelin(args, tmp.path());
        ASSERT_EQ(r.status, 0) << r.out;
        const DbfTable t = read_dbf(tmp / "g_TileCoords.dbf");
        EXPECT_EQ(t.fields, kCornerFields);
        EXPECT_EQ(t.records, expected);
        if (with_buffer) {
            // The buffered polygon of R2C3 does reach into its neighbours.
            const ShpFile s = read_shp(tmp / "g_Tiles_w_buffer.shp");
            ASSERT_EQ(s.rings.size(), 6u);
            EXPECT_EQ(s.rings[5], ring_of({1490, 2240, 1750, 2500}));
        }
    }
}

TEST(TileIndex, SecondRunReplacesTheFiles) {
    TempDir tmp;
    write_survey(tmp, {{0, 0}, {250, 250}});  // 3 x 3 tiles
    ASSERT_EQ(run_kavelin({"list.txt", "p_", "100", "-b", "10", "-s"}, tmp.path()).status, 0);
    write_survey(tmp, {{100, 100}, {150, 180}});  // 1 tile
    const RunResult r = run_kavelin({"list.txt", "p_", "100", "-b", "10", "-s"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *set : {"p__Tiles", "p__Tiles_w_buffer"}) {
        SCOPED_TRACE(set);
        expect_rings(tmp / (std::string(set) + ".shp"), {{90, 90, 190, 190}});
        EXPECT_EQ(read_dbf(tmp / (std::string(set) + ".dbf")).records,
                  (std::vector<std::vector<std::string>>{{"1", "1", "R1C1", "2"}}));
        // Header and one index entry, nothing left of the nine of the first run.
        EXPECT_EQ(r.files.at(std::string(set) + ".shx").size(), 108u);
    }
    EXPECT_EQ(read_dbf(tmp / "p__TileCoords.dbf").records.size(), 1u);
}

TEST(TileIndex, PrefixOfAnyLength) {
    TempDir tmp;
    write_survey(tmp, {{100, 100}, {150, 180}});
    const std::string prefix = std::string(150, 'q');
    const RunResult r = run_kavelin({"list.txt", prefix, "100", "-b", "10", "-s"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char *set : {"_Tiles", "_Tiles_w_buffer"}) {
        expect_rings(tmp / (prefix + set + ".shp"), {{90, 90, 190, 190}});
        EXPECT_EQ(read_dbf(tmp / (prefix + set + ".dbf")).records.size(), 1u);
    }
    EXPECT_EQ(read_dbf(tmp / (prefix + "_TileCoords.dbf")).records.size(), 1u);
}

// ---- Refusals and failures ----------------------------------------------------------

struct Collision {
    const char *name;
    const char *list;  // the list file's name
    bool buffer;
    bool refused;
};

class IndexNameCollision : public ::testing::TestWithParam<Collision> {};

TEST_P(IndexNameCollision, RefusedBeforeAnythingIsWritten) {
    const Collision &c = GetParam();
    TempDir tmp;
    write_survey(tmp, {{0, 0}, {150, 150}}, c.list);
    const auto before = list_files(tmp.path());
    std::vector<std::string> args = {c.list, "p", "100", "-s"};
    if (c.buffer) args.insert(args.end(), {"-b", "5"});
    const RunResult r = run_kavelin(args, tmp.path());
    if (!c.refused) {
        EXPECT_EQ(r.status, 0) << r.out;
        return;
    }
    EXPECT_EQ(r.status, 255);
    const std::string message = std::string("\nOutput file ") + c.list + " is the input file " +
                                c.list + "; choose another tile prefix\n";
    EXPECT_TRUE(ends_with(r.out, message)) << r.out;
    EXPECT_EQ(r.files, before);
}

INSTANTIATE_TEST_SUITE_P(
    Names, IndexNameCollision,
    ::testing::Values(Collision{"corner_table", "p_TileCoords.dbf", false, true},
                      Collision{"plain_index", "p_Tiles.shx", false, true},
                      Collision{"buffered_table", "p_Tiles_w_buffer.dbf", true, true},
                      // Without -b the buffered set is not written.
                      Collision{"buffered_table_without_b", "p_Tiles_w_buffer.dbf", false, false}),
    [](const ::testing::TestParamInfo<Collision> &info) { return std::string(info.param.name); });

struct Blocked {
    const char *name;
    const char *directory;  // a directory where the run wants a file
    bool buffer;
    const char *tail;                   // the end of standard output
    std::vector<std::string> complete;  // tables finished before the failure
    std::vector<std::string> absent;
};

const Blocked kBlocked[] = {
    {"buffered_shp",
     "p_Tiles_w_buffer.shp",
     true,
     "shapefile ...\nUnable to create: p_Tiles_w_buffer.shp\n",
     {},
     {"p_Tiles_w_buffer.dbf", "p_Tiles.shp", "p_Tiles.dbf", "p_TileCoords.dbf"}},
    // The buffered set is complete before the plain set begins.
    {"plain_shx",
     "p_Tiles.shx",
     true,
     "shapefile ...\nUnable to create: p_Tiles.shp\n",
     {"p_Tiles_w_buffer.dbf"},
     {"p_Tiles.dbf", "p_TileCoords.dbf"}},
    {"plain_dbf",
     "p_Tiles.dbf",
     false,
     "shapefile ...\n\nDBFCreate(p_Tiles.dbf) failed.\n",
     {},
     {"p_TileCoords.dbf"}},
    {"corner_table",
     "p_TileCoords.dbf",
     true,
     "Saving tile corner coordinates to shapefile ...\nDBFCreate(p_TileCoords.dbf) failed.\n",
     {"p_Tiles_w_buffer.dbf", "p_Tiles.dbf"},
     {}},
};

class BlockedOutput : public ::testing::TestWithParam<Blocked> {};

TEST_P(BlockedOutput, StopsWithItsMessage) {
    const Blocked &b = GetParam();
    TempDir tmp;
    write_survey(tmp, {{0, 0}, {150, 150}});  // 2 x 2 tiles
    ASSERT_EQ(mkdir((tmp / b.directory).c_str(), 0755), 0);
    std::vector<std::string> args = {"list.txt", "p", "100", "-s"};
    if (b.buffer) args.insert(args.end(), {"-b", "5"});
    const RunResult r = run_kavelin(args, tmp.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(ends_with(r.out, b.tail)) << r.out;
    EXPECT_TRUE(r.files.count("pR1C1.las"));  // the tiles were finished first
    // The shapefile library's own message about the file stays off standard
    // error.
    EXPECT_EQ(run_program(kavelin_path(), args, tmp.path(), 60).err, "");
    for (const std::string &table : b.complete) {
        EXPECT_EQ(read_dbf(tmp / table).records.size(), 4u) << table;
        const std::string shp = table.substr(0, table.size() - 4) + ".shp";
        EXPECT_EQ(read_shp(tmp / shp).rings.size(), 4u) << shp;
    }
    for (const std::string &name : b.absent) EXPECT_FALSE(r.files.count(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Outputs, BlockedOutput, ::testing::ValuesIn(kBlocked),
                         [](const ::testing::TestParamInfo<Blocked> &info) {
                             return std::string(info.param.name);
                         });

// Each index file in turn a link to /dev/full, which takes no byte: the run
// must end with the message naming that file and the system's reason, and
// report nothing after it as saved; the shapefile library's own messages stay
// off standard error.
class IndexFileOnAFullDevice : public ::testing::TestWithParam<std::string> {};

TEST_P(IndexFileOnAFullDevice, EndsTheRunNamingTheFile) {
    const std::string &name = GetParam();
    TempDir tmp;
    LasFile f;
    f.vlrs = crs_vlr(32633);  // so that the .prj files are written
    f.vlr_count = 1;
    for (const auto &[x, y] : std::vector<Vertex>{{0, 0}, {150, 150}, {20, 180}}) f.add(x, y, 10.0);
    write_las(tmp / "a.las", f);
    write_text(tmp / "list.txt", "a.las\n");
    ASSERT_EQ(symlink("/dev/full", (tmp / name).c_str()), 0);
    const ChildRun r =
        run_program(kavelin_path(), {"list.txt", "p", "100", "-b", "5", "-s"}, tmp.path(), 60);
    EXPECT_EQ(r.status, 255);
    const std::string tail =
        "\nFailed to write tile index file " + name + ": No space left on device\n";
    EXPECT_TRUE(ends_with(r.out, tail)) << r.out;
    EXPECT_EQ(r.out.find("Elapsed time"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Outputs, IndexFileOnAFullDevice,
                         ::testing::Values("p_Tiles_w_buffer.shp", "p_Tiles_w_buffer.shx",
                                           "p_Tiles_w_buffer.dbf", "p_Tiles.shp", "p_Tiles.shx",
                                           "p_Tiles.dbf", "p_Tiles_w_buffer.prj", "p_Tiles.prj",
                                           "p_TileCoords.dbf"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '.') c = '_';
                             return n;
                         });

// A fill step is given the writer that created its file. One whose file is
// not open (never created, or created and closed already) refuses the step as
// a file that cannot be opened for writing, and writes nothing.
TEST(TileIndex, FillWithoutAnOpenFileFails) {
    TempDir tmp;
    const std::string dir = tmp / "gone";
    const ::TileGrid grid{2, 2, 0.0, 0.0, 200.0, 200.0};
    const TileInfoMap tiles;
    IndexWriter never;
    IndexWriter closed;
    ASSERT_FALSE(create_corner_table(closed, tmp / "c_TileCoords.dbf").failed());
    ASSERT_FALSE(fill_corner_table(closed, tiles, tmp / "c_TileCoords.dbf", &grid, 100.0).failed());
    struct Case {
        std::function<RunStatus()> call;
        std::string message;
    };
    const Case cases[] = {
        {[&] { return fill_extent_shapefile(never, dir + "/p_Tiles.shp", &grid, 100.0, 0.0); },
         "Unable to open " + dir + "/p_Tiles.shp for writing\n"},
        {[&] { return fill_tile_table(never, tiles, dir + "/p_Tiles.dbf", &grid); },
         "Failed to open " + dir + "/p_Tiles.dbf for writing\n"},
        {[&] { return fill_corner_table(never, tiles, dir + "/p_TileCoords.dbf", &grid, 100.0); },
         "Failed to open " + dir + "/p_TileCoords.dbf for writing\n"},
        {[&] { return fill_corner_table(closed, tiles, dir + "/p_TileCoords.dbf", &grid, 100.0); },
         "Failed to open " + dir + "/p_TileCoords.dbf for writing\n"},
    };
    for (const Case &c : cases) {
        const RunStatus s = c.call();
        EXPECT_EQ(s.status(), -1);
        EXPECT_EQ(s.message(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// Each writer keeps the failures of its own files: a table whose device is
// full fails naming it, while another writer's table, open at the same time,
// is written whole.
TEST(TileIndex, WritersKeepTheirOwnFailures) {
    TempDir tmp;
    const ::TileGrid grid{1, 2, 0.0, 0.0, 200.0, 100.0};
    TileInfoMap tiles;
    tiles.emplace(tile_key(0, 1), unreached_tile()).first->second.stats.records = 5;
    ASSERT_EQ(symlink("/dev/full", (tmp / "full.dbf").c_str()), 0);
    IndexWriter sound;
    IndexWriter full;
    ASSERT_FALSE(create_tile_table(sound, tmp / "sound.dbf").failed());
    const RunStatus failed = create_tile_table(full, tmp / "full.dbf");
    EXPECT_EQ(failed.message(), "\nFailed to write tile index file " + tmp / "full.dbf" +
                                    ": No space left on device\n");
    EXPECT_FALSE(sound.failed());
    ASSERT_FALSE(fill_tile_table(sound, tiles, tmp / "sound.dbf", &grid).failed());
    const DbfTable t = read_dbf(tmp / "sound.dbf");
    EXPECT_EQ(t.fields, kTileFields);
    ASSERT_EQ(t.records.size(), 2u);
    EXPECT_EQ(t.records[1][3], "5");
}

// Grids the program itself never lays, called directly: no tile with points,
// and a grid with no rows.
TEST(TileIndex, EmptyGridsGiveTablesWithoutRecords) {
    TempDir tmp;
    const ::TileGrid grid{2, 2, 0.0, 0.0, 200.0, 200.0};
    TileInfoMap tiles;  // one tile reached, without a record
    tiles.emplace(tile_key(1, 0), unreached_tile());
    ASSERT_EQ(tiles.begin()->second.stats.records, 0u);
    ASSERT_FALSE(tiles_to_corner_table(tiles, tmp / "e_TileCoords.dbf", &grid, 100.0).failed());
    const DbfTable corners = read_dbf(tmp / "e_TileCoords.dbf");
    EXPECT_EQ(corners.fields, kCornerFields);
    EXPECT_TRUE(corners.records.empty());

    const ::TileGrid no_rows{0, 3, 0.0, 0.0, 300.0, 0.0};
    ASSERT_FALSE(tiles_to_shapefile(TileInfoMap{}, tmp / "e", "", 100.0, &no_rows, 0.0).failed());
    const ShpFile s = read_shp(tmp / "e_Tiles.shp");
    EXPECT_EQ(s.type, SHPT_POLYGON);
    EXPECT_TRUE(s.rings.empty());
    const DbfTable t = read_dbf(tmp / "e_Tiles.dbf");
    EXPECT_EQ(t.fields, kTileFields);
    EXPECT_TRUE(t.records.empty());
}

// The index is filled through file hooks that hold what the shapefile library
// writes and write it out in blocks. A shapefile and a table filled through
// them must be the bytes that the library's own file access writes: records
// appended, the table's end-of-file mark written and overwritten, the index
// (.shx) written in one block at the end.
void fill_index(const std::string &base, SAHooks *hooks, int shapes) {
    SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POLYGON);
    ASSERT_NE(shp, nullptr);
    SHPClose(shp);
    DBFHandle dbf = DBFCreate((base + ".dbf").c_str());
    ASSERT_NE(dbf, nullptr);
    ASSERT_EQ(DBFAddField(dbf, "TileName", FTString, 12, 0), 0);
    ASSERT_EQ(DBFAddField(dbf, "Returns", FTInteger, 12, 0), 1);
    ASSERT_EQ(DBFAddField(dbf, "Xmin", FTDouble, 16, 6), 2);
    DBFClose(dbf);

    shp = hooks != nullptr ? SHPOpenLL((base + ".shp").c_str(), "r+b", hooks)
                           : SHPOpen((base + ".shp").c_str(), "r+b");
    dbf = hooks != nullptr ? DBFOpenLL((base + ".dbf").c_str(), "r+b", hooks)
                           : DBFOpen((base + ".dbf").c_str(), "r+b");
    ASSERT_NE(shp, nullptr);
    ASSERT_NE(dbf, nullptr);
    for (int k = 0; k < shapes; ++k) {
        const double x0 = 0.5 * k, y0 = -0.25 * k;
        const double x[5] = {x0, x0, x0 + 1, x0 + 1, x0};
        const double y[5] = {y0, y0 + 2, y0 + 2, y0, y0};
        SHPObject *o =
            SHPCreateObject(SHPT_POLYGON, k, 0, nullptr, nullptr, 5, x, y, nullptr, nullptr);
        SHPWriteObject(shp, -1, o);
        SHPDestroyObject(o);
        DBFWriteStringAttribute(dbf, k, 0, ("R" + std::to_string(k)).c_str());
        DBFWriteIntegerAttribute(dbf, k, 1, k * 7);
        DBFWriteDoubleAttribute(dbf, k, 2, x0);
    }
    SHPClose(shp);
    DBFClose(dbf);
}

class IndexFileHooks : public ::testing::TestWithParam<int> {};

TEST_P(IndexFileHooks, WriteTheBytesOfTheLibrarysOwnFileAccess) {
    TempDir dir;
    fill_index(dir / "own", nullptr, GetParam());
    SAHooks hooks = index_file_hooks();
    fill_index(dir / "held", &hooks, GetParam());
    for (const char *ext : {".shp", ".shx", ".dbf"}) {
        const Bytes own = read_file(dir / (std::string("own") + ext));
        EXPECT_GT(own.size(), 0u);
        EXPECT_TRUE(read_file(dir / (std::string("held") + ext)) == own) << ext;
    }
}

// No record; one; enough that the held bytes pass the 1 MiB block several
// times (136 bytes a polygon, 42 a table record) and the .shx is written
// as one large block.
INSTANTIATE_TEST_SUITE_P(TileIndex, IndexFileHooks, ::testing::Values(0, 1, 3, 150000));

}  // namespace
