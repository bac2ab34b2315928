// The tiles as one dataset: the virtual point cloud (<prefix>_Tiles.vpc) and
// the overview (<prefix>_Tiles_overview.las) that -s writes beside the
// shapefiles when the inputs name one coordinate reference system. The .vpc
// is read back by GDAL's own GeoJSON reader (ogrinfo) and as JSON, its WGS 84
// footprints checked against PROJ's cs2cs, and the overview's records against
// the survey's records whose place is a multiple of the step.
#include <gtest/gtest.h>
#include <proj.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Kavelin.h"
#include "kavelin_run.h"
#include "proj_wkt.h"
#include "tile_checks.h"
#include "tiling_support.h"

using namespace fixture;
using Json = nlohmann::json;

namespace {

// ---- Surveys --------------------------------------------------------------------

// Where a survey lies and in which system.
struct Place {
    const char *name;
    uint16_t epsg;
    bool geographic;   // X longitude, Y latitude
    double x0, y0;     // the south-west corner of the first block
    double block;      // the side of a block, in the system's units
    double scale;      // of X and Y
    const char *tile;  // the tile size
    const char *buffer;
};

// UTM zone 33N on ETRS89 near Berlin, and ETRS89 itself in degrees.
const Place kProjected{"projected", 25833, false, 390000, 5810000, 100, 0.01, "60", "3"};
const Place kGeographic{"geographic", 4258, true, 13.2, 52.4, 0.2, 1e-7, "0.1", "0.005"};

// Input k of `count` blocks in a row, its GeoKeyDirectory naming the place's
// system: points scattered over the block, returns 1 to 3.
LasFile block_input(const Place &p, unsigned k, unsigned points, uint8_t format = 1) {
    LasFile f;
    f.format = format;
    f.scale[0] = f.scale[1] = p.scale;
    f.offset[0] = p.x0;
    f.offset[1] = p.y0;
    f.vlrs = p.geographic ? geographic_crs_vlr(p.epsg) : crs_vlr(p.epsg);
    f.vlr_count = 1;
    f.system_identifier = "BLOCK " + std::to_string(k);
    f.creation_day = static_cast<uint16_t>(40 + k);
    Lcg rng{77u + k};
    for (unsigned n = 0; n < points; ++n) {
        const double x = p.x0 + p.block * (k + 0.999 * rng.next());
        const double y = p.y0 + p.block * 0.999 * rng.next();
        f.add(x, y, 30 + 20 * rng.next(), static_cast<uint8_t>(1 + n % 3), 3);
    }
    return f;
}

// Three blocks of the place, tiled with a buffer and the index.
struct BlockSurvey {
    Survey s;
    std::vector<std::string> args;
    BlockSurvey(const Place &p, const std::string &prefix = "t_", uint8_t format = 1) {
        for (unsigned k = 0; k < 3; ++k)
            s.add("in_" + std::to_string(k) + ".las", block_input(p, k, 300, format));
        s.write_list();
        args = {"list.txt", prefix, p.tile, "-b", p.buffer, "-s"};
    }
};

// ---- Reading the outputs back ------------------------------------------------------

Json read_json(const std::string &path) {
    const Bytes b = read_file(path);
    return Json::parse(b.begin(), b.end());
}

LAS12Header header_of(const std::string &path) {
    return parse_las(read_file(path)).header;
}

// The tile files of a run, in the order of the names (rows from the south,
// columns from the west).
std::vector<std::string> tile_names(const std::vector<std::string> &args, const std::string &dir) {
    std::vector<std::string> names = tile_files(tiling_run(dir, args));
    std::sort(names.begin(), names.end());
    return names;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A feature as ogrinfo prints it: its id, its count and its polygon's extent.
struct OgrFeature {
    std::string id;
    long long count = -1;
    double west = 0, south = 0, east = 0, north = 0;
};

std::vector<OgrFeature> ogr_features(const std::string &listing) {
    std::vector<OgrFeature> features;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("OGRFeature(", 0) == 0) {
            features.emplace_back();
            continue;
        }
        if (features.empty()) continue;
        OgrFeature &f = features.back();
        char text[256] = {};
        long long n = 0;
        if (sscanf(line.c_str(), "  id (String) = %255s", text) == 1) f.id = text;
        if (sscanf(line.c_str(), "  pc:count (Integer) = %lld", &n) == 1) f.count = n;
        if (line.rfind("  POLYGON ((", 0) == 0) {
            f.west = f.south = std::numeric_limits<double>::infinity();
            f.east = f.north = -std::numeric_limits<double>::infinity();
            const char *at = line.c_str() + strlen("  POLYGON ((");
            double x = 0, y = 0;
            int used = 0;
            while (sscanf(at, "%lf %lf%n", &x, &y, &used) == 2) {
                f.west = std::min(f.west, x);
                f.east = std::max(f.east, x);
                f.south = std::min(f.south, y);
                f.north = std::max(f.north, y);
                at += used;
                if (*at != ',') break;
                ++at;
            }
        }
    }
    return features;
}

// (longitude, latitude) of points in `epsg`, by cs2cs; geographic input is
// given latitude first, as the EPSG system orders it.
std::vector<std::pair<double, double>> cs2cs_lonlat(
    const std::vector<std::pair<double, double>> &xy, const Place &p, const std::string &dir) {
    std::string input;
    for (const auto &[x, y] : xy)
        input += p.geographic ? format("%.12f %.12f\n", y, x) : format("%.6f %.6f\n", x, y);
    write_text(dir + "/centres.txt", input);
    const std::string out = command_output("cs2cs -f %.12f EPSG:" + std::to_string(p.epsg) +
                                           " EPSG:4326 < " + dir + "/centres.txt");
    std::vector<std::pair<double, double>> lonlat;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        double lat = 0, lon = 0;
        if (sscanf(line.c_str(), "%lf %lf", &lat, &lon) == 2) lonlat.emplace_back(lon, lat);
    }
    return lonlat;
}

