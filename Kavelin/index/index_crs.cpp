// The coordinate reference system of the tile index: the EPSG code that the
// inputs' GeoKeyDirectory records name, written beside the extent shapefiles
// as a .prj file in the ESRI flavour of WKT that shapefile readers take.
//
// The GeoKeyDirectory is the variable length record of user "LASF_Projection"
// and record 34735: four 16-bit words (directory version, revision, minor
// revision, number of keys), then one entry of four words per key. The
// ProjectedCSTypeGeoKey (3072) names a projected system; failing that, the
// GeographicTypeGeoKey (2048) names a geographic one. A value of 32767 is
// user-defined: its parameters are in other keys, and it names no EPSG code.
#include "index/index_crs.h"

#include <proj.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "index/vpc_writer.h"
#include "plan/list_survey.h"
#include "plan/tile_folder.h"
#include "run/run_status.h"

namespace {

#pragma pack(push, 1)
using VLRHeader = LASVLRHeader;
// The GeoKeyDirectory's own header, followed by NumberOfKeys entries.
struct GeoKeyDirectoryHeader {
    uint16_t KeyDirectoryVersion;
    uint16_t KeyRevision;
    uint16_t MinorRevision;
    uint16_t NumberOfKeys;
};
// One key of the GeoKeyDirectory.
struct GeoKeyEntry {
    uint16_t KeyID;
    uint16_t TIFFTagLocation;  // 0: the value is Value_Offset itself
    uint16_t Count;
    uint16_t Value_Offset;
};
#pragma pack(pop)
static_assert(sizeof(GeoKeyDirectoryHeader) == 8, "GeoKeyDirectoryHeader must be 8 bytes");
static_assert(sizeof(GeoKeyEntry) == 8, "GeoKeyEntry must be 8 bytes");

constexpr uint16_t kGeoKeyDirectoryRecord = 34735;
constexpr uint16_t kProjectedCSTypeGeoKey = 3072;
constexpr uint16_t kGeographicTypeGeoKey = 2048;
constexpr uint16_t kUserDefined = 32767;

// What one input names: the key that names its system and the key's value.
// Key 0: the input names none.
struct InputCrs {
    uint16_t key = 0;
    uint16_t code = 0;
    bool operator==(const InputCrs &) const = default;
};

// A directory or key that cannot be read as one EPSG code is taken as a
// user-defined system, so that it never lets another input's code label the
// index.
constexpr InputCrs kUnreadable{kProjectedCSTypeGeoKey, kUserDefined};

bool is_projection_record(const VLRHeader &v) {
    static const char user[16] = "LASF_Projection";
    return v.RecordID == kGeoKeyDirectoryRecord && memcmp(v.UserID, user, sizeof user) == 0;
}

// The system a GeoKeyDirectory of `length` bytes names, read from the file's
// position: key 3072, failing that key 2048; a key whose value is 0
// (undefined) is as if absent.
InputCrs crs_of_directory(FILE *fp, uint16_t length) {
    GeoKeyDirectoryHeader head;
    if (length < sizeof head || fread(&head, sizeof head, 1, fp) != 1) return kUnreadable;
    if (head.NumberOfKeys > (length - sizeof head) / sizeof(GeoKeyEntry)) return kUnreadable;
    std::vector<GeoKeyEntry> keys(head.NumberOfKeys);
    if (!keys.empty() && fread(keys.data(), sizeof(GeoKeyEntry), keys.size(), fp) != keys.size())
        return kUnreadable;
    for (const uint16_t wanted : {kProjectedCSTypeGeoKey, kGeographicTypeGeoKey}) {
        for (const GeoKeyEntry &e : keys) {
            if (e.KeyID != wanted) continue;
            if (e.TIFFTagLocation != 0 || e.Count != 1) return kUnreadable;
            if (e.Value_Offset != 0) return InputCrs{wanted, e.Value_Offset};
        }
    }
    return InputCrs{};
}

// The system an input names, from the first GeoKeyDirectory among its
// variable length records (they follow the header, up to the point data).
// A file that cannot be read names none here: the distribution reports it.
InputCrs crs_of_input(const std::string &name) {
    FILE *fp = fopen(name.c_str(), "rb");
    if (fp == nullptr) return InputCrs{};
    InputCrs crs;
    LAS12Header h;
    if (fread(&h, sizeof h, 1, fp) == 1 && h.HeaderSize >= sizeof h &&
        h.HeaderSize <= h.OffsetToData && fseeko(fp, h.HeaderSize, SEEK_SET) == 0) {
        uint64_t at = h.HeaderSize;
        for (uint32_t n = 0; n < h.NumberOfVariableLengthRecords; ++n) {
            VLRHeader v;
            if (at + sizeof v > h.OffsetToData || fread(&v, sizeof v, 1, fp) != 1) break;
            at += sizeof v + v.RecordLengthAfterHeader;
            if (at > h.OffsetToData) break;
            if (is_projection_record(v)) {
                crs = crs_of_directory(fp, v.RecordLengthAfterHeader);
                break;
            }
            if (fseeko(fp, v.RecordLengthAfterHeader, SEEK_CUR) != 0) break;
        }
    }
    fclose(fp);
    return crs;
}

// The ESRI WKT of an EPSG code through PROJ's database; empty when PROJ does
// not know the code as a system of the key's kind, or cannot open its
// database. PROJ's own messages are silenced: the run goes on without a .prj.
std::string esri_wkt(const InputCrs &crs) {
    if (crs.key == 0 || crs.code == kUserDefined) return "";
    PJ_CONTEXT *ctx = proj_context_create();
    if (ctx == nullptr) return "";
    proj_log_level(ctx, PJ_LOG_NONE);
    std::string wkt;
    const std::string code = std::to_string(crs.code);
    PJ *pj = proj_create_from_database(ctx, "EPSG", code.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
    if (pj != nullptr) {
        const PJ_TYPE type = proj_get_type(pj);
        const bool fits = crs.key == kProjectedCSTypeGeoKey
                              ? type == PJ_TYPE_PROJECTED_CRS
                              : type == PJ_TYPE_GEOGRAPHIC_2D_CRS ||
                                    type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
        const char *text = fits ? proj_as_wkt(ctx, pj, PJ_WKT1_ESRI, nullptr) : nullptr;
        if (text != nullptr) wkt = text;
        proj_destroy(pj);
    }
    proj_context_destroy(ctx);
    proj_cleanup();
    return wkt;
}

}  // namespace

IndexCrs find_index_crs(FILE *fp_a, const std::string &prefix, bool with_buffer) {
    // The files the run reads, by device and inode: an outdated .prj that is
    // one of them is never removed.
    std::set<std::pair<dev_t, ino_t>> read_files;
    struct stat st;
    if (fstat(fileno(fp_a), &st) == 0) read_files.emplace(st.st_dev, st.st_ino);

    bool first = true;
    bool agree = true;
    InputCrs named;
    rewind(fp_a);
    std::string name;
    while (read_list_entry(fp_a, name)) {
        if (stat(name.c_str(), &st) == 0) read_files.emplace(st.st_dev, st.st_ino);
        const InputCrs crs = crs_of_input(name);
        if (crs.key == 0) continue;
        if (first) named = crs;
        agree = agree && crs == named;
        first = false;
    }
    rewind(fp_a);

    std::vector<std::string> prj_names;
    if (with_buffer) prj_names.push_back(prefix + "_Tiles_w_buffer.prj");
    prj_names.push_back(prefix + "_Tiles.prj");
    const std::vector<std::string> dataset = {vpc_file_name(prefix), overview_file_name(prefix)};

    IndexCrs result;
    if (agree) result.wkt = esri_wkt(named);
    std::vector<std::string> stale;
    if (!result.wkt.empty()) {
        result.epsg = named.code;
        result.names = prj_names;
    } else {
        stale = prj_names;
    }
    if (!result.wkt.empty() && json_text(split_prefix(prefix).base))
        result.dataset = dataset;
    else
        stale.insert(stale.end(), dataset.begin(), dataset.end());
    for (const std::string &name : stale) {
        if (lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (read_files.count(std::make_pair(st.st_dev, st.st_ino)) != 0) continue;
        result.outdated.push_back(name);
    }
    return result;
}

RunStatus save_index_crs(const IndexCrs &crs) {
    for (const std::string &name : crs.names) {
        FILE *fp = fopen(name.c_str(), "wb");
        if (fp == nullptr) return RunStatus::failure("Unable to create: %s\n", name.c_str());
        // The text is a few hundred bytes: a full device shows at the close.
        errno = 0;
        bool written = fwrite(crs.wkt.data(), 1, crs.wkt.size(), fp) == crs.wkt.size();
        int error = written ? 0 : errno;
        if (fclose(fp) != 0) {
            if (written) error = errno;
            written = false;
        }
        if (!written && error != 0)
            return RunStatus::failure("\nFailed to write tile index file %s: %s\n", name.c_str(),
                                      strerror(error));
        if (!written)
            return RunStatus::failure("\nFailed to write tile index file %s\n", name.c_str());
    }
    for (const std::string &name : crs.outdated) {
        if (unlink(name.c_str()) != 0 && errno != ENOENT)
            return RunStatus::failure(
                "\nCannot remove %s, which no longer describes the tile index\n", name.c_str());
    }
    return {};
}
