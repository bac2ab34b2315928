// The virtual point cloud: one STAC Item per tile file, in the order of the
// tile names (rows from the south, columns from the west), each described
// from the tile's final header: its point count, its extent in the survey's
// own system and, transformed by PROJ with densified edges, in WGS 84
// (longitude, latitude), its creation day, the fields of its point format.
//
// The JSON is made by nlohmann-json and written as the library prints it in
// its compact form (one line, no spaces, then a line break; the same bytes as
// the whole collection dumped at once), the keys in the order they are set
// here, integers as integers, and every double as the shortest decimal that
// reads back as the same double, so the coordinates are exactly those of the
// tile headers and of PROJ, and the same run writes the same bytes. Text that
// comes from the inputs (PROJ's WKT of their system, the names of their
// extra bytes) may hold bytes that are not UTF-8, as older writers store
// names in Latin-1: each such byte is written as U+FFFD, as the library's
// replacing handler does, so that the file is JSON whatever the inputs hold.
#include "index/vpc_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vostrel_LiDAR.h"
#include "base/base.h"
#include "distribution/distribution.h"
#include "index/proj_library.h"
#include "plan/plan.h"

namespace {

using Json = nlohmann::ordered_json;

const char kPointcloudSchema[] = "https://stac-extensions.github.io/pointcloud/v1.0.0/schema.json";
const char kProjectionSchema[] = "https://stac-extensions.github.io/projection/v1.1.0/schema.json";
// Points along each edge of an extent that PROJ transforms besides its corners.
constexpr int kDensifyPoints = 21;

RunStatus write_failure(const std::string &name, int error) {
    return RunStatus::failure("%s", index_write_message(name, error).c_str());
}

// The .vpc being written: the bytes go out in blocks of 1 MiB, every write
// and the close checked; the first failure is kept and reported at the end.
class VpcFile {
  public:
    explicit VpcFile(std::string name) : name_(std::move(name)) {
        fd_ = open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) error_ = errno;
    }
    ~VpcFile() {
        if (fd_ >= 0) close(fd_);
    }
    VpcFile(const VpcFile &) = delete;
    VpcFile &operator=(const VpcFile &) = delete;

    bool failed() const {
        return error_ != 0;
    }
    void put(const std::string &bytes) {
        held_ += bytes;
        if (held_.size() >= kBlockBytes) write_out();
    }
    // Writes out the rest and closes the file.
    RunStatus close_file() {
        write_out();
        if (fd_ >= 0 && close(fd_) != 0 && error_ == 0) error_ = errno;
        const bool opened = fd_ >= 0;
        fd_ = -1;
        if (error_ != 0 || !opened) return write_failure(name_, error_);
        return {};
    }

  private:
    static constexpr size_t kBlockBytes = 1u << 20;

    void write_out() {
        size_t done = 0;
        while (fd_ >= 0 && error_ == 0 && done < held_.size()) {
            const ssize_t put = write(fd_, held_.data() + done, held_.size() - done);
            if (put < 0 && errno == EINTR) continue;
            // A write that takes nothing without an error is a full device.
            if (put <= 0) error_ = put < 0 ? errno : ENOSPC;
            if (put > 0) done += static_cast<size_t>(put);
        }
        held_.clear();
    }

    std::string name_;
    int fd_ = -1;
    int error_ = 0;
    std::string held_;
};

// One field of a point record: its name, its size in bytes and its kind.
struct Field {
    const char *name;
    int size;
    const char *type;
};

