// The coordinate reference system of the tile index: the EPSG code that the
// inputs' GeoKeyDirectory records name, or the WKT of their WKT records,
// written beside the extent shapefiles as a .prj file in the ESRI flavour of
// WKT that shapefile readers take.
//
// The GeoKeyDirectory is the variable length record of user "LASF_Projection"
// and record 34735: four 16-bit words (directory version, revision, minor
// revision, number of keys), then one entry of four words per key. The
// ProjectedCSTypeGeoKey (3072) names a projected system; failing that, the
// GeographicTypeGeoKey (2048) names a geographic one. A value of 32767 is
// user-defined: its parameters are in other keys, and it names no EPSG code.
//
// LAS 1.3 and 1.4 inputs (taken with -x) may name their system by a WKT
// record instead: user "LASF_Projection", record 2112, OGC WKT as a string
// ending in a zero byte, in a variable length record or (LAS 1.4) an extended
// one. Where an input has one, it names the input's system; without one, the
// GeoKeyDirectory does, unless the header says the system is given as WKT
// (global encoding bit 4, which point formats 6 to 10 require).
#include "index/index_crs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/base.h"
#include "index/proj_library.h"
#include "index/vpc_writer.h"
#include "las/las.h"
#include "plan/plan.h"

namespace {

#pragma pack(push, 1)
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

// A WKT record longer than this is not read: no system's WKT comes near it.
constexpr uint64_t kLongestWkt = 1u << 20;
constexpr uint16_t kProjectedCSTypeGeoKey = 3072;
constexpr uint16_t kGeographicTypeGeoKey = 2048;
constexpr uint16_t kUserDefined = 32767;

// What one input names: the key that names its system and the key's value,
// or (key kWktRecord) the text of its WKT record. Key 0: the input names none.
struct InputCrs {
    uint16_t key = 0;
    uint16_t code = 0;
    std::string wkt;
    bool operator==(const InputCrs &) const = default;
};

// A directory or key that cannot be read as one EPSG code is taken as a
// user-defined system, so that it never lets another input's code label the
// index.
const InputCrs kUnreadable{kProjectedCSTypeGeoKey, kUserDefined, ""};

bool is_projection_record(const LASVLRHeader &v) {
    return v.RecordID == kGeoKeyDirectoryRecord && is_projection_user(v.UserID);
}

// The system a WKT record of `length` bytes names, read from the file's
// position: its text up to its first zero byte.
InputCrs crs_of_wkt(FILE *fp, uint64_t length) {
    InputCrs crs{kWktRecord, 0, ""};
    if (length > kLongestWkt) return crs;  // unreadable: PROJ makes nothing of it
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0 && fread(text.data(), 1, text.size(), fp) != text.size()) return crs;
    crs.wkt = text.substr(0, text.find('\0'));
    return crs;
}

// The WKT record among an input's variable length records and, in LAS 1.4,
// its extended ones; none: key 0.
InputCrs wkt_of_input(FILE *fp, const LAS14Header &h) {
    InputCrs crs;
    auto wkt = [&](const auto &v) {
        if (v.RecordID != kWktRecord || !is_projection_user(v.UserID)) return false;
        crs = crs_of_wkt(fp, v.RecordLengthAfterHeader);
        return true;
    };
    if (find_vlr(fp, h.base, wkt)) return crs;
    if (h.base.VersionMinor != 4) return InputCrs{};
    if (find_extended_vlr(fp, h, wkt)) return crs;
    return InputCrs{};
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
            if (e.Value_Offset != 0) return InputCrs{wanted, e.Value_Offset, ""};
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
    const bool read = fread(&h, sizeof h, 1, fp) == 1;
    if (read && (h.VersionMinor == 3 || h.VersionMinor == 4)) {
        // LAS 1.3 and 1.4: a WKT record names the system where there is one.
        LAS14Header full;
        if (read_las_header(fp, &full, h.VersionMinor == 3 ? kLas13HeaderSize : kLas14HeaderSize))
            crs = wkt_of_input(fp, full);
        const bool wkt_only =
            (h.GlobalEncoding & kGlobalEncodingWkt) != 0 || plain_format(h.PointDataFormatID) >= 6;
        if (crs.key != 0 || wkt_only || fseeko(fp, sizeof h, SEEK_SET) != 0) {
            fclose(fp);
            return crs;
        }
    }
    if (read && h.HeaderSize >= sizeof h && h.HeaderSize <= h.OffsetToData) {
        find_vlr(fp, h, [&](const LASVLRHeader &v) {
            if (!is_projection_record(v)) return false;
            crs = crs_of_directory(fp, v.RecordLengthAfterHeader);
            return true;
        });
    }
    fclose(fp);
    return crs;
}

