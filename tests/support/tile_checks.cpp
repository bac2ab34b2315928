#include "tile_checks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "Vostrel_LiDAR.h"
#include "file_trees.h"
#include "las_fixture.h"

namespace fixture {

namespace {

using Bytes = std::vector<uint8_t>;

// Headers are copied whole between file bytes and the struct, so the struct must keep the file's
// field order without padding.
constexpr size_t kHeaderBytes = sizeof(LAS12Header);
// Bytes 0 to 11 hold the three coordinates, 12 and 13 the intensity, 14 the return bits. Code that
// reads a record relies on this minimum having been checked, since int_at and the return masks
// test no bounds.
constexpr size_t kRecordFields = 15;  // X, Y, Z, intensity and the return bits
constexpr size_t kMaxFindings = 40;
// The 23 characters and their terminating zero fill the array exactly. Comparisons and copies use
// its full size, so the terminator counts, while later bytes of the header field are left out of
// it.
const char kSoftware[24] = "Vostrel_LiDAR Utilities";

// Collects findings up to a bound, so that one broken tile of thousands of
// records does not drown the rest.
class Report {
  public:
    // Keeps a reference, so the findings must outlive the report. The bound looks at the list's
    // present size and therefore also counts findings put there by other means.
    explicit Report(Findings &out) : out_(out) {}
    void add(const std::string &finding) {
        if (out_.size() < kMaxFindings) {
            out_.push_back(finding);
        } else if (out_.size() == kMaxFindings) {
            out_.push_back("... further findings left out");
        }
    }