// Checks that each feature's footprint holds its tile's centre, given as
// (longitude, latitude) in feature order.
void expect_centres_inside(const std::vector<OgrFeature> &features,
                           const std::vector<std::pair<double, double>> &lonlat) {
    EXPECT_EQ(lonlat.size(), features.size());
    for (size_t n = 0; n < features.size() && n < lonlat.size(); ++n) {
        const OgrFeature &f = features[n];
        const auto [lon, lat] = lonlat[n];
        EXPECT_TRUE(f.west < lon && lon < f.east && f.south < lat && lat < f.north)
            << f.id << ": (" << lon << ", " << lat << ") outside " << f.west << " " << f.south
            << " " << f.east << " " << f.north;
    }
}

// ---- GDAL reads the virtual point cloud -----------------------------------------------

class ReadByGdal : public ::testing::TestWithParam<Place> {};

TEST_P(ReadByGdal, OneFeaturePerTileWithItsCountAroundItsCentre) {
    const Place &p = GetParam();
    BlockSurvey b(p);
    const RunResult r = b.s.run(b.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string vpc = b.s.dir / "t__Tiles.vpc";
    ASSERT_TRUE(file_exists(vpc));

    const std::string listing = command_output("ogrinfo -ro -al GeoJSON:" + vpc + " 2>&1");
    EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("ERROR"), std::string::npos) << listing;
    EXPECT_NE(listing.find("using driver `GeoJSON' successful"), std::string::npos) << listing;
    const std::vector<OgrFeature> features = ogr_features(listing);

    // The tiles that the rules make from the inputs, and their records.
    const TilingRun run = tiling_run(b.s.dir.path(), b.args);
    const std::optional<ModelRun> model = model_run(run);
    const std::optional<fixture::TileGrid> grid = lay_grid(run);
    ASSERT_TRUE(model.has_value());
    ASSERT_TRUE(grid.has_value());
    ASSERT_EQ(features.size(), model->tiles.size()) << listing;
    uint64_t records = 0;
    uint64_t copies = 0;
    std::vector<std::pair<double, double>> centres;
    size_t k = 0;
    for (const auto &[name, bytes] : model->tiles) {
        const ParsedLas tile = parse_las(read_file(b.s.dir / name));
        const OgrFeature &f = features[k++];
        EXPECT_EQ(f.id + ".las", name);
        const long long count = tile.header.NumberOfPointReturns;
        EXPECT_EQ(f.count, count) << name;
        EXPECT_EQ(f.count, static_cast<long long>(parse_las(bytes).records.size())) << name;
        records += static_cast<uint64_t>(f.count);
        // A record outside the tile's own square is a buffer copy.
        const double size = atof(p.tile);
        int row = 0, col = 0;
        ASSERT_EQ(sscanf(name.c_str(), "t_R%dC%d.las", &row, &col), 2) << name;
        const double x0 = grid->xmin + (col - 1) * size, y0 = grid->ymin + (row - 1) * size;
        for (const Bytes &rec : tile.records) {
            const double x = real_x(tile.header, rec), y = real_y(tile.header, rec);
            const bool own = x >= x0 && x < x0 + size && y >= y0 && y < y0 + size;
            copies += own ? 0 : 1;
        }
        centres.emplace_back((tile.header.MinX + tile.header.MaxX) / 2,
                             (tile.header.MinY + tile.header.MaxY) / 2);
    }
    EXPECT_EQ(records, 900u + copies);
    EXPECT_GT(copies, 0u);

    const auto lonlat = cs2cs_lonlat(centres, p, b.s.dir.path());
    ASSERT_EQ(lonlat.size(), centres.size());
    expect_centres_inside(features, lonlat);
    for (size_t n = 0; n < features.size(); ++n) {
        // Near the survey: degrees, not metres.
        EXPECT_LT(std::fabs(lonlat[n].first - 13.5), 1.0) << features[n].id;
        EXPECT_LT(std::fabs(lonlat[n].second - 52.4), 1.0) << features[n].id;
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, ReadByGdal, ::testing::Values(kProjected, kGeographic),
                         [](const ::testing::TestParamInfo<Place> &info) {
                             return std::string(info.param.name);
                         });

// ---- The items ----------------------------------------------------------------------

// A rectangle as GeoJSON's Polygon, counter-clockwise from the south-west.
Json rectangle(double west, double south, double east, double north) {
    return Json{{"type", "Polygon"},
                {"coordinates",
                 {{{west, south}, {east, south}, {east, north}, {west, north}, {west, south}}}}};
}

// The fields of each point format as the LAS format lays them out: formats
// 6 to 8 with the four bit fields of byte 14 and 15 each as a one-byte value,
// the 16-bit scan angle, GPS time, then colour (7, 8) and near infrared (8).
Json schema_of(uint8_t format) {
    Json s = Json::array();
    auto field = [&](const char *name, int size, const char *type) {
        s.push_back(Json{{"name", name}, {"size", size}, {"type", type}});
    };
    if (format >= 6) {
        field("X", 4, "signed");
        field("Y", 4, "signed");
        field("Z", 4, "signed");
        field("Intensity", 2, "unsigned");
        field("ReturnNumber", 1, "unsigned");
        field("NumberOfReturns", 1, "unsigned");
        field("ClassificationFlags", 1, "unsigned");
        field("ScannerChannel", 1, "unsigned");
        field("ScanDirectionFlag", 1, "unsigned");
        field("EdgeOfFlightLine", 1, "unsigned");
        field("Classification", 1, "unsigned");
        field("UserData", 1, "unsigned");
        field("ScanAngle", 2, "signed");
        field("PointSourceId", 2, "unsigned");
        field("GpsTime", 8, "floating");
        if (format >= 7) {
            field("Red", 2, "unsigned");
            field("Green", 2, "unsigned");
            field("Blue", 2, "unsigned");
        }
        if (format == 8) field("Infrared", 2, "unsigned");
        return s;
    }
    field("X", 4, "signed");
    field("Y", 4, "signed");
    field("Z", 4, "signed");
    field("Intensity", 2, "unsigned");
    field("ReturnNumber", 1, "unsigned");
    field("NumberOfReturns", 1, "unsigned");
    field("ScanDirectionFlag", 1, "unsigned");
    field("EdgeOfFlightLine", 1, "unsigned");
    field("Classification", 1, "unsigned");
    field("ScanAngleRank", 1, "signed");
    field("UserData", 1, "unsigned");
    field("PointSourceId", 2, "unsigned");
    if (format == 1 || format == 3) field("GpsTime", 8, "floating");
    if (format == 2 || format == 3) {
        field("Red", 2, "unsigned");
        field("Green", 2, "unsigned");
        field("Blue", 2, "unsigned");
    }
    return s;
}

struct ItemCase {
    const char *name;
    uint8_t format;
    std::string prefix;
};

void PrintTo(const ItemCase &c, std::ostream *os) {
    *os << c.name;
}

class Items : public ::testing::TestWithParam<ItemCase> {};

TEST_P(Items, DescribeEachTileFromItsHeader) {
    const ItemCase &c = GetParam();
    BlockSurvey b(kProjected, c.prefix, c.format);
    if (c.prefix.find('/') != std::string::npos)
        mkdir((b.s.dir / c.prefix.substr(0, c.prefix.find('/'))).c_str(), 0755);
    const RunResult r = b.s.run(b.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string vpc = b.s.dir / (c.prefix + "_Tiles.vpc");
    const std::string folder = vpc.substr(0, vpc.rfind('/'));
    const Json doc = read_json(vpc);
    EXPECT_EQ(doc.at("type"), "FeatureCollection");
    const std::vector<std::string> tiles = tile_names(b.args, b.s.dir.path());
    ASSERT_EQ(doc.at("features").size(), tiles.size());
    ASSERT_GT(tiles.size(), 3u);
    for (size_t k = 0; k < tiles.size(); ++k) {
        const Json &item = doc["features"][k];
        const LAS12Header h = header_of(tiles[k]);
        // The packed header's fields as values, for the references taken below.
        const double min_x = h.MinX, min_y = h.MinY, min_z = h.MinZ;
        const double max_x = h.MaxX, max_y = h.MaxY, max_z = h.MaxZ;
        const uint64_t count = h.NumberOfPointReturns;
        std::string id = base_name(tiles[k]);
        id.erase(id.size() - 4);
        SCOPED_TRACE(id);
        EXPECT_EQ(item.at("type"), "Feature");
        EXPECT_EQ(item.at("stac_version"), "1.0.0");
        EXPECT_EQ(item.at("stac_extensions"),
                  (Json{"https://stac-extensions.github.io/pointcloud/v1.0.0/schema.json",
                        "https://stac-extensions.github.io/projection/v1.1.0/schema.json"}));
        EXPECT_EQ(item.at("id"), id);
        // The WGS 84 box, with the tile's heights, and its rectangle.
        const Json &bbox = item.at("bbox");
        ASSERT_EQ(bbox.size(), 6u);
        EXPECT_EQ(bbox[2].get<double>(), min_z);
        EXPECT_EQ(bbox[5].get<double>(), max_z);
        EXPECT_EQ(item.at("geometry"), rectangle(bbox[0], bbox[1], bbox[3], bbox[4]));
        EXPECT_LT(bbox[0].get<double>(), bbox[3].get<double>());
        EXPECT_LT(bbox[1].get<double>(), bbox[4].get<double>());
        const Json &p = item.at("properties");
        // The last input's creation day, 42 of 2012.
        EXPECT_EQ(p.at("datetime"), "2012-02-11T00:00:00Z");
        EXPECT_TRUE(p.at("pc:count").is_number_unsigned());
        EXPECT_EQ(p.at("pc:count").get<uint64_t>(), count);
        EXPECT_EQ(p.at("pc:type"), "lidar");
        EXPECT_EQ(p.at("pc:encoding"), "binary");
        EXPECT_EQ(p.at("pc:schemas"), schema_of(c.format));
        EXPECT_EQ(p.at("proj:epsg"), 25833);
        EXPECT_TRUE(wkt_names_epsg(p.at("proj:wkt2").get<std::string>(), 25833));
        // The survey's own coordinates, exactly as the header holds them.
        EXPECT_EQ(p.at("proj:bbox"), (Json{min_x, min_y, min_z, max_x, max_y, max_z}));
        EXPECT_EQ(p.at("proj:geometry"), rectangle(min_x, min_y, max_x, max_y));
        EXPECT_EQ(item.at("links"), Json::array());
        const Json &assets = item.at("assets");
        EXPECT_EQ(assets.at("data"),
                  (Json{{"href", "./" + base_name(tiles[k])}, {"roles", {"data"}}}));
        EXPECT_EQ(assets.at("overview"),
                  (Json{{"href", "./" + base_name(c.prefix) + "_Tiles_overview.las"},
                        {"roles", {"overview"}}}));
        for (const char *asset : {"data", "overview"}) {
            const std::string href = assets[asset]["href"];
            EXPECT_TRUE(file_exists(folder + "/" + href)) << href;
        }
    }
    // One line of compact JSON, as the library writes the whole document;
    // the same run writes the same bytes.
    const Bytes first = read_file(vpc);
    const std::string text(first.begin(), first.end());
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump() + "\n", text);
    ASSERT_EQ(b.s.run(b.args).status, 0);
    EXPECT_TRUE(read_file(vpc) == first);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Items,
    ::testing::Values(ItemCase{"format_0", 0, "t_"}, ItemCase{"format_1_in_a_folder", 1, "out/t_"},
                      ItemCase{"format_2", 2, "t_"}, ItemCase{"format_3", 3, "t_"}),
    [](const ::testing::TestParamInfo<ItemCase> &info) { return std::string(info.param.name); });

// A tile whose extent PROJ cannot take to WGS 84 (here 49,000 km east in a
// UTM zone) has a null geometry and no bbox; the Items before and after it
// have theirs, with their fields in the same order.
TEST(Items, NoWgs84FootprintWhereProjCannotTransform) {
    Survey s;
    const std::pair<double, double> corners[] = {
        {390000, 5810000}, {49000000, 5810000}, {390000, 6900000}};
    for (size_t k = 0; k < 3; ++k) {
        LasFile f;
        f.scale[0] = f.scale[1] = 1;  // metres: 49,000 km in 32 bits
        f.vlrs = crs_vlr(32633);
        f.vlr_count = 1;
        f.add(corners[k].first + 10, corners[k].second + 10, 1);
        f.add(corners[k].first + 20, corners[k].second + 30, 2);
        s.add("in_" + std::to_string(k) + ".las", f);
    }
    s.write_list();
    const RunResult r = s.run({"list.txt", "t_", "1000000", "-s"});
    ASSERT_EQ(r.status, 0) << r.out;
    const nlohmann::ordered_json doc =
        nlohmann::ordered_json::parse(read_file(s.dir / "t__Tiles.vpc"));
    const auto &features = doc.at("features");
    ASSERT_EQ(features.size(), 3u);
    const std::vector<std::string> with_box = {"type",       "stac_version", "stac_extensions",
                                               "id",         "geometry",     "bbox",
                                               "properties", "links",        "assets"};
    std::vector<std::string> without_box = with_box;
    without_box.erase(without_box.begin() + 5);
    const char *ids[] = {"t_R01C01", "t_R01C49", "t_R02C01"};
    for (size_t k = 0; k < 3; ++k) {
        const auto &item = features[k];
        SCOPED_TRACE(ids[k]);
        EXPECT_EQ(item.at("id"), ids[k]);
        std::vector<std::string> keys;
        for (const auto &[key, value] : item.items()) keys.push_back(key);
        EXPECT_EQ(keys, k == 1 ? without_box : with_box);
        EXPECT_EQ(item.at("geometry").is_null(), k == 1);
        EXPECT_EQ(item.at("properties").at("proj:bbox").size(), 6u);
        EXPECT_EQ(item.at("assets").at("data").at("href"), std::string("./") + ids[k] + ".las");
    }
    const std::string listing =
        command_output("ogrinfo -ro -al GeoJSON:" + (s.dir / "t__Tiles.vpc") + " 2>&1");
    EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Feature Count: 3"), std::string::npos) << listing;
}

// The date-time is midnight UTC of the last input's creation day; a day that
// no calendar has is given as null.
TEST(Items, DatetimeOfTheCreationDay) {
    struct Day {
        uint16_t day, year;
        const char *datetime;  // null: none
    };
    for (const Day &d :
         {Day{1, 2023, "2023-01-01T00:00:00Z"}, Day{60, 2024, "2024-02-29T00:00:00Z"},
          Day{60, 2023, "2023-03-01T00:00:00Z"}, Day{366, 2024, "2024-12-31T00:00:00Z"},
          Day{365, 2023, "2023-12-31T00:00:00Z"}, Day{366, 2023, nullptr}, Day{0, 2023, nullptr},
          Day{100, 0, nullptr}}) {
        SCOPED_TRACE(std::to_string(d.day) + " of " + std::to_string(d.year));
        Survey s;
        LasFile first = block_input(kProjected, 0, 20);
        LasFile last = block_input(kProjected, 1, 20);
        last.creation_day = d.day;
        last.creation_year = d.year;
        s.add("a.las", first);
        s.add("b.las", last);
        s.write_list();
        ASSERT_EQ(s.run({"list.txt", "t_", "100", "-s"}).status, 0);
        const Json doc = read_json(s.dir / "t__Tiles.vpc");
        ASSERT_EQ(doc["features"].size(), 2u);
        for (const Json &item : doc["features"]) {
            if (d.datetime != nullptr)
                EXPECT_EQ(item["properties"]["datetime"], d.datetime);
            else
                EXPECT_TRUE(item["properties"]["datetime"].is_null());
        }
    }
}

// ---- The overview ---------------------------------------------------------------------

// The survey's records in order: an empty input first, then inputs of 1500,
// 70,000 (two blocks of the distribution) and 2100 records, each with a
// header of its own.
struct OverviewSurvey {
    Survey s;
    std::vector<LasFile> inputs;
    OverviewSurvey() {
        LasFile empty = block_input(kProjected, 0, 0);
        empty.extent = std::vector<double>{390010, 390090, 5810010, 5810090, 0, 0};
        const Bytes other = make_vlr("empty input", 9, Bytes(40, 0x44));
        empty.vlrs.insert(empty.vlrs.end(), other.begin(), other.end());
        empty.vlr_count = 2;
        inputs.push_back(empty);
        const unsigned counts[] = {1500, 70000, 2100};
        for (unsigned k = 0; k < 3; ++k) {
            LasFile f = block_input(kProjected, k, counts[k]);
            if (k == 0) f.header_extra = Bytes(13, 0xE1);
            // Return numbers 1 to 7, of which the header counts 1 to 5.
            for (size_t n = 0; n < f.points.size(); ++n)
                f.points[n].bitfield = static_cast<uint8_t>((1 + (n / 7) % 7) | (7 << 3));
            inputs.push_back(f);
        }
        for (size_t k = 0; k < inputs.size(); ++k)
            s.add("in_" + std::to_string(k) + ".las", inputs[k]);
        s.write_list();
    }
};

// The overview the rule makes: every 1000th record of the survey, after the
// bytes before the point data of the input of its first record, under the
// last input's header with the overview's count, counts by return, extent
// and layout; in LAS 1.3 and 1.4 the header of the version (no waveform
// data), in LAS 1.4 with the 64-bit counts, returns 1 to 15, the legacy
// counts by their rule and that input's extended VLRs after the records.
Bytes expected_overview(const std::vector<LasFile> &inputs, size_t step) {
    std::vector<Bytes> records;
    size_t first_input = inputs.size();
    uint64_t place = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
        for (const Point &pt : inputs[k].points) {
            if (place++ % step != 0) continue;
            if (first_input == inputs.size()) first_input = k;
            records.push_back(point_bytes(inputs[k], pt));
        }
    }
    const LasFile &creator = inputs[first_input];
    const Bytes created = las_bytes(creator);
    const LAS12Header own = parse_las(created).header;
    const LasFile &last = inputs.back();
    LAS12Header h = make_header(last);
    memcpy(h.GeneratingSoftware, "Vostrel_LiDAR Utilities", 24);  // with its zero
    h.NumberOfPointReturns = static_cast<uint32_t>(records.size());
    uint32_t by_return[5] = {0, 0, 0, 0, 0};
    uint64_t by_return15[15] = {};
    const double inf = std::numeric_limits<double>::infinity();
    double lo[3] = {inf, inf, inf};
    double hi[3] = {-inf, -inf, -inf};
    for (const Bytes &rec : records) {
        const double v[3] = {real_x(h, rec), real_y(h, rec), real_z(h, rec)};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
        const int r = rec[14] & (last.format >= 6 ? 15 : 7);
        if (r >= 1 && r <= 5) by_return[r - 1] += 1;
        if (r >= 1 && r <= 15) by_return15[r - 1] += 1;
    }
    memcpy(h.NumberOfPointsByReturn, by_return, sizeof by_return);
    if (last.version_minor == 4 && last.format >= 6) {
        h.NumberOfPointReturns = 0;
        memset(h.NumberOfPointsByReturn, 0, sizeof h.NumberOfPointsByReturn);
    }
    h.MinX = lo[0];
    h.MinY = lo[1];
    h.MinZ = lo[2];
    h.MaxX = hi[0];
    h.MaxY = hi[1];
    h.MaxZ = hi[2];
    h.HeaderSize = own.HeaderSize;
    h.OffsetToData = own.OffsetToData;
    h.NumberOfVariableLengthRecords = own.NumberOfVariableLengthRecords;
    Bytes head = header_bytes(last);
    memcpy(head.data(), &h, sizeof h);
    auto put = [&head](size_t at, auto value) { memcpy(head.data() + at, &value, sizeof value); };
    if (last.version_minor >= 3) put(227, uint64_t{0});
    if (last.version_minor == 4) {
        const uint64_t n = records.size();
        put(235, creator.evlr_count == 0 ? uint64_t{0}
                                         : own.OffsetToData + n * own.PointDataRecordLength);
        put(243, creator.evlr_count);
        put(247, n);
        for (size_t k = 0; k < 15; ++k) put(255 + 8 * k, by_return15[k]);
    }
    Bytes out = head;
    out.insert(out.end(), created.begin() + static_cast<long>(head.size()),
               created.begin() + own.OffsetToData);
    for (const Bytes &rec : records) out.insert(out.end(), rec.begin(), rec.end());
    if (last.version_minor == 4) out.insert(out.end(), creator.evlrs.begin(), creator.evlrs.end());
    return out;
}