bool is_geographic(PJ_TYPE type) {
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
}

// The system an input names as a PROJ object, or null: an EPSG code that PROJ
// knows as a system of the key's kind, or a WKT text that PROJ reads as a
// system.
PJ *system_of(const ProjLibrary &proj, PJ_CONTEXT *ctx, const InputCrs &crs) {
    if (crs.key == kWktRecord) {
        PROJ_STRING_LIST warnings = nullptr;
        PROJ_STRING_LIST errors = nullptr;
        PJ *pj = crs.wkt.empty()
                     ? nullptr
                     : proj.create_from_wkt(ctx, crs.wkt.c_str(), nullptr, &warnings, &errors);
        proj.string_list_destroy(warnings);
        proj.string_list_destroy(errors);
        if (pj != nullptr && !proj.is_crs(pj)) {
            proj.destroy(pj);
            pj = nullptr;
        }
        return pj;
    }
    if (crs.key == 0 || crs.code == kUserDefined) return nullptr;
    const std::string code = std::to_string(crs.code);
    PJ *pj = proj.create_from_database(ctx, "EPSG", code.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
    if (pj == nullptr) return nullptr;
    const PJ_TYPE type = proj.get_type(pj);
    const bool fits =
        crs.key == kProjectedCSTypeGeoKey ? type == PJ_TYPE_PROJECTED_CRS : is_geographic(type);
    if (!fits) {
        proj.destroy(pj);
        return nullptr;
    }
    return pj;
}

// The ESRI WKT of a system, of its horizontal part where it has a vertical one
// too (a .prj describes the plane); empty when it is neither projected nor
// geographic.
std::string esri_text(const ProjLibrary &proj, PJ_CONTEXT *ctx, PJ *pj) {
    PJ *plane = nullptr;
    if (proj.get_type(pj) == PJ_TYPE_COMPOUND_CRS)
        plane = proj.crs_get_sub_crs(ctx, pj, 0);
    else if (proj.get_type(pj) == PJ_TYPE_BOUND_CRS)
        plane = proj.get_source_crs(ctx, pj);
    PJ *crs = plane != nullptr ? plane : pj;
    const PJ_TYPE type = proj.get_type(crs);
    std::string wkt;
    if (type == PJ_TYPE_PROJECTED_CRS || is_geographic(type)) {
        const char *text = proj.as_wkt(ctx, crs, PJ_WKT1_ESRI, nullptr);
        if (text != nullptr) wkt = text;
    }
    if (plane != nullptr) proj.destroy(plane);
    return wkt;
}

// PROJ for one decision of the index's system. PROJ's own messages are
// silenced: the run goes on without a .prj. No context when the library
// cannot be loaded.
struct ProjSession {
    const ProjLibrary *proj = proj_library();
    PJ_CONTEXT *ctx = proj != nullptr ? proj->context_create() : nullptr;
    ProjSession() {
        if (ctx != nullptr) proj->log_level(ctx, PJ_LOG_NONE);
    }
    ~ProjSession() {
        if (proj == nullptr) return;
        if (ctx != nullptr) proj->context_destroy(ctx);
        proj->cleanup();
    }
    ProjSession(const ProjSession &) = delete;
    ProjSession &operator=(const ProjSession &) = delete;
};

// The ESRI WKT of the system an input names through PROJ; empty when PROJ
// does not know the code as a system of the key's kind, cannot read the WKT,
// or cannot open its database.
std::string esri_wkt(const InputCrs &crs) {
    ProjSession session;
    if (session.ctx == nullptr) return "";
    const ProjLibrary &proj = *session.proj;
    PJ *pj = system_of(proj, session.ctx, crs);
    if (pj == nullptr) return "";
    std::string wkt = esri_text(proj, session.ctx, pj);
    proj.destroy(pj);
    return wkt;
}

// Whether two inputs that name their systems differently (one of them by a WKT
// record) name the same one, as PROJ compares them.
bool same_system(const InputCrs &a, const InputCrs &b) {
    ProjSession session;
    if (session.ctx == nullptr) return false;
    const ProjLibrary &proj = *session.proj;
    PJ *pa = system_of(proj, session.ctx, a);
    PJ *pb = system_of(proj, session.ctx, b);
    const bool same = pa != nullptr && pb != nullptr &&
                      proj.is_equivalent_to_with_ctx(session.ctx, pa, pb, PJ_COMP_EQUIVALENT) != 0;
    if (pa != nullptr) proj.destroy(pa);
    if (pb != nullptr) proj.destroy(pb);
    return same;
}

}  // namespace