  private:
    Findings &out_;
};

// Follows symbolic links, and is false for a missing path, a directory or a pipe. Asking first
// keeps read_bytes from opening a pipe, which could block.
bool is_regular(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An empty file succeeds with no bytes. When the file is refused, `out` keeps what it held, so
// callers must look at the result.
bool read_bytes(const std::string &path, Bytes &out) {
    if (!is_regular(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// With directory "w", "a.las" becomes "w/a.las" while "/d/a.las" stays as it is; an empty
// directory leaves a relative name relative to the current one.
std::string resolve(const std::string &dir, const std::string &name) {
    if (!name.empty() && name[0] == '/') return name;
    return dir.empty() ? name : dir + "/" + name;
}

// Needs at least kHeaderBytes bytes; callers test the size first.
LAS12Header header_of(const Bytes &bytes) {
    LAS12Header h;
    memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// Copies the bytes because a record may start at an address not aligned for an integer. The value
// is taken in the host's byte order, which must be little-endian like the file's.
int32_t int_at(const uint8_t *record, size_t offset) {
    int32_t value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

// Turns a record's stored integers at bytes 0, 4 and 8 into coordinates: 12345 with scale 0.01 and
// offset 1000 gives 1123.45. check_final compares such results with the header's extremes by exact
// equality, so even a rearranged formula that rounds differently in the last bit would produce
// findings.
struct Scaling {
    double sx, sy, sz, ox, oy, oz;
    explicit Scaling(const LAS12Header &h)
        : sx(h.XScaleFactor),
          sy(h.YScaleFactor),
          sz(h.ZScaleFactor),
          ox(h.XOffset),
          oy(h.YOffset),
          oz(h.ZOffset) {}
    double x(const uint8_t *r) const {
        return int_at(r, 0) * sx + ox;
    }
    double y(const uint8_t *r) const {
        return int_at(r, 4) * sy + oy;
    }
    double z(const uint8_t *r) const {
        return int_at(r, 8) * sz + oz;
    }
};

// A little-endian value at `at`; 0 where the bytes end before it.
template <typename T>
T value_of(const Bytes &bytes, size_t at) {
    T v{};
    // The first test keeps the subtraction from wrapping below zero. An 8-byte value at byte 295
    // of a 300-byte file has 5 bytes left and so reads as 0.
    if (at <= bytes.size() && sizeof v <= bytes.size() - at)
        memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// The size of the public header of LAS 1.minor: 235 bytes in 1.3, 375 in
// 1.4, the 227 bytes of 1.2 in every other version.
size_t version_header_bytes(unsigned minor) {
    return minor == 3 ? 235 : minor == 4 ? 375 : kHeaderBytes;
}

// The bits of a record's byte 14 that hold its return number.
unsigned return_mask(unsigned format) {
    // Formats from 6 on use four bits, returns up to 15; earlier ones three, up to 7. A byte 0x2A
    // is thus return 10 in format 6 but return 2 in format 1.
    return format >= 6 ? 15u : 7u;
}

// Where `count` extended VLRs from byte `start` end (each a 60-byte header
// and the payload it gives); none, with the reason, when they do not lie
// inside the bytes.
std::optional<uint64_t> evlrs_end(const Bytes &bytes, uint64_t start, uint32_t count,
                                  std::string &why) {
    uint64_t at = start;
    for (uint32_t k = 0; k < count; ++k) {
        // The position is compared with the size before the subtraction, which would otherwise
        // wrap. With 1000 bytes, a first VLR at 800 with a payload of 100 ends at 960, so a second
        // one fails here: 40 bytes are left, not 60.
        if (at > bytes.size() || bytes.size() - at < 60) {
            why = format(
                "extended VLR %u of %u at byte %llu has no whole 60-byte header in the "
                "%zu bytes of the file",
                k + 1, count, static_cast<unsigned long long>(at), bytes.size());
            return std::nullopt;
        }
        // The payload's length is the 64-bit number at byte 20 of the extended VLR's header.
        const uint64_t length = value_of<uint64_t>(bytes, static_cast<size_t>(at) + 20);
        // Compares the length with what is left instead of adding it to the position, because a
        // huge length could overflow the sum and pass. The test above has made sure that the
        // subtraction of 60 does not wrap.
        if (length > bytes.size() - at - 60) {
            why = format(
                "extended VLR %u of %u at byte %llu holds %llu bytes, past the end of the "
                "file (%zu bytes)",
                k + 1, count, static_cast<unsigned long long>(at),
                static_cast<unsigned long long>(length), bytes.size());
            return std::nullopt;
        }
        at += 60 + length;
    }
    return at;
}

// ---- Header against bytes ---------------------------------------------------

// The point records of a LAS file's bytes, as its own header places them.
struct Layout {
    LAS12Header h{};
    unsigned minor = 0;       // the version's minor number
    unsigned format = 0;      // the point format
    size_t fixed = 0;         // the size of the version's public header
    size_t offset = 0;        // OffsetToData
    size_t length = 0;        // PointDataRecordLength
    uint64_t declared = 0;    // the point count (LAS 1.4: the 64-bit one)
    uint64_t evlr_start = 0;  // LAS 1.4: the header's start and count of extended VLRs
    uint32_t evlr_count = 0;
    size_t end = 0;    // where the records end: the extended VLRs' start, or the file's end
    size_t whole = 0;  // whole records held
    size_t stray = 0;  // bytes after the last whole record
};

// Reads the layout; false (with a finding) when the records cannot be found.
// The records run to the extended VLRs' start where a LAS 1.4 header places
// them inside the file, else (and with `to_the_end`) to the file's end.
bool layout_of(const Bytes &bytes, const std::string &label, Report &report, Layout &out,
               bool to_the_end = false) {
    // The version and the other fixed fields can be read only once these first bytes are there;
    // the size needed by the version itself is tested after that.
    if (bytes.size() < kHeaderBytes) {
        report.add(format("%s: %zu bytes long, shorter than the 227-byte header", label.c_str(),
                          bytes.size()));
        return false;
    }
    out.h = header_of(bytes);
    out.minor = out.h.VersionMinor;
    out.format = out.h.PointDataFormatID;
    out.fixed = version_header_bytes(out.minor);
    if (bytes.size() < out.fixed) {
        report.add(format("%s: %zu bytes long, shorter than the %zu-byte header of LAS 1.%u",
                          label.c_str(), bytes.size(), out.fixed, out.minor));
        return false;
    }
    // A wrong signature is reported but does not stop the reading, as the records may still be
    // found. The failures below return false, since the arithmetic at the end relies on them not
    // having happened.
    if (memcmp(out.h.LASF, "LASF", 4) != 0) report.add(label + ": the signature is not LASF");
    out.offset = out.h.OffsetToData;
    out.length = out.h.PointDataRecordLength;
    // LAS 1.4 keeps its point count in 64 bits at byte 247; earlier versions have just the 32-bit
    // field.
    out.declared = out.minor == 4 ? value_of<uint64_t>(bytes, 247) : out.h.NumberOfPointReturns;
    if (out.minor == 4) {
        out.evlr_start = value_of<uint64_t>(bytes, 235);
        out.evlr_count = value_of<uint32_t>(bytes, 243);
    }
    if (out.offset < out.fixed) {
        report.add(
            format("%s: OffsetToData %zu lies inside the header", label.c_str(), out.offset));
        return false;
    }
    if (out.offset > bytes.size()) {
        report.add(format("%s: OffsetToData %zu lies beyond the end of the file (%zu bytes)",
                          label.c_str(), out.offset, bytes.size()));
        return false;
    }
    // Besides making the fields readable, this rules out a zero length, by which the whole and
    // stray counts would divide.
    if (out.length < kRecordFields) {
        report.add(format("%s: PointDataRecordLength %zu is too short for a point record",
                          label.c_str(), out.length));
        return false;
    }
    out.end = bytes.size();
    // The extended VLRs' start is used as the end only if it lies between the point data's start
    // and the file's end, so `end` is at least `offset` and the subtraction below cannot wrap.
    if (!to_the_end && out.evlr_count > 0 && out.evlr_start >= out.offset &&
        out.evlr_start <= bytes.size())
        out.end = static_cast<size_t>(out.evlr_start);
    // A 1000-byte file with data at 227 and records of 28 bytes has 773 bytes of points: 27 whole
    // records (756 bytes) and 17 stray bytes.
    out.whole = (out.end - out.offset) / out.length;
    out.stray = (out.end - out.offset) % out.length;
    return true;
}

// The checks of a tile whose header has been rewritten at the end of a run:
// in LAS 1.3 and 1.4 also the header's size, no waveform data, and in LAS
// 1.4 the 64-bit count and counts by return 1 to 15, the legacy counts by
// their rule, and the extended VLRs right after the records, ending the file.
void check_final(const Bytes &bytes, const std::string &label, Report &report) {
    Layout l;
    if (!layout_of(bytes, label, report, l)) return;
    const LAS12Header &h = l.h;
    const uint64_t declared = l.declared;
    const char *name = label.c_str();
    // Stays 0 when the extended VLRs cannot be followed to their end, so the size check further
    // down then judges the file without them.
    uint64_t evlr_bytes = 0;
    if (l.minor == 4 && l.evlr_count == 0 && l.evlr_start != 0) {
        report.add(
            format("%s: the header gives its extended VLRs' start as byte %llu, but counts "
                   "none",
                   name, static_cast<unsigned long long>(l.evlr_start)));
    } else if (l.minor == 4 && l.evlr_count > 0) {
        // The place where the extended VLRs must start follows from the declared count, not from
        // the file's size: data at 375 and 10 records of 30 bytes give byte 675.
        const uint64_t records_end = l.offset + declared * l.length;
        if (l.evlr_start != records_end)
            report.add(
                format("%s: the header gives its extended VLRs' start as byte %llu, but its "
                       "%llu records end at byte %llu",
                       name, static_cast<unsigned long long>(l.evlr_start),
                       static_cast<unsigned long long>(declared),
                       static_cast<unsigned long long>(records_end)));
        std::string why;
        const std::optional<uint64_t> end = evlrs_end(bytes, l.evlr_start, l.evlr_count, why);
        if (!end) {
            report.add(label + ": " + why);
        } else {
            // evlrs_end has kept the end within the file, so neither this subtraction nor the one
            // in the message wraps.
            evlr_bytes = *end - l.evlr_start;
            if (*end != bytes.size())
                report.add(format("%s: %llu bytes after its %u extended VLRs", name,
                                  static_cast<unsigned long long>(bytes.size() - *end),
                                  l.evlr_count));
        }
    }
    // Continuing the numbers above, one extended VLR with a 40-byte payload takes 100 bytes, and
    // the file must be 775 bytes long.
    const uint64_t expected_size = l.offset + declared * l.length + evlr_bytes;
    if (expected_size != bytes.size()) {
        report.add(format(
            "%s: %zu bytes long, but OffsetToData %zu + %llu records of %zu bytes "
            "%smake %llu",
            name, bytes.size(), l.offset, static_cast<unsigned long long>(declared), l.length,
            evlr_bytes > 0 ? format("+ %llu bytes of extended VLRs ",
                                    static_cast<unsigned long long>(evlr_bytes))
                                 .c_str()
                           : "",
            static_cast<unsigned long long>(expected_size)));
    }
    // Separate from the size check: with 10 records declared and held, and 5 loose bytes behind
    // them, the size is wrong but this count is right.
    if (declared != l.whole) {
        report.add(format("%s: the header counts %llu point records, the file holds %zu", name,
                          static_cast<unsigned long long>(declared), l.whole));
    }
    // A tile or overview without records is itself a finding; a tile that receives nothing should
    // have no file.
    if (l.whole == 0) report.add(label + ": holds no point record");
    if (memcmp(h.GeneratingSoftware, kSoftware, sizeof kSoftware) != 0)
        report.add(label + ": the generating software is not \"Vostrel_LiDAR Utilities\"");
    if (l.minor >= 3) {
        // A larger HeaderSize is accepted, a smaller one would cut off fields that the version
        // defines.
        if (h.HeaderSize < l.fixed)
            report.add(format("%s: HeaderSize %u, less than the %zu bytes of a LAS 1.%u header",
                              name, static_cast<unsigned>(h.HeaderSize), l.fixed, l.minor));
        const uint64_t waveform = value_of<uint64_t>(bytes, 227);
        if (waveform != 0)
            report.add(format("%s: the header gives waveform data at byte %llu; a tile holds none",
                              name, static_cast<unsigned long long>(waveform)));
    }

    const Scaling s(h);
    const unsigned mask = return_mask(l.format);
    // Slot 0 counts return 1. A record with return number 0 goes into no slot, so the counts by
    // return may add up to less than the point count.
    uint64_t by_return[15] = {};
    double lo[3] = {0, 0, 0};
    double hi[3] = {0, 0, 0};
    for (size_t k = 0; k < l.whole; ++k) {
        const uint8_t *r = bytes.data() + l.offset + k * l.length;
        const double v[3] = {s.x(r), s.y(r), s.z(r)};
        for (int a = 0; a < 3; ++a) {
            // The first record sets both extremes, because the zeros they start with are not
            // positions and would win over an extent that lies wholly above or below 0.
            if (k == 0 || v[a] < lo[a]) lo[a] = v[a];
            if (k == 0 || v[a] > hi[a]) hi[a] = v[a];
        }
        const unsigned ret = r[14] & mask;
        if (ret >= 1 && ret <= 15) ++by_return[ret - 1];
    }
    uint32_t claimed[5];
    memcpy(claimed, h.NumberOfPointsByReturn, sizeof claimed);
    if (l.minor == 4) {
        for (int k = 0; k < 15; ++k) {
            // Fifteen 64-bit counts from byte 255 on: the last one starts at 255 + 8 * 14 = 367
            // and ends with the 375-byte header.
            const uint64_t c = value_of<uint64_t>(bytes, 255 + 8 * static_cast<size_t>(k));
            if (c != by_return[k])
                report.add(
                    format("%s: the header counts %llu records of return %d, the file "
                           "holds %llu",
                           name, static_cast<unsigned long long>(c), k + 1,
                           static_cast<unsigned long long>(by_return[k])));
        }
        // The legacy counts: 0 in formats 6 to 10; the counts in formats 0
        // to 5 where the point count fits 32 bits, else 0.
        const bool legacy = l.format < 6 && l.whole <= UINT32_MAX;
        // Twelve records of format 1 need a legacy count of 12, the same twelve in format 6 need
        // 0.
        const uint64_t points = legacy ? l.whole : 0;
        if (h.NumberOfPointReturns != points)
            report.add(format("%s: the legacy point count is %u, its rule gives %llu", name,
                              static_cast<unsigned>(h.NumberOfPointReturns),
                              static_cast<unsigned long long>(points)));
        for (int k = 0; k < 5; ++k) {
            const uint64_t want = legacy ? by_return[k] : 0;
            if (claimed[k] != want)
                report.add(format("%s: the legacy count of return %d is %u, its rule gives %llu",
                                  name, k + 1, claimed[k], static_cast<unsigned long long>(want)));
        }
    } else {
        // Headers before LAS 1.4 have five counts by return. Returns 6 and 7 may occur in the
        // records and are tallied above, but no field exists to compare them with.
        for (int k = 0; k < 5; ++k) {
            if (claimed[k] != by_return[k]) {
                report.add(
                    format("%s: the header counts %u records of return %d, the file "
                           "holds %llu",
                           name, claimed[k], k + 1, static_cast<unsigned long long>(by_return[k])));
            }
        }
    }
    // Without records the extremes are still their starting zeros, which say nothing about the
    // header; the empty file has been reported already.
    if (l.whole == 0) return;
    const struct {
        const char *field;
        double header;
        double records;
    } extremes[] = {{"MinX", h.MinX, lo[0]}, {"MaxX", h.MaxX, hi[0]}, {"MinY", h.MinY, lo[1]},
                    {"MaxY", h.MaxY, hi[1]}, {"MinZ", h.MinZ, lo[2]}, {"MaxZ", h.MaxZ, hi[2]}};
    for (const auto &e : extremes) {
        // The comparison is exact, and a NaN on either side equals nothing and is reported.
        // Seventeen digits in the message are enough to tell two neighbouring doubles apart.
        if (!(e.header == e.records)) {
            report.add(format("%s: the header gives %s %.17g, its records %.17g", name, e.field,
                              e.header, e.records));
        }
    }
}

// ---- The run's inputs and grid ----------------------------------------------

struct Input {
    std::string name;  // as the list names it
    // The whole file stays in memory: record loops and the creator pointers of other structures
    // refer to it, so the vector of inputs must not change while they are in use.
    Bytes bytes;
    bool readable = false;
    // True once the 227 common bytes are there. It does not promise the longer header of LAS 1.3
    // or 1.4, which model_run checks for itself.
    bool has_header = false;
    LAS12Header h{};
    unsigned minor = 0;
    size_t fixed = kHeaderBytes;  // the size of its version's public header
    size_t offset = 0;
    size_t length = 0;
    size_t records = 0;       // records taken: those declared, or the whole ones held if fewer
    uint64_t declared = 0;    // LAS 1.4: the 64-bit count
    uint32_t evlr_count = 0;  // LAS 1.4: its extended VLRs, where they lie inside the file
    Bytes evlrs;
};

// Names are split at white space, so a name with a blank becomes two entries. A missing list gives
// no names, and a name listed twice is returned twice, its records then counting twice.
std::vector<std::string> list_entries(const std::string &path) {
    std::vector<std::string> names;
    Bytes text;
    if (!read_bytes(path, text)) return names;
    std::string name;
    for (uint8_t c : text) {
        if (isspace(c)) {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name.push_back(static_cast<char>(c));
        }
    }
    // The last name may end with the file instead of a line break.
    if (!name.empty()) names.push_back(name);
    return names;
}

// Each listed name gets an entry in list order, even if its file cannot be read, so that callers
// can report it and positions still match the list. Fields that could not be read keep their
// defaults, with no records.
std::vector<Input> read_inputs(const TilingRun &run) {
    std::vector<Input> inputs;
    for (const std::string &name : list_entries(resolve(run.dir, run.list))) {
        Input in;
        in.name = name;
        in.readable = read_bytes(resolve(run.dir, name), in.bytes);
        if (in.readable && in.bytes.size() >= kHeaderBytes) {
            in.has_header = true;
            in.h = header_of(in.bytes);
            in.minor = in.h.VersionMinor;
            in.fixed = version_header_bytes(in.minor);
            in.offset = in.h.OffsetToData;
            in.length = in.h.PointDataRecordLength;
            in.declared =
                in.minor == 4 ? value_of<uint64_t>(in.bytes, 247) : in.h.NumberOfPointReturns;
            if (in.length >= kRecordFields && in.offset >= kHeaderBytes &&
                in.offset <= in.bytes.size()) {
                // The smaller of the two counts keeps record loops inside the bytes: 100 declared
                // records of 28 bytes with 773 bytes left give 27. check_run recognises a
                // truncated input by this number being below the declared one.
                in.records = static_cast<size_t>(
                    std::min<uint64_t>(in.declared, (in.bytes.size() - in.offset) / in.length));
            }
            if (in.minor == 4) {
                in.evlr_count = value_of<uint32_t>(in.bytes, 243);
                const uint64_t start = value_of<uint64_t>(in.bytes, 235);
                std::string why;
                if (const auto end = evlrs_end(in.bytes, start, in.evlr_count, why))
                    in.evlrs.assign(in.bytes.begin() + static_cast<long>(start),
                                    in.bytes.begin() + static_cast<long>(*end));
            }
        }
        inputs.push_back(std::move(in));
    }
    return inputs;
}

// Rows run along Y and columns along X, both from the lower left corner at xmin and ymin. `ts` is
// the side of a square tile, in the same unit as the coordinates and the buffer.
struct Grid {
    unsigned rows = 0;
    unsigned cols = 0;
    double xmin = 0;
    double ymin = 0;
    double ts = 0;
    double buffer = 0;
    int width = 1;  // digits of the row and column numbers in the names
};

// The grid laid over the inputs' merged header extent, as the run lays it;
// none when an input has no header or the grid would have no tile.
std::optional<Grid> grid_of(const TilingRun &run, const std::vector<Input> &inputs) {
    // Written as a negation so that a NaN tile size is refused along with zero and negative ones.
    if (!(run.tile_size > 0)) return std::nullopt;
    // A grid given with the run is taken as it is; neither the inputs' extent nor the resolution
    // has a part in it.
    if (run.grid) {
        Grid g;
        g.rows = run.grid->rows;
        g.cols = run.grid->cols;
        g.xmin = run.grid->xmin;
        g.ymin = run.grid->ymin;
        g.ts = run.tile_size;
        g.buffer = run.buffer;
        // Row and column numbers share one width, set by the larger count: 12 rows and 100 columns
        // give three digits, as in R001C001.
        g.width = static_cast<int>(std::to_string(std::max(g.rows, g.cols)).size());
        return g;
    }
    if (inputs.empty()) return std::nullopt;
    double min_x = 10000000000000.0, min_y = 10000000000000.0;
    double max_x = -10000000000000.0, max_y = -10000000000000.0;
    for (const Input &in : inputs) {
        // One input without a header leaves the extent unknown, so there is no grid, however good
        // the other inputs are.
        if (!in.has_header) return std::nullopt;
        if (in.h.MaxX > max_x) max_x = in.h.MaxX;
        if (in.h.MaxY > max_y) max_y = in.h.MaxY;
        if (in.h.MinX < min_x) min_x = in.h.MinX;
        if (in.h.MinY < min_y) min_y = in.h.MinY;
    }
    const double b = run.buffer;
    const double res = run.resolution;
    double x0 = min_x, y0 = min_y, x1 = max_x, y1 = max_y;
    // The buffer widens the extent before it is snapped to the resolution; the other order would
    // leave edges that are not multiples of it.
    if (b > 0) {
        x0 = min_x - b;
        y0 = min_y - b;
        x1 = max_x + b;
        y1 = max_y + b;
    }
    // The low edges go down to a multiple of the resolution, the high ones to the next multiple
    // strictly above. At resolution 5, X from 3 to 100 becomes 0 to 105, and tiles of 50 then need
    // ceil(2.1) = 3 columns.
    if (res > 0) {
        x0 = std::floor(x0 / res) * res;
        y0 = std::floor(y0 / res) * res;
        x1 = (std::floor(x1 / res) + 1) * res;
        y1 = (std::floor(y1 / res) + 1) * res;
    }
    const double rows = std::ceil((y1 - y0) / run.tile_size);
    const double cols = std::ceil((x1 - x0) / run.tile_size);
    // Tested as doubles, since converting a value outside the range of unsigned is undefined; the
    // negated form also refuses NaN. An extent of no width or height gives 0 tiles and ends here.
    // The upper bound has five digits, the most that parse_tile_name accepts.
    if (!(rows >= 1 && rows <= 65535 && cols >= 1 && cols <= 65535)) return std::nullopt;
    Grid g;
    g.rows = static_cast<unsigned>(rows);
    g.cols = static_cast<unsigned>(cols);
    g.xmin = x0;
    g.ymin = y0;
    g.ts = run.tile_size;
    g.buffer = b;
    g.width = static_cast<int>(std::to_string(std::max(g.rows, g.cols)).size());
    return g;
}

// The tile index of a position in tile units; a position exactly on the
// grid's far edge belongs to the last tile.
bool grid_index(double units, unsigned count, unsigned &index) {
    // Also false for NaN, which fails each comparison.
    if (!(units >= 0.0)) return false;
    const double whole = std::floor(units);
    // With 3 tiles, 2.99 gives index 2, exactly 3.0 is folded back to 2 below, and 3.01 is
    // outside.
    if (whole < count) {
        index = static_cast<unsigned>(whole);
        return true;
    }
    if (units == count) {
        index = count - 1;
        return true;
    }
    return false;
}

using TileKey = std::pair<unsigned, unsigned>;  // row, column, 0-based

// Where a record goes: its own tile first, then its buffer copies.
bool placement(const Grid &g, const Scaling &s, const uint8_t *r, std::vector<TileKey> &to) {
    // The first entry is the record's own tile and callers count on that: check_run takes to[0] as
    // the owner and the rest as copies. On false the list is empty.
    to.clear();
    const double i_dbl = (s.y(r) - g.ymin) / g.ts;
    const double j_dbl = (s.x(r) - g.xmin) / g.ts;
    unsigned i = 0, j = 0;
    if (!grid_index(i_dbl, g.rows, i) || !grid_index(j_dbl, g.cols, j)) return false;
    to.push_back({i, j});
    if (!(g.buffer > 0)) return true;
    // The buffer in tile units, like the positions. With tiles of 100 and a buffer of 10 it is
    // 0.1: a record 195 from xmin is at 1.95, in column 1, and its distance of 0.05 to the next
    // column earns a copy there, while 0.95 to the previous one does not.
    const double bb = g.buffer / g.ts;
    // The first condition keeps copies inside the grid. Distances are compared strictly, and just
    // the adjacent tiles are considered, even when the buffer is wider than a tile.
    const bool east = j + 1 < g.cols && (j + 1) - j_dbl < bb;
    const bool west = j != 0 && j_dbl - j < bb;
    const bool north = i + 1 < g.rows && (i + 1) - i_dbl < bb;
    const bool south = i != 0 && i_dbl - i < bb;
    if (east) to.push_back({i, j + 1});
    if (west) to.push_back({i, j - 1});
    if (north) to.push_back({i + 1, j});
    if (south) to.push_back({i - 1, j});
    // A corner tile gets a copy when both of its sides do, so the buffer is a square-cornered
    // frame and not a rounded one. A record near one corner thus goes to four tiles: its own, two
    // sides and the corner.
    if (east && north) to.push_back({i + 1, j + 1});
    if (west && north) to.push_back({i + 1, j - 1});
    if (east && south) to.push_back({i - 1, j + 1});
    if (west && south) to.push_back({i - 1, j - 1});
    return true;
}

// ---- The run's tile files ---------------------------------------------------

struct TileFile {
    std::string path;
    std::string label;  // as the run names it: the prefix and the rest
    // The digits are kept as text beside the numbers because R1 and R01 are the same row but
    // different names, and check_run requires the grid's width.
    std::string digits_row, digits_col;
    unsigned row = 0;  // 1-based, as in the name
    unsigned col = 0;
};

// In directory "/w", prefix "out/t_" gives folder "/w/out/" and name start "t_"; plain "t_" gives
// "/w" and "t_". The folder has to be something opendir takes, hence "." for an empty directory.
std::pair<std::string, std::string> split_prefix(const TilingRun &run) {
    const size_t slash = run.prefix.rfind('/');
    if (slash == std::string::npos) return {run.dir.empty() ? "." : run.dir, run.prefix};
    const std::string folder = run.prefix.substr(0, slash + 1);
    return {resolve(run.dir, folder), run.prefix.substr(slash + 1)};
}

// "R<digits>C<digits>.las" into its numbers.
bool parse_tile_name(const std::string &rest, TileFile &t) {
    // A cursor walks through the name: "R01C12.las" sets the digits "01" and "12", then row 1 and
    // column 12. On false the tile may be partly filled and must be discarded.
    size_t k = 0;
    auto digits = [&](std::string &out) {
        const size_t from = k;
        while (k < rest.size() && isdigit(static_cast<unsigned char>(rest[k]))) ++k;
        out = rest.substr(from, k - from);
        // At least one digit must be there, and no more than five, which also keeps std::stoul
        // within its range.
        return !out.empty() && out.size() <= 5;
    };
    if (k >= rest.size() || rest[k++] != 'R' || !digits(t.digits_row)) return false;
    if (k >= rest.size() || rest[k++] != 'C' || !digits(t.digits_col)) return false;
    // Compares all that is left, so a name such as "R1C1.las.bak" is not taken for a tile.
    if (rest.substr(k) != ".las") return false;
    t.row = static_cast<unsigned>(std::stoul(t.digits_row));
    t.col = static_cast<unsigned>(std::stoul(t.digits_col));
    return true;
}

// A folder that cannot be opened counts as holding no tiles; check_run then reports those that
// were expected.
std::vector<TileFile> find_tiles(const TilingRun &run) {
    std::vector<TileFile> tiles;
    const auto [folder, base] = split_prefix(run);
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) return tiles;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
        TileFile t;
        if (!parse_tile_name(name.substr(base.size()), t)) continue;
        t.path = folder + "/" + name;
        if (!is_regular(t.path)) continue;
        // Findings name a tile by the prefix as given on the command line, while `path` is the
        // name to open it by.
        t.label = run.prefix + name.substr(base.size());
        tiles.push_back(t);
    }
    closedir(d);
    // readdir promises no order; sorting keeps the findings in the same order from one check to
    // the next.
    std::sort(tiles.begin(), tiles.end(),
              [](const TileFile &a, const TileFile &b) { return a.path < b.path; });
    return tiles;
}

// All bytes of the record form the key, zeros included, so two records match only if they agree in
// each byte and in length.
std::string key_of(const uint8_t *record, size_t length) {
    return std::string(reinterpret_cast<const char *>(record), length);
}

using Multiset = std::unordered_map<std::string, long>;

// Keys count from 0, names from 1: row 0 and column 11 at width 3 give R001C012.las after the
// prefix.
std::string tile_label(const TilingRun &run, const Grid &g, const TileKey &t) {
    return run.prefix + format("R%0*uC%0*u.las", g.width, t.first + 1, g.width, t.second + 1);
}

// The key must be a whole record, since its first twelve bytes are read as coordinates.
std::string where(const Scaling &s, const std::string &key) {
    const auto *r = reinterpret_cast<const uint8_t *>(key.data());
    return format("the record at X %.3f, Y %.3f, Z %.3f", s.x(r), s.y(r), s.z(r));
}

// Compares the records found in one tile with those expected there.
void compare(const std::string &label, const char *kind, const Multiset &found,
             const Multiset &expected, bool exact, const Scaling &s, Report &report) {
    // Surplus records are looked for first. A record expected twice but found three times is one
    // finding that gives both numbers; one that is not expected at all counts as wanted 0 times.
    for (const auto &[key, n] : found) {
        const auto e = expected.find(key);
        const long want = e == expected.end() ? 0 : e->second;
        if (n > want) {
            report.add(format("%s: holds %s %ld times as %s, the inputs give it %ld", label.c_str(),
                              where(s, key).c_str(), n, kind, want));
        }
    }
    // A run that failed may have stopped before writing everything, so records it lacks are
    // reported just for a run that succeeded; surplus ones are wrong in either case.
    if (!exact) return;
    for (const auto &[key, want] : expected) {
        const auto f = found.find(key);
        const long n = f == found.end() ? 0 : f->second;
        if (n < want) {
            report.add(format("%s: lacks %s as %s (held %ld times, %ld expected)", label.c_str(),
                              where(s, key).c_str(), kind, n, want));
        }
    }
}

}  // namespace

namespace {

// Each byte is widened before the shift, because a byte shifted by 24 as a plain int could run
// into the sign bit. The caller sees to it that four bytes are there.
uint32_t le32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A shapefile header mixes both byte orders: its code and length are big-endian, its shape type
// little-endian.
uint32_t be32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | static_cast<uint32_t>(b[at + 3]);
}

// A shapefile's main or index file of `records` polygons of five points.
void check_shape_file(const std::string &path, const std::string &label, bool main_file,
                      uint64_t records, Report &report) {
    Bytes b;
    if (!read_bytes(path, b)) return report.add(label + ": missing after a run with -s");
    // A polygon takes 136 bytes in the main file: an 8-byte record header, 48 bytes of type, box
    // and counts, and five points of 16 bytes. The index has 8 bytes for each. A grid of 6 tiles
    // therefore makes 916 and 148 bytes with the 100-byte header.
    const uint64_t record_bytes = main_file ? 136 : 8;
    const uint64_t expected = 100 + records * record_bytes;
    if (b.size() < 100)
        return report.add(
            format("%s: %zu bytes, shorter than its header", label.c_str(), b.size()));
    if (be32(b, 0) != 9994) report.add(label + ": no file code 9994");
    // The length field counts 16-bit words; it is widened to 64 bits before doubling so that a
    // large value cannot wrap.
    if (static_cast<uint64_t>(be32(b, 24)) * 2 != b.size())
        report.add(format("%s: its header gives %llu bytes, the file holds %zu", label.c_str(),
                          static_cast<unsigned long long>(be32(b, 24)) * 2, b.size()));
    if (le32(b, 32) != 5) report.add(label + ": its shape type is not a polygon");
    if (b.size() != expected)
        report.add(format("%s: %zu bytes, not the %llu of %llu polygons", label.c_str(), b.size(),
                          static_cast<unsigned long long>(expected),
                          static_cast<unsigned long long>(records)));
}

// A table; `records` is its expected record count, or none when only its
// own header is the measure.
void check_table_file(const std::string &path, const std::string &label,
                      std::optional<uint64_t> records, Report &report) {
    Bytes b;
    if (!read_bytes(path, b)) return report.add(label + ": missing after a run with -s");
    if (b.size() < 32)
        return report.add(
            format("%s: %zu bytes, shorter than its header", label.c_str(), b.size()));
    // The table states its own measures in little-endian order: record count at byte 4, header
    // length at byte 8, record length at byte 10.
    const uint64_t count = le32(b, 4);
    const uint64_t header = static_cast<uint64_t>(b[8]) | static_cast<uint64_t>(b[9]) << 8;
    const uint64_t length = static_cast<uint64_t>(b[10]) | static_cast<uint64_t>(b[11]) << 8;
    // A 97-byte header and 6 records of 20 bytes give 217 bytes, or 218 if the file closes with
    // the byte 0x1A.
    const uint64_t body = header + count * length;
    // The end-of-file mark after the records is optional.
    const bool whole = b.size() == body || (b.size() == body + 1 && b.back() == 0x1A);
    if (!whole)
        report.add(format(
            "%s: %zu bytes, but its header gives %llu records of %llu bytes after "
            "%llu header bytes",
            label.c_str(), b.size(), static_cast<unsigned long long>(count),
            static_cast<unsigned long long>(length), static_cast<unsigned long long>(header)));
    if (records && count != *records)
        report.add(format("%s: %llu records, not %llu", label.c_str(),
                          static_cast<unsigned long long>(count),
                          static_cast<unsigned long long>(*records)));
}

}  // namespace

// The overview, when the run left one (its inputs name one coordinate
// reference system): a sound LAS file whose records are the inputs' records
// whose place in the survey (from 0, inputs in list order) is a multiple of
// the step, the smallest of at least 1000 that keeps it within 10,000,000
// records.
void check_overview(const TilingRun &run, Report &report) {
    const std::string label = run.prefix + "_Tiles_overview.las";
    const std::string path = resolve(run.dir, label);
    Bytes bytes;
    // A run may rightly leave no overview, so its absence is no finding.
    if (!read_bytes(path, bytes)) return;
    const std::vector<Input> inputs = read_inputs(run);
    uint64_t points = 0;
    for (const Input &in : inputs) {
        if (resolve(run.dir, in.name) == path) return;  // an input, left alone
        // The step depends on the counts that the headers declare, whereas the records compared
        // below are those actually held.
        points += in.declared;
    }
    check_final(bytes, label, report);
    Layout l;
    if (!layout_of(bytes, label, report, l)) return;
    // After the header of its version, the bytes before the point data of
    // the input of its first record, and in LAS 1.4 that input's extended
    // VLRs after its records.
    for (const Input &in : inputs) {
        // Inputs without records are passed over: the overview's leading bytes come from the input
        // of its first record. The loop ends after that one input.
        if (in.records == 0) continue;
        // Equal offsets and enough bytes are tested before memcmp, which then stays inside both
        // files.
        if (in.offset != l.offset || in.bytes.size() < l.offset ||
            memcmp(in.bytes.data() + l.fixed, bytes.data() + l.fixed, l.offset - l.fixed) != 0)
            report.add(label + ": its bytes before the points are not those of " + in.name +
                       ", the input of its first record");
        if (l.minor == 4 && !std::equal(bytes.begin() + static_cast<long>(l.end), bytes.end(),
                                        in.evlrs.begin(), in.evlrs.end()))
            report.add(label + ": its extended VLRs are not those of " + in.name +
                       ", the input of its first record");
        break;
    }
    // Rounded up, so the overview stays within its limit: up to 10,000,000,000 points the step is
    // 1000, for 25,000,000,000 it is 2500.
    const uint64_t step = std::max<uint64_t>(1000, (points + 9999999) / 10000000);
    // The place runs on from one input to the next. If the first holds 2500 records, it supplies
    // places 0, 1000 and 2000, and the second begins at place 2500, so its first pick is its
    // record 500.
    uint64_t place = 0;
    size_t k = 0;
    for (const Input &in : inputs) {
        for (size_t n = 0; n < in.records; ++n, ++place) {
            if (place % step != 0) continue;
            const uint8_t *want = in.bytes.data() + in.offset + n * in.length;
            const uint8_t *got = bytes.data() + l.offset + k * l.length;
            // The count and the lengths are tested first, so memcmp does not run past the
            // overview's records or compare records of unequal size.
            if (k >= l.whole || l.length != in.length || memcmp(got, want, in.length) != 0) {
                report.add(format("%s: record %zu is not record %zu of %s (place %llu)",
                                  label.c_str(), k, n, in.name.c_str(),
                                  static_cast<unsigned long long>(place)));
                // One missing or extra record shifts those behind it, so going on would just
                // repeat the same fault.
                return;
            }
            ++k;
        }
    }
    // Reached when each expected record was found in its place; what is left to detect are surplus
    // records at the end.
    if (k != l.whole)
        report.add(
            format("%s: holds %zu records, the survey's places that are multiples of "
                   "%llu are %zu",
                   label.c_str(), l.whole, static_cast<unsigned long long>(step), k));
}

Findings check_index_outputs(const TilingRun &run) {
    Findings findings;
    Report report(findings);
    const std::optional<Grid> grid = grid_of(run, read_inputs(run));
    if (!grid) {
        report.add("the run wrote a tile index, but its inputs give no tile grid");
        return findings;
    }
    // The index holds one polygon and one table row for each cell of the grid, including cells
    // whose tile has no file. The product is taken in 64 bits.
    const uint64_t cells = static_cast<uint64_t>(grid->rows) * grid->cols;
    std::vector<std::string> sets;
    // The buffered outlines are expected only from a run with a buffer.
    if (run.buffer > 0) sets.push_back("_Tiles_w_buffer");
    sets.push_back("_Tiles");
    for (const std::string &set : sets) {
        const std::string base = run.prefix + set;
        check_shape_file(resolve(run.dir, base + ".shp"), base + ".shp", true, cells, report);
        check_shape_file(resolve(run.dir, base + ".shx"), base + ".shx", false, cells, report);
        check_table_file(resolve(run.dir, base + ".dbf"), base + ".dbf", cells, report);
    }
    const std::string corners = run.prefix + "_TileCoords.dbf";
    // No record count is asked of this table, so it is measured against its own header alone.
    check_table_file(resolve(run.dir, corners), corners, std::nullopt, report);
    check_overview(run, report);
    return findings;
}

// ---- Public checks ----------------------------------------------------------

TilingRun tiling_run(const std::string &dir, const std::vector<std::string> &args) {
    // Fields with no matching argument keep the defaults of TilingRun. Text that is not a number
    // becomes 0 through atof, and a tile size of 0 later yields no grid.
    TilingRun run;
    run.dir = dir;
    std::vector<std::string> positional;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string &a = args[k];
        const bool has_value = k + 1 < args.size();
        // An option takes the next argument as its value whatever it looks like. As the last
        // argument, "-b" or "-r" has no value and is counted among the positional ones, as unknown
        // options are.
        if (a == "-b" && has_value) {
            run.buffer = atof(args[++k].c_str());
        } else if (a == "-r" && has_value) {
            run.resolution = atof(args[++k].c_str());
        } else if (a == "-s") {
            run.index = true;
        } else if (a == "-x") {
            run.extended = true;
        } else {
            positional.push_back(a);
        }
    }
    // In order: the list, the prefix, the tile size. Further positional arguments are ignored.
    if (positional.size() > 0) run.list = positional[0];
    if (positional.size() > 1) run.prefix = positional[1];
    if (positional.size() > 2) run.tile_size = atof(positional[2].c_str());
    return run;
}

// Reads the inputs afresh and hands out the grid's counts and corner; there is none under the same
// conditions as in grid_of.
std::optional<TileGrid> lay_grid(const TilingRun &run) {
    const std::optional<Grid> g = grid_of(run, read_inputs(run));
    if (!g) return std::nullopt;
    return TileGrid{g->rows, g->cols, g->xmin, g->ymin};
}

std::vector<std::string> tile_files(const TilingRun &run) {
    std::vector<std::string> paths;
    for (const TileFile &t : find_tiles(run)) paths.push_back(t.path);
    return paths;
}

// Judges the file by itself, without inputs or grid, as a tile whose header has been finished.
Findings check_tile_file(const std::string &path) {
    Findings findings;
    Report report(findings);
    Bytes bytes;
    if (!read_bytes(path, bytes)) {
        report.add(path + ": cannot be read");
        return findings;
    }
    check_final(bytes, path, report);
    return findings;
}

// The bound on findings applies to each file separately, so the joined list can be longer than one
// report.
Findings check_tile_files(const std::vector<std::string> &paths) {
    Findings findings;
    for (const std::string &p : paths) {
        for (const std::string &f : check_tile_file(p)) findings.push_back(f);
    }
    return findings;
}

Findings check_run(const TilingRun &run, bool succeeded) {
    Findings findings;
    Report report(findings);
    const std::vector<Input> inputs = read_inputs(run);
    const std::optional<Grid> grid = grid_of(run, inputs);
    const std::vector<TileFile> tiles = find_tiles(run);

    // Success is itself a claim to check: a run should not succeed on an unreadable list, an input
    // without a header or with fewer records than declared, or an extent that gives no grid.
    if (succeeded) {
        if (inputs.empty()) report.add("the run succeeded without a readable list of inputs");
        for (const Input &in : inputs) {
            if (!in.has_header)
                report.add(in.name + ": the run succeeded on an input without header");
            else if (in.records < in.declared)
                report.add(format(
                    "%s: the run succeeded, but the input holds %zu of the %llu "
                    "records its header declares",
                    in.name.c_str(), in.records, static_cast<unsigned long long>(in.declared)));
        }
        if (!grid) report.add("the run succeeded, but its inputs give no tile grid");
    }

    // Every input record, where the rules send it, and how often the inputs
    // hold it.
    const Input *first = nullptr;
    // One scaling, from the first input with a header, places the input records here and the tile
    // records below, so equal bytes are sent to the same tile both times. If no input has a
    // header, none contributes a record.
    for (const Input &in : inputs) {
        if (in.has_header) {
            first = &in;
            break;
        }
    }
    const Scaling scaling(first != nullptr ? first->h : LAS12Header{});
    // Counts the records of all inputs together; the tiles are measured against it when there is
    // no grid.
    Multiset held;
    std::map<TileKey, Multiset> own_expected, copy_expected;
    std::vector<TileKey> to;
    for (const Input &in : inputs) {
        for (size_t k = 0; k < in.records; ++k) {
            const uint8_t *r = in.bytes.data() + in.offset + k * in.length;
            const std::string key = key_of(r, in.length);
            ++held[key];
            if (!grid) continue;
            if (!placement(*grid, scaling, r, to)) {
                // A record outside the grid is a reason for the run to fail, so it is a finding
                // only if the run succeeded.
                if (succeeded) {
                    report.add(format("%s: %s lies outside the tile grid, yet the run succeeded",
                                      in.name.c_str(), where(scaling, key).c_str()));
                }
                continue;
            }
            // Counting instead of just noting the key matters, as inputs may hold the same record
            // more than once and a tile must then hold it as often.
            ++own_expected[to[0]][key];
            for (size_t c = 1; c < to.size(); ++c) ++copy_expected[to[c]][key];
        }
    }

    std::map<TileKey, bool> seen;
    for (const TileFile &t : tiles) {
        Bytes bytes;
        if (!read_bytes(t.path, bytes)) {
            report.add(t.label + ": cannot be read");
            continue;
        }
        // A header still byte for byte that of an input is provisional: the
        // run ended before it was rewritten.
        const Input *creator = nullptr;
        if (bytes.size() >= kHeaderBytes) {
            // When several inputs share the same header bytes, the first in list order is taken as
            // the creator.
            for (const Input &in : inputs) {
                if (in.has_header && memcmp(in.bytes.data(), bytes.data(), kHeaderBytes) == 0) {
                    creator = &in;
                    break;
                }
            }
        }
        Layout l;
        // After success each header must have been rewritten, so a tile that still matches an
        // input gets the full checks too, and fails them where the copied values do not fit.
        if (succeeded || creator == nullptr) {
            check_final(bytes, t.label, report);
            if (!layout_of(bytes, t.label, report, l)) continue;
            // The bytes after the public header of the version, up to the
            // points, are an input's, and in LAS 1.4 the extended VLRs after
            // the records are the same input's.
            const Bytes after(bytes.begin() + static_cast<long>(l.end), bytes.end());
            bool kept = false;
            bool kept_after = false;
            for (const Input &in : inputs) {
                const bool before =
                    in.has_header && in.offset == l.offset && in.bytes.size() >= l.offset &&
                    in.h.HeaderSize == l.h.HeaderSize &&
                    in.h.NumberOfVariableLengthRecords == l.h.NumberOfVariableLengthRecords &&
                    memcmp(in.bytes.data() + l.fixed, bytes.data() + l.fixed, l.offset - l.fixed) ==
                        0;
                kept = kept || before;
                // Both parts must come from one and the same input: leading bytes of one with the
                // extended VLRs of another are not accepted. Before LAS 1.4 the leading bytes
                // decide alone.
                kept_after = kept_after ||
                             (before && (l.minor != 4 ||
                                         (in.evlr_count == l.evlr_count && in.evlrs == after)));
            }
            if (!kept && !inputs.empty())
                report.add(t.label + ": its bytes before the points are those of no input");
            else if (!kept_after && !inputs.empty())
                report.add(t.label +
                           ": its extended VLRs are not those of an input whose bytes it holds "
                           "before its points");
        } else {
            // A provisional header still gives the extended VLRs' start of the input, which means
            // nothing in the tile, so the records are read to the file's end.
            if (!layout_of(bytes, t.label, report, l, true)) continue;
            if (creator->bytes.size() < l.offset ||
                memcmp(creator->bytes.data(), bytes.data(), l.offset) != 0)
                report.add(t.label + ": its bytes before the points differ from those of " +
                           creator->name + ", which created it");
            // A LAS 1.4 tile whose header rewrite stopped after its creator's
            // extended VLRs were copied in.
            const size_t tail = creator->evlrs.size();
            // With data at 375, 10 records of 30 bytes and 100 copied bytes the file has 775
            // bytes: 400 bytes of points would leave 10 stray. Without the 100 bytes the rest
            // divides evenly, and if they equal the creator's extended VLRs, the file holds 10
            // whole records.
            if (l.minor == 4 && l.stray != 0 && tail > 0 && bytes.size() >= l.offset + tail &&
                (bytes.size() - tail - l.offset) % l.length == 0 &&
                memcmp(bytes.data() + bytes.size() - tail, creator->evlrs.data(), tail) == 0) {
                l.end = bytes.size() - tail;
                l.whole = (l.end - l.offset) / l.length;
                l.stray = 0;
            }
            if (l.stray != 0)
                report.add(
                    format("%s: ends in a partial record of %zu bytes", t.label.c_str(), l.stray));
        }

        if (grid) {
            // A tile that passes has numbers from 1 up to the grid's counts, so subtracting 1
            // below gives a valid key. The digits must have the exact width too: R01 is no tile of
            // a grid whose names use one digit.
            if (t.row < 1 || t.row > grid->rows || t.col < 1 || t.col > grid->cols ||
                static_cast<int>(t.digits_row.size()) != grid->width ||
                static_cast<int>(t.digits_col.size()) != grid->width) {
                report.add(t.label + ": is not the name of a tile of the grid");
                continue;
            }
        }
        const TileKey at{t.row - 1, t.col - 1};
        seen[at] = true;
        Multiset own, copies;
        for (size_t k = 0; k < l.whole; ++k) {
            const uint8_t *r = bytes.data() + l.offset + k * l.length;
            const std::string key = key_of(r, l.length);
            // A record is the tile's own if the grid places it there first. Others count as
            // copies, including records outside the grid; those appear among no expected copies
            // and come out as surplus.
            if (grid && placement(*grid, scaling, r, to) && to[0] == at)
                ++own[key];
            else
                ++copies[key];
        }
        if (grid) {
            // Looking up a tile that should receive nothing adds an empty set of expected records,
            // against which each record found is a surplus.
            compare(t.label, "an own record", own, own_expected[at], succeeded, scaling, report);
            compare(t.label, "a buffer copy", copies, copy_expected[at], succeeded, scaling,
                    report);
        } else {
            // Without a grid the records cannot be told apart and were all counted as copies. What
            // can still be said is that no tile may hold a record more often than the inputs
            // together do.
            for (auto &[key, n] : copies) own[key] += n;
            compare(t.label, "a record", own, held, false, scaling, report);
        }
    }

    if (succeeded && run.index) {
        // Passed on through this report, so the index findings share its bound.
        for (const std::string &f : check_index_outputs(run)) report.add(f);
    }
    if (succeeded && grid) {
        for (const auto &[at, records] : own_expected) {
            // Tiles with a file were compared above, and empty sets may have been added by the
            // lookups there.
            if (seen.count(at) || records.empty()) continue;
            long n = 0;
            for (const auto &[key, c] : records) n += c;
            report.add(format("%s: missing, though %ld input records lie in it",
                              tile_label(run, *grid, at).c_str(), n));
        }
        // Copies alone are enough to make a tile necessary, even if no input record has its own
        // place there.
        for (const auto &[at, records] : copy_expected) {
            if (seen.count(at) || records.empty()) continue;
            report.add(tile_label(run, *grid, at) + ": missing, though buffer copies belong in it");
        }
    }
    return findings;
}

// ---- How a run in a child process ended ------------------------------------

Findings check_ending(const ChildRun &run, const std::string &what) {
    Findings findings;
    // At most one of the three endings is reported, with the time limit first.
    if (run.timed_out) {
        findings.push_back(what + ": still running at the time limit (a hang)");
    } else if (run.signal != 0) {
        findings.push_back(
            format("%s: ended by signal %d (%s)", what.c_str(), run.signal, strsignal(run.signal)));
    } else if (run.status != 0 && run.status != 255) {
        findings.push_back(format("%s: ended with status %d", what.c_str(), run.status));
    }
    // Any output on standard error is a finding of its own, whatever the status, and is cut to
    // 4000 bytes.
    if (!run.err.empty()) {
        const std::string head = run.err.substr(0, 4000);
        findings.push_back(what + ": wrote to standard error:\n" + head);
    }
    return findings;
}

// ---- One LAS file tiled three ways ------------------------------------------

// ---- The model of a run that succeeds -----------------------------------------

namespace {

// The tile of one edge of an input's span: the floor of the position, the
// grid's far edge folded into the last tile, and a position that rounding
// puts outside the grid held at its first or last tile.
unsigned span_edge(double units, unsigned count) {
    // With 3 tiles, -0.2 gives 0, 3.0 gives 2 and 3.4 also gives 2. NaN is not above 0 and gives
    // the first tile.
    unsigned index = 0;
    if (grid_index(units, count, index)) return index;
    return units > 0.0 ? count - 1 : 0;
}

// An entry comes into being with its first record, so each one has a creator and a count of at
// least 1. The infinite starting extremes give way to the first finite position.
struct ModelTile {
    const Input *creator = nullptr;  // the input whose records first reached it
    // Records are appended in the order in which they are read, own ones and copies mixed, as the
    // model's tiles are compared byte for byte and not as sets.
    Bytes records;
    uint64_t count = 0;
    uint64_t by_return[15] = {};  // returns 1 to 15 (LAS 1.4); 1 to 5 in the header before
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
};

}  // namespace

// There is no model where a run could not succeed: no grid, an input with a bad header, or a
// record outside the grid.
std::optional<ModelRun> model_run(const TilingRun &run) {
    const std::vector<Input> inputs = read_inputs(run);
    const std::optional<Grid> grid = grid_of(run, inputs);
    if (!grid || inputs.empty()) return std::nullopt;
    for (const Input &in : inputs) {
        // Stricter than read_inputs: the header of the input's own version must be complete and
        // lie before the points, since it is copied in full below.
        if (!in.has_header || in.length < kRecordFields || in.bytes.size() < in.fixed ||
            in.offset < in.fixed)
            return std::nullopt;
    }
    const Grid &g = *grid;
    ModelRun model;
    std::map<TileKey, ModelTile> tiles;
    std::map<TileKey, bool> spanned;
    std::vector<TileKey> to;
    unsigned n = 0;
    for (const Input &in : inputs) {
        ++n;
        const LAS12Header &h = in.h;
        // The span comes from the header's extent widened by the buffer, not from the records.
        // With tiles of 100 from 0, Y from 120 to 180 and a buffer of 30, the edges are at 0.9 and
        // 2.1, so rows 0 to 2 are spanned.
        const unsigned r0 = span_edge(((h.MinY - g.buffer) - g.ymin) / g.ts, g.rows);
        const unsigned r1 = span_edge(((g.buffer + h.MaxY) - g.ymin) / g.ts, g.rows);
        const unsigned c0 = span_edge(((h.MinX - g.buffer) - g.xmin) / g.ts, g.cols);
        const unsigned c1 = span_edge(((g.buffer + h.MaxX) - g.xmin) / g.ts, g.cols);
        const unsigned long span_tiles = (r1 - r0 + 1ul) * (c1 - c0 + 1ul);
        model.span_report += span_tiles == 1
                                 ? in.name + ":  1 tile\n"
                                 : format("%s: %2lu tiles\n", in.name.c_str(), span_tiles);
        // Marks the spanned tiles, so that those no record reaches can be listed at the end.
        for (unsigned r = r0; r <= r1; ++r) {
            for (unsigned c = c0; c <= c1; ++c) spanned[{r, c}] = true;
        }

        // Each input's records are placed with that input's own scale and offset.
        const Scaling s(h);
        const unsigned mask = return_mask(h.PointDataFormatID);
        const unsigned limit = in.minor == 4 ? 15 : 5;
        // Counts the records, copies included, that this input sends to each tile. The map is
        // ordered by row and then column, and that is the order of the lines in the report.
        std::map<TileKey, uint32_t> received;
        for (size_t k = 0; k < in.records; ++k) {
            const uint8_t *rec = in.bytes.data() + in.offset + k * in.length;
            if (!placement(g, s, rec, to)) return std::nullopt;
            const double v[3] = {s.x(rec), s.y(rec), s.z(rec)};
            for (const TileKey &key : to) {
                ModelTile &t = tiles[key];
                // The first input to reach the tile stays its creator; later ones add records but
                // no layout.
                if (t.creator == nullptr) t.creator = &in;
                t.records.insert(t.records.end(), rec, rec + in.length);
                ++t.count;
                const unsigned ret = rec[14] & mask;
                if (ret >= 1 && ret <= limit) ++t.by_return[ret - 1];
                for (int a = 0; a < 3; ++a) {
                    if (v[a] < t.lo[a]) t.lo[a] = v[a];
                    if (v[a] > t.hi[a]) t.hi[a] = v[a];
                }
                ++received[key];
            }
        }
        // The report gives the declared count and numbers the files from 1.
        model.distribution += format("\rProcessing %llu returns in file %s (%u / %zu)\n",
                                     static_cast<unsigned long long>(in.declared), in.name.c_str(),
                                     n, inputs.size()) +
                              "Distributed to\n";
        // Counts are right-aligned to the longest of this input: with 7 and 1250 the width is 4
        // and the 7 gets three blanks in front.
        int width = 1;
        for (const auto &[key, count] : received)
            width = std::max(width, static_cast<int>(std::to_string(count).size()));
        for (const auto &[key, count] : received)
            model.distribution +=
                format("%s ( %*u returns )\n", tile_label(run, g, key).c_str(), width, count);
        model.distribution += "\n";
    }

    // Each tile: the last input's header of its version with the tile's
    // counts, extent and the layout fields of its creator, then the rest of
    // its creator's bytes before the points, its records, and in LAS 1.4 its
    // creator's extended VLRs.
    const Input &last = inputs.back();
    for (const auto &[key, t] : tiles) {
        const Input &creator = *t.creator;
        // Most fields come from the last input, but those that describe the bytes up to the points
        // must be the creator's, because these bytes are the creator's too.
        LAS12Header h = last.h;
        memcpy(h.GeneratingSoftware, kSoftware, sizeof kSoftware);
        h.HeaderSize = creator.h.HeaderSize;
        h.OffsetToData = creator.h.OffsetToData;
        h.NumberOfVariableLengthRecords = creator.h.NumberOfVariableLengthRecords;
        const bool las14 = last.minor == 4;
        // The older versions have just these counts and always fill them; in LAS 1.4 they are 0
        // for formats from 6 on or when the count does not fit 32 bits, the rule check_final
        // applies.
        const bool legacy = !las14 || (h.PointDataFormatID < 6 && t.count <= UINT32_MAX);
        h.NumberOfPointReturns = legacy ? static_cast<uint32_t>(t.count) : 0;
        for (int k = 0; k < 5; ++k)
            h.NumberOfPointsByReturn[k] = legacy ? static_cast<uint32_t>(t.by_return[k]) : 0;
        h.MinX = t.lo[0];
        h.MaxX = t.hi[0];
        h.MinY = t.lo[1];
        h.MaxY = t.hi[1];
        h.MinZ = t.lo[2];
        h.MaxZ = t.hi[2];
        // Starts from the last input's full header, so fields beyond the 227 common bytes are kept
        // unless they are set below.
        Bytes head(last.bytes.begin(), last.bytes.begin() + static_cast<long>(last.fixed));
        memcpy(head.data(), &h, sizeof h);
        // The type of the argument decides how many bytes are written. The zeros are therefore
        // spelled as 64-bit values; a plain 0 would overwrite just four bytes.
        auto put = [&head](size_t at, auto value) {
            memcpy(head.data() + at, &value, sizeof value);
        };
        if (last.minor >= 3) put(227, uint64_t{0});  // no waveform data
        if (las14) {
            const uint64_t records_end = creator.offset + t.count * creator.length;
            // Without extended VLRs the start must be 0, as check_final demands; otherwise it is
            // the byte right after the tile's records.
            put(235, creator.evlr_count == 0 ? uint64_t{0} : records_end);
            put(243, creator.evlr_count);
            put(247, t.count);
            for (size_t k = 0; k < 15; ++k) put(255 + 8 * k, t.by_return[k]);
        }
        // The creator's bytes supply what lies between header and points; the finished header then
        // replaces the front of this copy.
        Bytes bytes(creator.bytes.begin(),
                    creator.bytes.begin() + static_cast<long>(creator.offset));
        memcpy(bytes.data(), head.data(), head.size());
        bytes.insert(bytes.end(), t.records.begin(), t.records.end());
        if (las14) bytes.insert(bytes.end(), creator.evlrs.begin(), creator.evlrs.end());
        model.tiles[tile_label(run, g, key)] = std::move(bytes);
    }
    // Tiles that a header's extent promised but that no record reached, as when all points sit in
    // one corner of the extent.
    for (const auto &[key, yes] : spanned) {
        if (!tiles.count(key)) model.emptied.push_back(tile_label(run, g, key));
    }
    return model;
}

std::vector<std::vector<std::string>> single_file_command_lines(const uint8_t *data, size_t size) {
    double ts = 10.0;
    if (size >= kHeaderBytes) {
        LAS12Header h;
        memcpy(&h, data, sizeof h);
        const double side = std::max(h.MaxX - h.MinX, h.MaxY - h.MinY);
        // Half the longer side gives about two tiles along it, but no tile is smaller than 0.1. A
        // side that is zero or not finite leaves the default of 10.
        if (std::isfinite(side) && side > 0) ts = std::max(side / 2, 0.1);
    }
    const std::string tile = format("%.3f", ts);
    // The size is read back from its printed form, so buffer and resolution derive from the number
    // the program will see. An extent of 40 by 30 gives tile 20.000, buffer 2.500 and resolution
    // 5.000.
    const double size_used = atof(tile.c_str());
    const std::string buffer = format("%.3f", size_used / 8);
    const std::string resolution = format("%.3f", size_used / 4);
    // Each line has a prefix of its own, as tile_single_file runs them all in one folder and the
    // checks find the files by prefix.
    std::vector<std::vector<std::string>> lines = {
        {"list.txt", "t_", tile},
        {"list.txt", "b_", tile, "-b", buffer},
        {"list.txt", "s_", tile, "-b", buffer, "-r", resolution, "-s"}};
    // LAS 1.3 and 1.4 are read with -x.
    if (size > 25 && data[24] == 1 && data[25] >= 3) {
        for (auto &line : lines) line.push_back("-x");
    }
    return lines;
}

namespace {

void write_all(const std::string &path, const void *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Text for findings only: arguments are not quoted, so one with a blank cannot be told from two.
std::string joined(const std::vector<std::string> &args) {
    std::string text = "Kavelin";
    for (const auto &a : args) text += " " + a;
    return text;
}

// A case of its own command line and list (see tile_single_file).
struct OwnCase {
    std::vector<std::string> args;
    std::string list;
    // Points into the caller's data, which must stay alive as long as the case is used.
    const uint8_t *las = nullptr;
    size_t las_size = 0;
};

constexpr char kOwnCaseMagic[] = "KVFZ";
constexpr size_t kMaxOwnArgs = 16;
constexpr size_t kMaxOwnArgBytes = 64;
constexpr uint64_t kMaxOwnCells = 100000;

// The data is the magic, the arguments one to a line, a zero byte, the list, another zero byte,
// and then the LAS bytes. Arguments "list.txt", "t_" and "10" on three lines thus become three
// entries. None is returned when the magic is missing, and the data is then an ordinary LAS file.
std::optional<OwnCase> own_case(const uint8_t *data, size_t size) {
    // The array's terminating zero is not part of the magic.
    const size_t magic = sizeof kOwnCaseMagic - 1;
    if (size < magic || memcmp(data, kOwnCaseMagic, magic) != 0) return std::nullopt;
    const uint8_t *end = data + size;
    const uint8_t *at = data + magic;
    auto section = [&]() {
        // If no zero byte follows, the section takes the rest, and those after it are empty.
        const uint8_t *stop = std::find(at, end, uint8_t{0});
        std::string text(reinterpret_cast<const char *>(at), static_cast<size_t>(stop - at));
        at = stop == end ? end : stop + 1;
        // Without slashes, a name in the arguments or the list cannot lead to another folder:
        // "../a" becomes ".._a".
        std::replace(text.begin(), text.end(), '/', '_');
        return text;
    };
    OwnCase c;
    const std::string args = section();
    std::string piece;
    for (const char ch : args) {
        if (ch != '\n') {
            // Characters beyond the 64th are dropped and the argument goes on to the next line
            // break. An empty line gives an empty argument, but an empty remainder after the last
            // break gives none.
            if (piece.size() < kMaxOwnArgBytes) piece.push_back(ch);
        } else if (c.args.size() < kMaxOwnArgs) {
            c.args.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty() && c.args.size() < kMaxOwnArgs) c.args.push_back(piece);
    c.list = section();
    c.las = at;
    c.las_size = static_cast<size_t>(end - at);
    return c;
}

// Whether the grid of a run is small enough to be made; a run whose inputs
// give no grid is made (it fails before it writes).
bool small_grid(const TilingRun &run) {
    // 300 by 300 tiles are 90,000 and are made; 300 by 400 are 120,000 and are not. The product is
    // taken in 64 bits.
    const std::optional<TileGrid> g = lay_grid(run);
    return !g || static_cast<uint64_t>(g->rows) * g->cols <= kMaxOwnCells;
}

// Whether bytes are of LAS 1.0 to 1.2 by their version fields.
bool las10_to_12(const uint8_t *data, size_t size) {
    return size > 25 && data[24] == 1 && data[25] <= 2;
}

// Standard output with the figure of its elapsed-time line left out.
std::string without_elapsed(const std::string &out) {
    static const std::string head = "\nElapsed time ";
    // Searches from the end, so the last such line is the one changed. "Elapsed time 0.12 seconds"
    // loses the 0.12 and keeps the words on both sides; text without the line comes back as it is.
    const size_t at = out.rfind(head);
    if (at == std::string::npos) return out;
    const size_t end = out.find(" seconds\n", at);
    return end == std::string::npos ? out : out.substr(0, at + head.size()) + out.substr(end);
}

// The entries of a folder's tree whose names begin with `prefix`.
std::map<std::string, std::string> tree_of_prefix(const std::string &dir,
                                                  const std::string &prefix) {
    std::map<std::string, std::string> entries;
    for (auto &[name, content] : tree(dir)) {
        // This leaves the input, the list and the folder of the second run out of the comparison,
        // as their names do not begin with the prefix.
        if (name.compare(0, prefix.size(), prefix) == 0) entries.emplace(name, content);
    }
    return entries;
}

}  // namespace

namespace {

// LAZ bytes: a LAS header whose point format carries a compression bit.
bool laz_bytes(const uint8_t *data, size_t size) {
    return size > 104 && memcmp(data, "LASF", 4) == 0 && (data[104] & 0xC0) != 0;
}

// LAZ bytes as in.laz, tiled with -x into LAS tiles and with -z into LAZ
// tiles: both end as a run ends, with the same status, and report the same
// records in the same tiles; then once more with a buffer and the index.
Findings tile_laz_file(const std::string &dir, const uint8_t *data, size_t size,
                       const SingleFileOptions &options) {
    write_all(dir + "/in.laz", data, size);
    write_all(dir + "/list.txt", "in.laz\n", 7);
    std::vector<std::vector<std::string>> lines = single_file_command_lines(data, size);
    const std::string tile = lines[0][2];
    const std::vector<std::vector<std::string>> runs = {
        {"list.txt", "t_", tile, "-x"},
        {"list.txt", "z_", tile, "-x", "-z"},
        {"list.txt", "s_", tile, "-b", lines[1][4], "-s", "-x", "-z"}};
    Findings findings;
    std::vector<ChildRun> ended;
    for (const auto &args : runs) {
        ended.push_back(
            run_program(options.program, args, dir, options.timeout_seconds, options.env));
        if (options.after_run) options.after_run();
        for (const std::string &f : check_ending(ended.back(), joined(args))) findings.push_back(f);
    }
    if (ended[0].timed_out || ended[1].timed_out) return findings;
    std::string las_report = without_elapsed(ended[0].out);
    for (size_t at = las_report.find("t_R"); at != std::string::npos;
         at = las_report.find("t_R", at + 1))
        las_report[at] = 'z';
    for (size_t at = las_report.find(".las ( "); at != std::string::npos;
         at = las_report.find(".las ( ", at + 1))
        las_report[at + 3] = 'z';
    if (ended[1].status != ended[0].status || without_elapsed(ended[1].out) != las_report)
        findings.push_back(joined(runs[1]) + ": prints\n" + ended[1].out + "\nwith LAS tiles:\n" +
                           ended[0].out);
    return findings;
}

}  // namespace

Findings tile_single_file(const uint8_t *data, size_t size, const SingleFileOptions &options) {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavelin-one-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string dir = pattern;
    const std::optional<OwnCase> own = own_case(data, size);
    if (!own && laz_bytes(data, size)) {
        Findings findings = tile_laz_file(dir, data, size, options);
        remove_tree(dir);
        return findings;
    }
    std::vector<std::vector<std::string>> command_lines;
    if (own) {
        write_all(dir + "/in.las", own->las, own->las_size);
        write_all(dir + "/list.txt", own->list.data(), own->list.size());
        if (small_grid(tiling_run(dir, own->args))) command_lines.push_back(own->args);
    } else {
        write_all(dir + "/in.las", data, size);
        write_all(dir + "/list.txt", "in.las\n", 7);
        command_lines = single_file_command_lines(data, size);
    }

    Findings findings;
    for (const auto &args : command_lines) {
        const std::string what = joined(args);
        const ChildRun run =
            run_program(options.program, args, dir, options.timeout_seconds, options.env);
        if (options.after_run) options.after_run();
        for (const std::string &f : check_ending(run, what)) findings.push_back(f);
        if (run.timed_out) continue;
        for (const std::string &f : check_run(tiling_run(dir, args), run.status == 0))
            findings.push_back(what + ": " + f);
        // LAS 1.0 to 1.2 bytes: -x changes nothing, neither the status nor
        // the report nor a byte of the files (the last command line again,
        // with -x, in a folder of its own).
        if (!own && las10_to_12(data, size) && &args == &command_lines.back()) {
            const std::string other = dir + "/x";
            if (mkdir(other.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed");
            write_all(other + "/in.las", data, size);
            write_all(other + "/list.txt", "in.las\n", 7);
            std::vector<std::string> with_x = args;
            with_x.push_back("-x");
            const ChildRun x =
                run_program(options.program, with_x, other, options.timeout_seconds, options.env);
            if (options.after_run) options.after_run();
            const std::string what_x = joined(with_x);
            for (const std::string &f : check_ending(x, what_x)) findings.push_back(f);
            if (x.timed_out) continue;
            if (x.status != run.status)
                findings.push_back(
                    format("%s: status %d, %d without -x", what_x.c_str(), x.status, run.status));
            if (without_elapsed(x.out) != without_elapsed(run.out))
                findings.push_back(what_x + ": prints\n" + x.out + "\nwithout -x:\n" + run.out);
            const std::string prefix = args[1];
            const std::string differences =
                tree_difference(tree_of_prefix(other, prefix), tree_of_prefix(dir, prefix));
            if (!differences.empty())
                findings.push_back(what_x + ": files other than without -x:\n" + differences);
        }
    }
    remove_tree(dir);
    return findings;
}

}  // namespace fixture