class OverviewThreads : public ::testing::TestWithParam<const char *> {};

TEST_P(OverviewThreads, HoldsTheSurveysThousandthRecords) {
    OverviewSurvey o;
    const ChildRun r =
        run_kavelin_streams({"list.txt", "t_", "60", "-b", "3", "-s"}, o.s.dir.path(),
                            ErrorStream::File, {{"KAVELIN_THREADS", GetParam()}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const Bytes got = read_file(o.s.dir / "t__Tiles_overview.las");
    const Bytes want = expected_overview(o.inputs, 1000);
    ASSERT_EQ(parse_las(want).records.size(), 74u);  // places 0 to 73,000 of 73,600
    EXPECT_TRUE(got == want) << got.size() << " bytes, " << want.size() << " expected";
    EXPECT_EQ(check_tile_file(o.s.dir / "t__Tiles_overview.las"), Findings{});
}

INSTANTIATE_TEST_SUITE_P(Threads, OverviewThreads, ::testing::Values("1", "2", "3", "8"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("threads_") + info.param;
                         });

// The step: at least 1000, and as large as keeps the overview within
// 10,000,000 records.
TEST(OverviewStep, KeepsTheOverviewWithinTenMillionRecords) {
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 1000},
        {999, 1000},
        {10000000000ull, 1000},
        {10000000001ull, 1001},
        {20000000000ull, 2000},
        {20000000001ull, 2001},
        {281470681677825ull, 28147069},  // 65535 inputs of 4294967295 records
    };
    for (const auto &[points, step] : cases) {
        EXPECT_EQ(overview_step(points), step) << points;
        EXPECT_LE((points + step - 1) / step, 10000000u) << points;
    }
}