IndexCrs find_index_crs(const SurveyInputs &inputs, const std::string &prefix, bool with_buffer,
                        bool compressed) {
    // The files the run reads, by device and inode as the survey found them:
    // an outdated .prj that is one of them is never removed.
    std::set<std::pair<dev_t, ino_t>> read_files;
    if (inputs.list.known) read_files.emplace(inputs.list.dev, inputs.list.ino);
    for (const SurveyInput &input : inputs.inputs) {
        if (input.identity.known) read_files.emplace(input.identity.dev, input.identity.ino);
    }

    bool first = true;
    bool agree = true;
    InputCrs named;
    // Each other way of naming a system met, and whether it names the first's.
    std::map<std::pair<uint16_t, std::string>, bool> compared;
    for (const SurveyInput &input : inputs.inputs) {
        const InputCrs crs = crs_of_input(input.name);
        if (crs.key == 0) continue;
        if (first) named = crs;
        first = false;
        if (!agree || crs == named) continue;
        if (crs.key != kWktRecord && named.key != kWktRecord) {
            agree = false;  // two GeoKeyDirectories agree by key and code alone
            continue;
        }
        const auto key =
            std::make_pair(crs.key, crs.key == kWktRecord ? crs.wkt : std::to_string(crs.code));
        const auto known = compared.find(key);
        const bool same =
            known != compared.end() ? known->second : (compared[key] = same_system(named, crs));
        agree = same;
    }

    std::vector<std::string> prj_names;
    if (with_buffer) prj_names.push_back(prefix + "_Tiles_w_buffer.prj");
    prj_names.push_back(prefix + "_Tiles.prj");
    const std::vector<std::string> dataset = {vpc_file_name(prefix),
                                              overview_file_name(prefix, compressed)};

    IndexCrs result;
    if (agree) result.wkt = esri_wkt(named);
    std::vector<std::string> stale;
    struct stat st;
    if (!result.wkt.empty()) {
        if (named.key == kWktRecord) {
            result.system = named.wkt;
        } else {
            result.epsg = named.code;
            result.system = "EPSG:" + std::to_string(named.code);
        }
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
        if (!written) return RunStatus::failure("%s", index_write_message(name, error).c_str());
    }
    for (const std::string &name : crs.outdated) {
        if (unlink(name.c_str()) != 0 && errno != ENOENT)
            return RunStatus::failure("%s", outdated_index_message(name).c_str());
    }
    return {};
}