// The fields of point formats 0 to 3 and 6 to 8 as stored (X, Y and Z are
// the scaled 32-bit integers), the bit fields of the flag bytes as the
// one-byte values that readers give them.
Json point_schema(uint8_t format) {
    static const Field kCore14[] = {{"X", 4, "signed"},
                                    {"Y", 4, "signed"},
                                    {"Z", 4, "signed"},
                                    {"Intensity", 2, "unsigned"},
                                    {"ReturnNumber", 1, "unsigned"},
                                    {"NumberOfReturns", 1, "unsigned"},
                                    {"ClassificationFlags", 1, "unsigned"},
                                    {"ScannerChannel", 1, "unsigned"},
                                    {"ScanDirectionFlag", 1, "unsigned"},
                                    {"EdgeOfFlightLine", 1, "unsigned"},
                                    {"Classification", 1, "unsigned"},
                                    {"UserData", 1, "unsigned"},
                                    {"ScanAngle", 2, "signed"},
                                    {"PointSourceId", 2, "unsigned"},
                                    {"GpsTime", 8, "floating"}};
    static const Field kInfrared[] = {{"Infrared", 2, "unsigned"}};
    static const Field kCore[] = {{"X", 4, "signed"},
                                  {"Y", 4, "signed"},
                                  {"Z", 4, "signed"},
                                  {"Intensity", 2, "unsigned"},
                                  {"ReturnNumber", 1, "unsigned"},
                                  {"NumberOfReturns", 1, "unsigned"},
                                  {"ScanDirectionFlag", 1, "unsigned"},
                                  {"EdgeOfFlightLine", 1, "unsigned"},
                                  {"Classification", 1, "unsigned"},
                                  {"ScanAngleRank", 1, "signed"},
                                  {"UserData", 1, "unsigned"},
                                  {"PointSourceId", 2, "unsigned"}};
    static const Field kTime[] = {{"GpsTime", 8, "floating"}};
    static const Field kColour[] = {
        {"Red", 2, "unsigned"}, {"Green", 2, "unsigned"}, {"Blue", 2, "unsigned"}};
    Json schema = Json::array();
    auto add = [&](const auto &fields) {
        for (const Field &f : fields)
            schema.push_back(Json{{"name", f.name}, {"size", f.size}, {"type", f.type}});
    };
    if (format >= 6) {
        add(kCore14);
        if (format >= 7) add(kColour);
        if (format == 8) add(kInfrared);
        return schema;
    }
    add(kCore);
    if (format == 1 || format == 3) add(kTime);
    if (format == 2 || format == 3) add(kColour);
    return schema;
}

// The fields of a tile's records: those of its point format, then those of
// its extra bytes.
Json record_schema(uint8_t format, const std::vector<ExtraField> &extra) {
    Json schema = point_schema(format);
    for (const ExtraField &f : extra)
        schema.push_back(Json{{"name", f.name}, {"size", f.size}, {"type", f.type}});
    return schema;
}