// A stretch of a survey too large for a fixture, far into it: the records
// whose places are multiples of the step are taken across blocks.
TEST(OverviewStep, TakesTheMultiplesOfTheStepAcrossBlocks) {
    TempDir dir;
    LasFile input;
    for (int n = 0; n < 40; ++n) input.add(n, 2 * n, 3 * n);
    write_las(dir / "in.las", input);
    const ParsedLas in = parse_las(read_file(dir / "in.las"));
    Bytes all;
    for (const Bytes &r : in.records) all.insert(all.end(), r.begin(), r.end());
    const uint64_t step = 2345679;  // of a survey of 23,456,789,012,345 records
    const uint64_t first = 7 * step - 5;
    Overview o(dir / "o.las", step, las_layout(2, 0, 20), first);
    ::TileGrid grid{};
    const Locator locate = make_locator(&in.header, grid, 1.0);
    // Blocks of 3, 10 and 27 records: places 7 k - 5 .. 7 k - 3, then the
    // one at 7 k (the third of the second block), then none.
    EXPECT_FALSE(o.take(all.data(), 3, 20, locate));
    EXPECT_FALSE(o.take(all.data() + 3 * 20, 10, 20, locate));
    EXPECT_FALSE(o.take(all.data() + 13 * 20, 27, 20, locate));
    EXPECT_EQ(o.records(), 1u);
    EXPECT_EQ(o.next_place(), first + 40);
    const int fd = open((dir / "in.las").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(o.write_out(fd, in.header, "in.las").failed());
    close(fd);
    LAS14Header last{};
    last.base = in.header;
    EXPECT_FALSE(o.finish(last).failed());
    const ParsedLas out = parse_las(read_file(dir / "o.las"));
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0], in.records[5]);
    const double min_x = out.header.MinX, max_z = out.header.MaxZ;
    EXPECT_EQ(min_x, 5.0);
    EXPECT_EQ(max_z, 15.0);
}

// ---- LAS 1.3 and 1.4 inputs (-x) --------------------------------------------------------

// Where the inputs name their system.
enum class Named { wkt_vlr, wkt_evlr, wkt2_evlr, geokeys };

struct ExtendedCase {
    const char *name;
    uint8_t minor;
    uint8_t format;
    uint16_t extra_bytes;
    Named named;
    bool buffer;
    bool empty_first = false;  // the first input holds no record
};

void PrintTo(const ExtendedCase &c, std::ostream *os) {
    *os << c.name;
}

// Input k of kProjected's blocks in LAS 1.3 or 1.4: 2500 points, returns 1 to
// 15 in formats 6 to 8 (1 to 7 below), records of its own before and (LAS
// 1.4) after its points, the system named as the case names it.
LasFile extended_input(const ExtendedCase &c, unsigned k) {
    LasFile f = block_input(kProjected, k, 0, c.format);
    f.version_minor = c.minor;
    f.extra_bytes = c.extra_bytes;
    const bool wide = c.format >= 6;
    if (c.named != Named::geokeys) f.global_encoding = 1u << 4;
    const Bytes own = make_vlr("block " + std::to_string(k), static_cast<uint16_t>(10 + k),
                               Bytes(5 + k, static_cast<uint8_t>(0xB0 + k)));
    f.vlrs = c.named == Named::geokeys ? crs_vlr(kProjected.epsg)
             : c.named == Named::wkt_vlr
                 ? wkt_vlr(wkt_of("EPSG:" + std::to_string(kProjected.epsg)))
                 : Bytes{};
    f.vlrs.insert(f.vlrs.end(), own.begin(), own.end());
    f.vlr_count = f.vlrs.size() > own.size() ? 2 : 1;
    if (c.minor == 4) {
        if (c.named == Named::wkt_evlr || c.named == Named::wkt2_evlr) {
            f.evlrs = wkt_evlr(wkt_of("EPSG:" + std::to_string(kProjected.epsg),
                                      c.named == Named::wkt2_evlr ? PJ_WKT2_2019 : PJ_WKT1_GDAL));
            f.evlr_count = 1;
        }
        const Bytes more = make_evlr("block " + std::to_string(k), static_cast<uint16_t>(20 + k),
                                     Bytes(40 + 3 * k, static_cast<uint8_t>(0xC0 + k)));
        f.evlrs.insert(f.evlrs.end(), more.begin(), more.end());
        f.evlr_count += 1;
    }
    Lcg rng{300u + k};
    const uint8_t returns = wide ? 15 : 7;
    for (unsigned n = 0; n < 2500; ++n) {
        const double x = kProjected.x0 + kProjected.block * (k + 0.999 * rng.next());
        const double y = kProjected.y0 + kProjected.block * 0.999 * rng.next();
        Point &p =
            f.add(x, y, 30 + 20 * rng.next(), static_cast<uint8_t>(1 + (n * 7) % returns), returns);
        p.Intensity = static_cast<uint16_t>(n);
        p.GPSTime = 1000.0 * k + n;
        p.ScanAngle = static_cast<int16_t>(n % 5000 - 2500);
        p.Flags = static_cast<uint8_t>(n % 256);
        p.NIR = static_cast<uint16_t>(n * 3);
        p.Red = static_cast<uint16_t>(n * 5);
    }
    return f;
}