// The RFC 3339 date-time of midnight UTC of a header's creation day (1 is
// 1 January) and year; none when they name no day of the years 1 to 9999.
std::optional<std::string> creation_datetime(uint16_t day, uint16_t year) {
    using namespace std::chrono;
    if (year < 1 || year > 9999 || day < 1) return std::nullopt;
    const std::chrono::year y{year};
    if (day > (y.is_leap() ? 366 : 365)) return std::nullopt;
    const year_month_day date{sys_days{y / January / 1} + days{day - 1}};
    char text[32];
    snprintf(text, sizeof text, "%04d-%02u-%02uT00:00:00Z", static_cast<int>(date.year()),
             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return std::string(text);
}

// Sets `polygon` to the rectangle's closed ring, counter-clockwise from its
// south-west corner: in place when it is such a polygon already.
void set_rectangle(Json &polygon, double west, double south, double east, double north) {
    const double ring[5][2] = {
        {west, south}, {east, south}, {east, north}, {west, north}, {west, south}};
    if (!polygon.is_object()) {
        Json points = Json::array();
        for (const auto &[x, y] : ring) points.push_back(Json::array({x, y}));
        polygon = Json{{"type", "Polygon"}, {"coordinates", Json::array({points})}};
        return;
    }
    Json &points = polygon["coordinates"][0];
    for (size_t k = 0; k < 5; ++k) {
        points[k][0] = ring[k][0];
        points[k][1] = ring[k][1];
    }
}

// Sets `array` to the numbers of `values`: in place when it holds as many.
void set_numbers(Json &array, std::initializer_list<double> values) {
    if (!array.is_array() || array.size() != values.size()) {
        array = Json::array();
        for (const double v : values) array.push_back(v);
        return;
    }
    size_t k = 0;
    for (const double v : values) array[k++] = v;
}

// PROJ's view of the survey's system: its WKT2 and the transformation of an
// extent to WGS 84, longitude and latitude in that order (from the system's
// horizontal part, where it has a vertical one too).
class Projection {
  public:
    explicit Projection(const std::string &definition)
        : proj_(proj_library()), ctx_(proj_ != nullptr ? proj_->context_create() : nullptr) {
        if (ctx_ == nullptr) return;
        const ProjLibrary &proj = *proj_;
        proj.log_level(ctx_, PJ_LOG_NONE);  // a failure is this program's to report
        crs_ = proj.create(ctx_, definition.c_str());
        wgs84_ = proj.create_from_database(ctx_, "EPSG", "4326", PJ_CATEGORY_CRS, 0, nullptr);
        if (crs_ == nullptr || wgs84_ == nullptr) return;
        const char *const options[] = {"MULTILINE=NO", nullptr};
        if (const char *text = proj.as_wkt(ctx_, crs_, PJ_WKT2_2019, options)) wkt2_ = text;
        PJ *plane = nullptr;
        if (proj.get_type(crs_) == PJ_TYPE_COMPOUND_CRS)
            plane = proj.crs_get_sub_crs(ctx_, crs_, 0);
        PJ *to_wgs84 = proj.create_crs_to_crs_from_pj(ctx_, plane != nullptr ? plane : crs_, wgs84_,
                                                      nullptr, nullptr);
        proj.destroy(plane);
        if (to_wgs84 != nullptr) {
            to_lonlat_ = proj.normalize_for_visualization(ctx_, to_wgs84);
            proj.destroy(to_wgs84);
        }
    }
    ~Projection() {
        if (proj_ == nullptr) return;
        proj_->destroy(to_lonlat_);
        proj_->destroy(wgs84_);
        proj_->destroy(crs_);
        if (ctx_ != nullptr) proj_->context_destroy(ctx_);
        proj_->cleanup();
    }
    Projection(const Projection &) = delete;
    Projection &operator=(const Projection &) = delete;

    const std::string &wkt2() const {
        return wkt2_;
    }
    // The WGS 84 bounds (west, south, east, north) of an extent in the
    // survey's system; none when PROJ cannot transform it.
    std::optional<std::array<double, 4>> bounds(double xmin, double ymin, double xmax,
                                                double ymax) const {
        if (to_lonlat_ == nullptr) return std::nullopt;
        std::array<double, 4> b{};
        if (proj_->trans_bounds(ctx_, to_lonlat_, PJ_FWD, xmin, ymin, xmax, ymax, &b[0], &b[1],
                                &b[2], &b[3], kDensifyPoints) == 0)
            return std::nullopt;
        for (const double v : b)
            if (!std::isfinite(v)) return std::nullopt;
        return b;
    }

  private:
    const ProjLibrary *proj_ = nullptr;  // null when the library cannot be loaded
    PJ_CONTEXT *ctx_ = nullptr;
    PJ *crs_ = nullptr;
    PJ *wgs84_ = nullptr;
    PJ *to_lonlat_ = nullptr;
    std::string wkt2_;
};

// The compact text of a value, bytes that are not UTF-8 replaced.
std::string dumped(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The base name of a file, which names it relative to the .vpc beside it.
std::string relative_href(const std::string &name) {
    return "./" + split_prefix(name).base;
}

// Makes `item` the Item of the tile file `file` with header `h`. The fields
// that every Item shares are set when `item` is empty; the others are set in
// place, so that one object serves every tile without being made again.
void fill_item(Json &item, const std::string &file, const LAS14Header &full, const Projection &proj,
               uint16_t epsg, const std::string &overview, const Json &schema) {
    const LAS12Header &h = full.base;
    // The header's fields as values: the packed record's members are not
    // aligned for the references the library's constructors take.
    const double min_x = h.MinX, min_y = h.MinY, min_z = h.MinZ;
    const double max_x = h.MaxX, max_y = h.MaxY, max_z = h.MaxZ;
    const uint64_t count = header_point_count(full);
    const auto wgs84 = proj.bounds(min_x, min_y, max_x, max_y);
    // An Item without a WGS 84 box has its fields in another order.
    if (!item.empty() && item.contains("bbox") != wgs84.has_value()) item = Json();
    const bool fresh = item.empty();
    std::string id = split_prefix(file).base;
    id.erase(id.size() - 4);  // ".las" or ".laz"
    if (fresh) {
        item["type"] = "Feature";
        item["stac_version"] = "1.0.0";
        item["stac_extensions"] = Json::array({kPointcloudSchema, kProjectionSchema});
    }
    item["id"] = id;
    if (wgs84) {
        const auto &[west, south, east, north] = *wgs84;
        set_rectangle(item["geometry"], west, south, east, north);
        set_numbers(item["bbox"], {west, south, min_z, east, north, max_z});
    } else {
        item["geometry"] = nullptr;  // and no bbox, as GeoJSON has it
    }
    Json &p = item["properties"];
    const auto datetime = creation_datetime(h.FileCreationDay, h.FileCreationYear);
    if (datetime)
        p["datetime"] = *datetime;
    else
        p["datetime"] = nullptr;
    p["pc:count"] = count;
    if (fresh) {
        p["pc:type"] = "lidar";
        // A LAZ tile's point format has its compression bit set.
        const bool compressed = (h.PointDataFormatID & 0x80) != 0;
        p["pc:encoding"] = compressed ? "laz" : "binary";
        p["pc:schemas"] = schema;
        if (epsg != 0) p["proj:epsg"] = epsg;
        p["proj:wkt2"] = proj.wkt2();
    }
    if (p["pc:schemas"] != schema) p["pc:schemas"] = schema;
    set_numbers(p["proj:bbox"], {min_x, min_y, min_z, max_x, max_y, max_z});
    set_rectangle(p["proj:geometry"], min_x, min_y, max_x, max_y);
    if (fresh) {
        item["links"] = Json::array();
        Json &assets = item["assets"];
        assets["data"] = Json{{"href", ""}, {"roles", Json::array({"data"})}};
        if (!overview.empty())
            assets["overview"] =
                Json{{"href", relative_href(overview)}, {"roles", Json::array({"overview"})}};
    }
    item["assets"]["data"]["href"] = relative_href(file);
}

}  // namespace

std::string vpc_file_name(const std::string &prefix) {
    return prefix + "_Tiles.vpc";
}

std::string overview_file_name(const std::string &prefix, bool compressed) {
    return prefix + "_Tiles_overview" + tile_extension(compressed);
}

bool json_text(const std::string &text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error &) {
        return false;
    }
}