class ExtendedDataset : public ::testing::TestWithParam<ExtendedCase> {};

// The .prj, the virtual point cloud and the overview of LAS 1.3 and 1.4
// tiles: GDAL reads the .vpc without a warning; every Item has the tile's
// 64-bit count, the format's fields and the system's WKT2 (and its EPSG code
// only where an input names the system by its code); every footprint holds
// the tile's centre as cs2cs takes it to WGS 84; the overview is the survey's
// 1000th records in the inputs' version and format, with the extended VLRs of
// the input of its first record.
TEST_P(ExtendedDataset, PrjVpcAndOverviewOfTheInputsVersion) {
    const ExtendedCase &c = GetParam();
    Survey s;
    std::vector<LasFile> inputs;
    for (unsigned k = 0; k < 3; ++k) {
        inputs.push_back(extended_input(c, k));
        if (k == 0 && c.empty_first) {
            inputs.back().points.clear();
            inputs.back().extent = std::vector<double>{390010, 390090, 5810010, 5810090, 0, 0};
        }
        s.add("in_" + std::to_string(k) + ".las", inputs.back());
    }
    const size_t first = c.empty_first ? 1 : 0;  // the input of the overview's first record
    const uint64_t points = c.empty_first ? 5000 : 7500;
    s.write_list();
    std::vector<std::string> args = {"list.txt", "t_", kProjected.tile, "-x", "-s"};
    if (c.buffer) args.insert(args.end(), {"-b", kProjected.buffer});
    const RunResult r = s.run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    const TilingRun run = tiling_run(s.dir.path(), args);
    EXPECT_EQ(check_run(run, true), Findings{});

    // The .prj files name the system.
    ASSERT_TRUE(r.files.count("t__Tiles.prj"));
    const Bytes prj = r.files.at("t__Tiles.prj");
    EXPECT_TRUE(wkt_names_epsg(std::string(prj.begin(), prj.end()), kProjected.epsg));
    EXPECT_EQ(r.files.count("t__Tiles_w_buffer.prj"), c.buffer ? 1u : 0u);

    // GDAL's GeoJSON reader, without a warning.
    const std::string vpc = s.dir / "t__Tiles.vpc";
    ASSERT_TRUE(file_exists(vpc));
    const std::string listing = command_output("ogrinfo -ro -al GeoJSON:" + vpc + " 2>&1");
    EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("ERROR"), std::string::npos) << listing;
    EXPECT_NE(listing.find("using driver `GeoJSON' successful"), std::string::npos) << listing;
    const std::vector<OgrFeature> features = ogr_features(listing);

    // One Item a tile, in the order of the names.
    const std::optional<ModelRun> model = model_run(run);
    ASSERT_TRUE(model.has_value());
    const Json doc = read_json(vpc);
    ASSERT_EQ(doc.at("features").size(), model->tiles.size());
    ASSERT_EQ(features.size(), model->tiles.size()) << listing;
    ASSERT_GT(model->tiles.size(), 3u);
    std::vector<std::pair<double, double>> centres;
    uint64_t total = 0;
    size_t k = 0;
    for (const auto &[name, want] : model->tiles) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(r.files.count(name));
        const Bytes &tile = r.files.at(name);
        EXPECT_TRUE(tile == want) << "not the tile of the rule";
        const ParsedLas parsed = parse_las(tile);
        const uint64_t count =
            c.minor == 4 ? value_at<uint64_t>(tile, 247) : value_at<uint32_t>(tile, 107);
        EXPECT_EQ(count, parsed.records.size());
        total += count;
        const Json &item = doc["features"][k];
        const Json &p = item.at("properties");
        EXPECT_EQ(item.at("id").get<std::string>() + ".las", name);
        EXPECT_TRUE(p.at("pc:count").is_number_unsigned());
        EXPECT_EQ(p.at("pc:count").get<uint64_t>(), count);
        EXPECT_EQ(features[k].count, static_cast<long long>(count));
        EXPECT_EQ(p.at("pc:schemas"), schema_of(c.format));
        ASSERT_TRUE(p.contains("proj:wkt2"));
        ASSERT_TRUE(p.at("proj:wkt2").is_string());
        EXPECT_TRUE(wkt_names_epsg(p.at("proj:wkt2").get<std::string>(), kProjected.epsg));
        if (c.named == Named::geokeys)
            EXPECT_EQ(p.at("proj:epsg"), kProjected.epsg);
        else
            EXPECT_FALSE(p.contains("proj:epsg")) << "the inputs name the system by WKT only";
        const LAS12Header h = parsed.header;
        const double min_x = h.MinX, min_y = h.MinY, min_z = h.MinZ;
        const double max_x = h.MaxX, max_y = h.MaxY, max_z = h.MaxZ;
        EXPECT_EQ(p.at("proj:bbox"), (Json{min_x, min_y, min_z, max_x, max_y, max_z}));
        EXPECT_EQ(item.at("assets").at("overview").at("href"), "./t__Tiles_overview.las");
        centres.emplace_back((min_x + max_x) / 2, (min_y + max_y) / 2);
        ++k;
    }
    EXPECT_GE(total, points);
    expect_centres_inside(features, cs2cs_lonlat(centres, kProjected, s.dir.path()));

    // The overview: places 0, 1000, ... of the survey's records.
    ASSERT_TRUE(r.files.count("t__Tiles_overview.las"));
    const Bytes &o = r.files.at("t__Tiles_overview.las");
    const Bytes want = expected_overview(inputs, 1000);
    EXPECT_TRUE(o == want) << o.size() << " bytes, " << want.size() << " expected";
    EXPECT_EQ(o[24], 1);
    EXPECT_EQ(o[25], c.minor);
    EXPECT_EQ(o[104], c.format);
    EXPECT_EQ(value_at<uint16_t>(o, 94), c.minor == 4 ? 375u : 235u);
    EXPECT_EQ(value_at<uint16_t>(o, 105), record_length_of(c.format) + c.extra_bytes);
    const ParsedLas overview = parse_las(o);
    const uint64_t held = c.minor == 4 ? value_at<uint64_t>(o, 247) : value_at<uint32_t>(o, 107);
    EXPECT_EQ(held, (points + 999) / 1000);
    std::vector<Bytes> kth;
    uint64_t place = 0;
    for (const LasFile &in : inputs)
        for (const Point &pt : in.points)
            if (place++ % 1000 == 0) kth.push_back(point_bytes(in, pt));
    if (c.minor == 4) {
        EXPECT_EQ(overview.records, kth) << "the survey's 1000th records, byte for byte";
        uint64_t by_return[15] = {};
        for (const Bytes &rec : kth) by_return[(rec[14] & (c.format >= 6 ? 15 : 7)) - 1] += 1;
        for (size_t n = 0; n < 15; ++n)
            EXPECT_EQ(value_at<uint64_t>(o, 255 + 8 * n), by_return[n]) << "return " << n + 1;
        EXPECT_EQ(value_at<uint32_t>(o, 243), inputs[first].evlr_count);
        EXPECT_EQ(value_at<uint64_t>(o, 235), o.size() - inputs[first].evlrs.size());
        EXPECT_EQ(overview.after_records, inputs[first].evlrs)
            << "the extended VLRs of the input of its first record";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExtendedDataset,
    ::testing::Values(
        ExtendedCase{"las14_format6_wkt_vlr", 4, 6, 0, Named::wkt_vlr, true},
        ExtendedCase{"las14_format6_wkt_evlr_no_buffer", 4, 6, 0, Named::wkt_evlr, false},
        ExtendedCase{"las14_format7_extra_bytes_wkt_evlr", 4, 7, 3, Named::wkt_evlr, true},
        ExtendedCase{"las14_format8_wkt_vlr", 4, 8, 0, Named::wkt_vlr, true},
        ExtendedCase{"las14_format8_wkt_evlr_first_input_empty", 4, 8, 0, Named::wkt_evlr, true,
                     true},
        ExtendedCase{"las14_format8_extra_bytes_wkt2_evlr", 4, 8, 2, Named::wkt2_evlr, true},
        ExtendedCase{"las14_format1_geokeys", 4, 1, 0, Named::geokeys, true},
        ExtendedCase{"las13_format1_geokeys", 3, 1, 0, Named::geokeys, true},
        ExtendedCase{"las13_format3_wkt_vlr", 3, 3, 4, Named::wkt_vlr, true}),
    [](const ::testing::TestParamInfo<ExtendedCase> &info) {
        return std::string(info.param.name);
    });

// ---- No system, no files ---------------------------------------------------------------

// Two inputs side by side, each carrying `a` and `b`'s records.
void write_pair(Survey &s, const Bytes &a_vlr, const Bytes &b_vlr) {
    LasFile a = block_input(kProjected, 0, 30);
    a.vlrs = a_vlr;
    a.vlr_count = a_vlr.empty() ? 0 : 1;
    LasFile b = block_input(kProjected, 1, 30);
    b.vlrs = b_vlr;
    b.vlr_count = b_vlr.empty() ? 0 : 1;
    s.add("a.las", a);
    s.add("b.las", b);
    s.write_list();
}

struct Absent {
    const char *name;
    Bytes a, b;
    std::string prefix;
    bool index;  // -s
};

void PrintTo(const Absent &c, std::ostream *os) {
    *os << c.name;
}

class WithoutTheFiles : public ::testing::TestWithParam<Absent> {};

// A virtual point cloud and an overview of an earlier run are removed when
// the new run writes none, as its .prj is; without -s they are left alone.
TEST_P(WithoutTheFiles, NoneIsWrittenAndTheEarlierOnesGo) {
    const Absent &c = GetParam();
    Survey s;
    write_pair(s, c.a, c.b);
    const Bytes old = {'o', 'l', 'd'};
    for (const char *tail : {"_Tiles.vpc", "_Tiles_overview.las"})
        write_file(s.dir / (c.prefix + tail), old);
    std::vector<std::string> args = {"list.txt", c.prefix, "100"};
    if (c.index) args.push_back("-s");
    const RunResult r = s.run(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.files.count(c.prefix + "R1C1.las"));
    EXPECT_EQ(r.files.count(c.prefix + "_Tiles.shp"), c.index ? 1u : 0u);
    for (const char *tail : {"_Tiles.vpc", "_Tiles_overview.las"}) {
        const std::string name = c.prefix + tail;
        if (c.index) {
            EXPECT_FALSE(r.files.count(name)) << name;
        } else {
            ASSERT_TRUE(r.files.count(name)) << name;
            EXPECT_EQ(r.files.at(name), old) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WithoutTheFiles,
    ::testing::Values(Absent{"no_system", {}, {}, "t_", true},
                      Absent{"two_systems", crs_vlr(25833), crs_vlr(25832), "t_", true},
                      Absent{"user_defined", crs_vlr(32767), crs_vlr(32767), "t_", true},
                      Absent{"prefix_not_utf8", crs_vlr(25833), crs_vlr(25833), "t\xff_", true},
                      Absent{"no_index", crs_vlr(25833), crs_vlr(25833), "t_", false}),
    [](const ::testing::TestParamInfo<Absent> &info) { return std::string(info.param.name); });

// A survey without records: no tile, a virtual point cloud of no item, and
// the overview of an earlier run removed.
TEST(WithoutTheFiles, ASurveyWithoutRecords) {
    Survey s;
    LasFile empty = block_input(kProjected, 0, 0);
    empty.extent = std::vector<double>{390010, 390090, 5810010, 5810090, 0, 0};
    s.add("a.las", empty);
    s.write_list();
    write_file(s.dir / "t__Tiles_overview.las", Bytes{'o', 'l', 'd'});
    const RunResult r = s.run({"list.txt", "t_", "100", "-s"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(r.files.count("t__Tiles_overview.las"));
    EXPECT_EQ(read_json(s.dir / "t__Tiles.vpc"),
              (Json{{"type", "FeatureCollection"}, {"features", Json::array()}}));
}

// An input named as the overview is read, not removed, when nothing is written
// under its name; when the run would write the overview, it is refused
// before anything is written, as the .prj names are.
TEST(WithoutTheFiles, AnInputOrTheListBearingTheName) {
    for (const bool named : {true, false}) {
        for (const char *name : {"t__Tiles_overview.las", "t__Tiles.vpc"}) {
            SCOPED_TRACE(std::string(name) + (named ? ", a system" : ", no system"));
            Survey s;
            const Bytes vlr = named ? crs_vlr(25833) : Bytes{};
            const bool overview = std::string(name).ends_with(".las");
            LasFile a = block_input(kProjected, 0, 30);
            a.vlrs = vlr;
            a.vlr_count = named ? 1 : 0;
            s.add(overview ? name : "a.las", a);
            s.write_list(overview ? "list.txt" : name);
            const std::string list = overview ? "list.txt" : name;
            const Bytes before = read_file(s.dir / name);
            const RunResult r = s.run({list, "t_", "100", "-s"});
            ASSERT_TRUE(r.files.count(name));
            EXPECT_TRUE(r.files.at(name) == before);
            if (named) {
                EXPECT_EQ(r.status, 255);
                const std::string message =
                    format("\nOutput file %s is the input file %s; choose another tile prefix\n",
                           name, name);
                EXPECT_TRUE(r.out.ends_with(message)) << r.out;
                EXPECT_FALSE(r.files.count("t_R1C1.las"));
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
            }
        }
    }
}

// ---- Failures ---------------------------------------------------------------------------

struct Fault {
    const char *name;
    const char *file;  // the output that cannot be written
    bool folder;       // a folder of that name; otherwise a link to /dev/full
    bool dist;         // kavelin-dist instead of Kavelin
};

void PrintTo(const Fault &c, std::ostream *os) {
    *os << c.name;
}

class CannotWrite : public ::testing::TestWithParam<Fault> {};

// The failure names the file and ends the run: status 255, no elapsed time;
// nothing after it is reported as saved.
TEST_P(CannotWrite, NamesTheFile) {
    const Fault &c = GetParam();
    BlockSurvey b(kProjected);
    const std::string path = b.s.dir / c.file;
    if (c.folder)
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    else
        ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    std::vector<std::string> args = b.args;
    if (c.dist) args.insert(args.begin(), {"--parts", "2", "--"});
    const RunResult r =
        c.dist ? run_kavelin_dist(args, b.s.dir.path()) : run_kavelin(args, b.s.dir.path());
    EXPECT_EQ(r.status, 255) << r.out;
    const std::string message = format("\nFailed to write tile index file %s: %s\n", c.file,
                                       c.folder ? "Is a directory" : "No space left on device");
    ASSERT_TRUE(r.out.ends_with(message)) << r.out;
    EXPECT_EQ(r.out.find("Elapsed time"), std::string::npos);
    const std::string before = r.out.substr(0, r.out.size() - message.size());
    // The .vpc is the last file of the index. The single run writes the
    // overview at the end of the first input, after its report; the split
    // run joins it once every tile is in place, before the index, but one
    // that cannot be opened makes it tile the run as the single run does.
    if (std::string(c.file).ends_with(".vpc")) {
        EXPECT_TRUE(before.ends_with("Saving tile corner coordinates to shapefile ...\n"))
            << before;
    } else {
        EXPECT_TRUE(before.ends_with(" returns )\n\n")) << before;
        EXPECT_EQ(before.find("Saving"), std::string::npos) << before;
        size_t inputs = 0;
        for (size_t at = 0; (at = before.find("\rProcessing ", at)) != std::string::npos; ++at)
            ++inputs;
        EXPECT_EQ(inputs, c.dist && !c.folder ? 3u : 1u) << before;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CannotWrite,
    ::testing::Values(Fault{"overview_is_a_folder", "t__Tiles_overview.las", true, false},
                      Fault{"overview_on_a_full_device", "t__Tiles_overview.las", false, false},
                      Fault{"vpc_is_a_folder", "t__Tiles.vpc", true, false},
                      Fault{"vpc_on_a_full_device", "t__Tiles.vpc", false, false},
                      Fault{"split_run_overview_is_a_folder", "t__Tiles_overview.las", true, true},
                      Fault{"split_run_overview_on_a_full_device", "t__Tiles_overview.las", false,
                            true},
                      Fault{"split_run_vpc_on_a_full_device", "t__Tiles.vpc", false, true}),
    [](const ::testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

}  // namespace