namespace {

// The virtual point cloud's Items, each written as it is made (see write_vpc).
RunStatus write_items(const TileInfoMap &tiles, const std::string &vpc, const TileNames &names,
                      const VpcSystem &system, const LasLayout &layout, const std::string &overview,
                      const std::function<RunStatus()> &stop) {
    const Projection proj(system.definition);
    if (proj.wkt2().empty())
        return RunStatus::failure(
            "%s", index_write_message(vpc, "PROJ gives no WKT2 of the survey's system").c_str());
    // The collection as the library writes it, its Items given one at a time
    // between the brackets of its empty array of features (the library
    // separates the elements of an array by a comma), so that only one Item
    // is held at once however many tiles there are.
    Json collection;
    collection["type"] = "FeatureCollection";
    collection["features"] = Json::array();
    const std::string frame = dumped(collection);
    const size_t items_at = frame.rfind("[]") + 1;
    VpcFile out(vpc);
    if (out.failed()) return out.close_file();
    out.put(frame.substr(0, items_at));
    bool first = true;
    Json item;
    Json schema;  // the tile's fields: those of the tile before, until they differ
    std::vector<ExtraField> schema_extra;
    for (const auto &[key, t] : tiles) {
        if (t.stats.records == 0) continue;
        if (stop) {
            if (RunStatus s = stop(); s.failed()) {
                (void)out.close_file();  // the Items so far; the stop is what is reported
                return s;
            }
        }
        const std::string file = names.name(key_row(key), key_col(key));
        LAS14Header h{};
        FILE *fp = fopen(file.c_str(), "rb");
        const bool read = fp != nullptr && read_las_header(fp, &h, layout.header_size);
        // Every tile has the inputs' point format (a LAZ tile's with its
        // compression bits); its extra bytes are described by the Extra Bytes
        // record among its own records (those of the input that created it).
        const uint8_t format = plain_format(h.base.PointDataFormatID);
        const std::vector<ExtraField> extra =
            read ? extra_byte_fields(fp, h,
                                     layout.record_length -
                                         std::min(layout.record_length, format_record_size(format)))
                 : std::vector<ExtraField>{};
        if (fp != nullptr) fclose(fp);
        if (!read) return RunStatus::failure("%s", tile_header_unread_message(file).c_str());
        if (schema.is_null() || extra != schema_extra) {
            schema = record_schema(format, extra);
            schema_extra = extra;
        }
        fill_item(item, file, h, proj, system.epsg, overview, schema);
        out.put((first ? "" : ",") + dumped(item));
        first = false;
    }
    out.put(frame.substr(items_at) + "\n");
    return out.close_file();
}

}  // namespace

RunStatus write_vpc(const TileInfoMap &tiles, const std::string &vpc, const TileNames &names,
                    const VpcSystem &system, const LasLayout &layout, const std::string &overview,
                    const std::function<RunStatus()> &stop) {
    // The JSON library and the C++ library report their failures as
    // exceptions: such a failure is the .vpc's, as a failed write is.
    try {
        return write_items(tiles, vpc, names, system, layout, overview, stop);
    } catch (const std::exception &e) {
        return RunStatus::failure("%s", index_write_message(vpc, e.what()).c_str());
    }
}
