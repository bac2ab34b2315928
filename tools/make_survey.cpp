// make_survey: writes a synthetic airborne LiDAR survey as a set of LAS files.
//
// The survey is a near-square arrangement of adjacent square blocks, one LAS
// file per block, each block enlarged by an overlap on every side. Each block
// is flown as north-south strips; every pulse gives 1 to 5 returns over a
// smooth terrain with patches of forest. Every file carries a record naming a
// projected coordinate reference system (a GeoKeyDirectory up to LAS 1.2, the
// system's WKT from PROJ in LAS 1.4), and a header whose counts and extents
// are taken from the records written (in LAS 1.4 the 64-bit counts, and the
// legacy ones by their rule). The output depends only on the options (not on
// the machine's thread count or the date), so a seed always gives the same
// bytes.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <proj.h>

#include "Vostrel_LiDAR.h"
#include "las/laz/laz.h"

// Headers, records and keys are copied into the output with memcpy and no byte swapping, while LAS
// is a little-endian format, so a big-endian build has to stop here.
static_assert(std::endian::native == std::endian::little,
              "the LAS records are written in the machine's byte order");

namespace {

constexpr const char *kProgram = "make_survey";
// Used both by to_stored and for the scale factors in the header; the two must agree, or readers
// would get wrong coordinates.
constexpr double kScale = 0.01;          // stored units per metre: centimetres
// write_block rounds this down to whole records: with 30-byte records the 4194304 bytes become
// 139810 records, or 4194300 bytes.
constexpr size_t kBlockBytes = 4 << 20;  // size of one write

// ---- Options ----------------------------------------------------------------

struct Options {
    std::string out_dir;
    unsigned files = 1;
    uint32_t points_per_file = 100000;
    int version_minor = 2;
    int format = 1;
    double block = 500.0;
    double overlap = 20.0;
    double spacing = 0.0;  // from one block's south-west corner to the next; 0: the block side
    uint64_t seed = 1;
    double origin_x = 500000.0;
    double origin_y = 4000000.0;
    std::string list_name = "list.txt";
    uint16_t epsg = 32633;
    unsigned jobs = 0;  // 0: one per hardware thread
    bool verbose = false;
    bool diagonal = false;  // blocks along the diagonal instead of a near-square
    bool shuffled = false;  // records shuffled within each file instead of in flight order
    bool laz = false;       // the files compressed, as LAZ (named .laz)
};

void print_usage(FILE *to) {
    fprintf(to,
            "Usage: %s --out DIR [options]\n"
            "\n"
            "Writes a synthetic LiDAR survey: N LAS files over adjacent square blocks laid\n"
            "out in a near-square arrangement (row by row from the south-west), and a list\n"
            "file naming them, one name per line, relative to DIR.\n"
            "\n"
            "Options:\n"
            "  --out DIR               folder to write into (created if missing; required)\n"
            "  --files N               number of files, 1 to 65535 (default 1)\n"
            "  --points-per-file P     points in each file, 1 to 4294967295 (default 100000)\n"
            "  --version V             LAS version: 1.0, 1.1, 1.2 or 1.4 (default 1.2)\n"
            "  --format F              point data format 0 to 3, or 6 to 8; 2 and 3 need\n"
            "                          version 1.2 or later, 6 to 8 version 1.4 (default 1)\n"
            "  --block METRES          side of one block (default 500)\n"
            "  --overlap METRES        enlargement of each block on every side (default 20)\n"
            "  --seed S                seed, 0 to 2^64-1; same seed, same bytes (default 1)\n"
            "  --origin X Y            south-west corner of the first block\n"
            "                          (default 500000 4000000)\n"
            "  --list NAME             name of the list file inside DIR (default list.txt)\n"
            "  --epsg CODE             projected CRS code in the GeoKeyDirectory, or whose\n"
            "                          WKT LAS 1.4 carries (default 32633)\n"
            "  --jobs N                files written at once (default: hardware threads)\n"
            "  --spacing METRES        from one block's south-west corner to the next\n"
            "                          (default: the block side, so blocks are adjacent)\n"
            "  --diagonal              lay the blocks along the diagonal, each one spacing\n"
            "                          east and north of the last (a corridor survey)\n"
            "  --order strips|shuffled the records' order within each file: as flown, strip\n"
            "                          after strip, or shuffled from the seed (each file is\n"
            "                          then held in memory while it is written; default strips)\n"
            "  --laz                   write each file compressed, as LAZ (named .laz),\n"
            "                          in chunks of 50000 points\n"
            "  --verbose               one line per file written\n"
            "  --help                  this text\n"
            "\n"
            "Example:\n"
            "  %s --out sample --files 6 --points-per-file 20000 --version 1.2 --format 1 \\\n"
            "      --block 500 --overlap 20 --seed 42 --list sample_list.txt\n",
            kProgram, kProgram);
}

// Ends the program with status 2, while failures during the run give 1. Being noreturn, it lets
// callers go on as if the bad value could not occur.
[[noreturn]] void usage_error(const std::string &message) {
    fprintf(stderr, "%s: %s\n\n", kProgram, message.c_str());
    print_usage(stderr);
    exit(2);
}

// A whole decimal number; anything left over is an error.
uint64_t parse_unsigned(const std::string &option, const char *text, uint64_t lo, uint64_t hi) {
    // strtoull sets errno only on failure, so an old value must be cleared first.
    errno = 0;
    char *end = nullptr;
    // strtoull alone would accept leading blanks and signs, and would turn "-1" into 2^64-1;
    // allowing digits only rules these out, along with empty text and trailing letters.
    const bool digits_only = *text != '\0' && strspn(text, "0123456789") == strlen(text);
    const unsigned long long v = strtoull(text, &end, 10);
    // The ERANGE test matters for the seed: a number that is too large comes back as 2^64-1, which
    // lies within the seed's limits.
    if (!digits_only || errno == ERANGE || v < lo || v > hi) {
        usage_error(option + " needs a whole number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not '" + text + "'");
    }
    return v;
}

double parse_double(const std::string &option, const char *text) {
    errno = 0;
    char *end = nullptr;
    const double v = strtod(text, &end);
    // Empty text needs its own test, because there the end pointer also stands on the zero byte.
    // strtod reads "inf" and "nan" as numbers, so isfinite has to refuse them.
    if (*text == '\0' || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        usage_error(option + " needs a finite number, not '" + text + "'");
    return v;
}

Options parse_options(int argc, char **argv) {
    Options o;
    bool have_out = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](int k = 1) -> const char * {
            if (i + k >= argc) usage_error(arg + " needs a value");
            return argv[i + k];
        };
        if (arg == "--help" || arg == "-h") {
            print_usage(stdout);
            exit(0);
        } else if (arg == "--out") {
            o.out_dir = value();
            if (o.out_dir.empty()) usage_error("--out needs a folder name");
            have_out = true;
            ++i;
        } else if (arg == "--files") {
            o.files = static_cast<unsigned>(parse_unsigned(arg, value(), 1, 65535));
            ++i;
        } else if (arg == "--points-per-file") {
            o.points_per_file = static_cast<uint32_t>(parse_unsigned(arg, value(), 1, UINT32_MAX));
            ++i;
        } else if (arg == "--version") {
            const std::string v = value();
            if (v == "1.0")
                o.version_minor = 0;
            else if (v == "1.1")
                o.version_minor = 1;
            else if (v == "1.2")
                o.version_minor = 2;
            else if (v == "1.4")
                o.version_minor = 4;
            else
                usage_error("--version must be 1.0, 1.1, 1.2 or 1.4, not '" + v + "'");
            ++i;
        } else if (arg == "--format") {
            o.format = static_cast<int>(parse_unsigned(arg, value(), 0, 8));
            if (o.format == 4 || o.format == 5)
                usage_error("--format must be 0 to 3 or 6 to 8: formats 4 and 5 carry waveforms");
            ++i;
        } else if (arg == "--block") {
            o.block = parse_double(arg, value());
            ++i;
        } else if (arg == "--overlap") {
            o.overlap = parse_double(arg, value());
            ++i;
        } else if (arg == "--seed") {
            o.seed = parse_unsigned(arg, value(), 0, UINT64_MAX);
            ++i;
        } else if (arg == "--origin") {
            o.origin_x = parse_double(arg, value(1));
            o.origin_y = parse_double(arg, value(2));
            i += 2;
        } else if (arg == "--list") {
            o.list_name = value();
            if (o.list_name.empty() || o.list_name.find('/') != std::string::npos)
                usage_error("--list needs a plain file name (it is written inside --out)");
            ++i;
        } else if (arg == "--epsg") {
            o.epsg = static_cast<uint16_t>(parse_unsigned(arg, value(), 1, 65535));
            ++i;
        } else if (arg == "--jobs") {
            o.jobs = static_cast<unsigned>(parse_unsigned(arg, value(), 1, 256));
            ++i;
        } else if (arg == "--spacing") {
            o.spacing = parse_double(arg, value());
            ++i;
        } else if (arg == "--diagonal") {
            o.diagonal = true;
        } else if (arg == "--order") {
            const std::string v = value();
            if (v == "strips")
                o.shuffled = false;
            else if (v == "shuffled")
                o.shuffled = true;
            else
                usage_error("--order must be strips or shuffled, not '" + v + "'");
            ++i;
        } else if (arg == "--laz") {
            o.laz = true;
        } else if (arg == "--verbose" || arg == "-v") {
            o.verbose = true;
        } else {
            usage_error("unknown argument '" + arg + "'");
        }
    }
    if (!have_out) usage_error("--out DIR is required");
    if (o.format >= 2 && o.format <= 3 && o.version_minor < 2) {
        usage_error("point format " + std::to_string(o.format) + " needs LAS version 1.2; LAS 1." +
                    std::to_string(o.version_minor) + " defines formats 0 and 1 only");
    }
    if (o.format >= 6 && o.version_minor < 4) {
        usage_error("point format " + std::to_string(o.format) + " needs LAS version 1.4; LAS 1." +
                    std::to_string(o.version_minor) + " defines formats 0 to " +
                    (o.version_minor < 2 ? "1" : "3") + " only");
    }
    if (!(o.block >= 1.0)) usage_error("--block must be at least 1 metre");
    if (!(o.overlap >= 0.0)) usage_error("--overlap must not be negative");
    if (o.spacing == 0.0) o.spacing = o.block;
    if (!(o.spacing >= o.block)) usage_error("--spacing must be at least the block side");
    return o;
}

// ---- Random numbers -----------------------------------------------------------

// splitmix64: small, fast and the same on every platform.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        // The state is a plain counter that wraps modulo 2^64, and the lines below scramble a copy
        // of it. Any seed works, 0 included.
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() {
        // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
        // largest result is 1 - 2^-53, so 1 itself is not reached.
        return static_cast<double>(next() >> 11) * 0x1.0p-53;
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * uniform();
    }
    // Roughly normal, mean 0 and standard deviation 1 (sum of four uniforms).
    double gauss() {
        // Four uniforms have mean 2 and variance 4/12, so subtracting 2 and multiplying by the
        // square root of 3 gives variance 1. Results stay within about 3.46 of zero.
        return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772;
    }
};

// Derives a separate seed from the survey seed a and a tag b, so that terrain, GUID, blocks and
// shuffles draw from their own streams. For a fixed a, different tags give different seeds, since
// multiplying by an odd number modulo 2^64 and the steps of next() can all be undone.
uint64_t mix(uint64_t a, uint64_t b) {
    Rng r(a ^ (b * 0xD1B54A32D192ED03ULL));
    return r.next();
}

// ---- Terrain ------------------------------------------------------------------

// Ground and canopy heights as smooth sums of plane waves whose directions and
// phases come from the seed. Coordinates are metres from the survey origin, so
// blocks agree where they overlap.
class Terrain {
  public:
    // The order of the draws is part of the output: adding, removing or swapping a wave changes
    // the heights made from a given seed.
    explicit Terrain(uint64_t seed) {
        Rng r(mix(seed, 0x7E77A1));
        // Each pair is a wavelength in metres and an amplitude. The ground amplitudes add up to
        // 62.2 m, so with base_ between 180 and 320 the ground stays between about 118 and 382 m.
        static const double ground_waves[kGround][2] = {
            {3200.0, 38.0}, {1300.0, 16.0}, {520.0, 6.0}, {170.0, 1.8}, {55.0, 0.4}};
        static const double canopy_waves[kCanopy][2] = {{900.0, 1.0}, {310.0, 0.6}, {95.0, 0.3}};
        for (int k = 0; k < kGround; ++k) ground_[k] = make_wave(r, ground_waves[k]);
        for (int k = 0; k < kCanopy; ++k) canopy_[k] = make_wave(r, canopy_waves[k]);
        base_ = r.uniform(180.0, 320.0);
    }

    double ground(double x, double y) const {
        double z = base_;
        for (const Wave &w : ground_) z += w.amp * sine(w.kx * x + w.ky * y + w.phase);
        return z;
    }

    // Height of the forest above the ground; 0 in open land.
    double canopy(double x, double y) const {
        double f = 0.0;
        for (const Wave &w : canopy_) f += w.amp * sine(w.kx * x + w.ky * y + w.phase);
        // The threshold leaves open land between the patches, and the height rises from 0 at their
        // edges. A sum of 0.85 gives 14 m; from about 1.49 upwards the 32 m cap holds.
        return f > 0.35 ? std::min(32.0, (f - 0.35) * 28.0) : 0.0;
    }

  private:
    // kx and ky are the components of the wave number in radians per metre, so kx * x + ky * y +
    // phase is directly the angle for sine().
    struct Wave {
        double kx, ky, phase, amp;
    };

    // Sine from a table with linear interpolation: the error, below 3e-7 of
    // the amplitude, is far under the centimetre of the stored heights, and
    // the table is several times faster than the library's sine.
    static constexpr int kSineSteps = 4096;
    struct SineTable {
        // One entry more than there are steps, so that v[k + 1] exists for the last step, k =
        // 4095.
        std::array<double, kSineSteps + 1> v;
        SineTable() {
            for (int k = 0; k <= kSineSteps; ++k)
                v[k] = std::sin(2.0 * std::numbers::pi * k / kSineSteps);
        }
    };
    static double sine(double radians) {
        // Built on the first call. That call may come from several worker threads at once, and C++
        // guarantees a single initialisation of a local static.
        static const SineTable table;
        const double steps = radians * (kSineSteps / (2.0 * std::numbers::pi));
        // floor rather than truncation keeps frac in [0, 1) for negative angles: -0.25 steps
        // become whole -1 and frac 0.75, which interpolates between entries 4095 and 4096.
        const double whole = std::floor(steps);
        const double frac = steps - whole;
        // The mask acts as a modulo, for negative numbers too (-1 gives 4095), but only while
        // kSineSteps is a power of two.
        const auto k = static_cast<size_t>(static_cast<int64_t>(whole) & (kSineSteps - 1));
        return table.v[k] + (table.v[k + 1] - table.v[k]) * frac;
    }
    static constexpr int kGround = 5;
    static constexpr int kCanopy = 3;

    static Wave make_wave(Rng &r, const double (&shape)[2]) {
        const double angle = r.uniform(0.0, 2.0 * std::numbers::pi);
        const double k = 2.0 * std::numbers::pi / shape[0];
        // Braces evaluate their items from left to right, so a wave takes two draws, first the
        // angle and then the phase.
        return {k * std::cos(angle), k * std::sin(angle), r.uniform(0.0, 2.0 * std::numbers::pi),
                shape[1]};
    }

    Wave ground_[kGround];
    Wave canopy_[kCanopy];
    double base_ = 0.0;
};

// ---- Survey layout -------------------------------------------------------------

struct Layout {
    unsigned cols = 1;
    unsigned rows = 1;
    double x_offset = 0.0;  // the header offsets, the same in every file
    double y_offset = 0.0;
    double z_offset = 0.0;
};

// Places the blocks and picks the header offsets. It also ends the program if the coordinates
// would not fit, so it has to run before anything is written.
Layout make_layout(const Options &o) {
    Layout l;
    if (o.diagonal) {
        // Block k lies k blocks east and k blocks north of the first.
        l.cols = o.files;
        l.rows = o.files;
    } else {
        // Six files give ceil(2.45) = 3 columns. The loop below takes a column away if the square
        // root was rounded up past a whole number.
        l.cols = static_cast<unsigned>(std::ceil(std::sqrt(static_cast<double>(o.files))));
        while (l.cols > 1 && (l.cols - 1) * (l.cols - 1) >= o.files) --l.cols;
        // Division rounded up, so the last row may be only partly filled: 7 files in 3 columns
        // need 3 rows, the last with one block.
        l.rows = (o.files + l.cols - 1) / l.cols;
    }
    // Whole metres taken from the origin keep the stored integers small; an origin of 500000.25
    // leaves 0.25 m to be stored.
    l.x_offset = std::floor(o.origin_x);
    l.y_offset = std::floor(o.origin_y);
    // Stored integers must hold every coordinate of the survey.
    const double reach_x = o.origin_x - l.x_offset + (l.cols - 1) * o.spacing + o.block + o.overlap;
    const double reach_y = o.origin_y - l.y_offset + (l.rows - 1) * o.spacing + o.block + o.overlap;
    // About 21474836 m, one stored unit below the 32-bit maximum, which leaves room for rounding
    // in to_stored.
    const double limit = (static_cast<double>(INT32_MAX) - 1.0) * kScale;
    // The overlap is tested by itself because it also reaches west and south of the first block,
    // where stored coordinates become negative.
    if (reach_x > limit || reach_y > limit || o.overlap > limit) {
        usage_error("the survey is too large for centimetre coordinates: at most " +
                    std::to_string(static_cast<long long>(limit)) + " metres across");
    }
    return l;
}

// ---- Records ------------------------------------------------------------------

// Fields of one generated point, before it is packed into a record.
struct PointFields {
    // In units of kScale, counted from the header offsets.
    int32_t X, Y, Z;
    uint16_t intensity;
    // Laid out as in formats 0 to 5: return number in bits 0-2, number of returns in 3-5, scan
    // direction in 6, edge of line in 7. pack14 rearranges it for the newer formats.
    uint8_t bitfield;
    uint8_t classification;
    // Whole degrees; pack14 converts them to the finer unit.
    int8_t scan_angle;
    uint16_t source_id;
    double gps_time;
    uint16_t red, green, blue;
};

#pragma pack(push, 1)
// The point records of LAS 1.4 formats 6 (30 bytes), 7 (with colour, 36) and
// 8 (with colour and near infrared, 38).
struct Las14fm6 {
    int32_t X, Y, Z;
    uint16_t Intensity;
    uint8_t Returns;  // return number bits 0-3, number of returns 4-7
    uint8_t Flags;    // classification flags 0-3, scanner channel 4-5, scan direction 6, edge 7
    uint8_t Classification;
    uint8_t UserData;
    int16_t ScanAngle;  // in 0.006 degrees
    uint16_t PointSourceID;
    double GPSTime;
};
// With packing set to 1, the derived fields follow the base record without padding, which gives
// the byte order the format asks for.
struct Las14fm7 : Las14fm6 {
    uint16_t Red, Green, Blue;
};
struct Las14fm8 : Las14fm7 {
    uint16_t NIR;
};
// The public header of LAS 1.4 (375 bytes).
struct Las14Header {
    // Comes first, so the leading 227 bytes of this struct are a complete header for LAS 1.0 to
    // 1.2; write_block fills one object for all versions and writes only as many bytes as the
    // version has.
    LAS12Header base;
    uint64_t StartOfWaveformDataPacketRecord;
    uint64_t StartOfFirstExtendedVariableLengthRecord;
    uint32_t NumberOfExtendedVariableLengthRecords;
    uint64_t NumberOfPointRecords;
    // The generator makes at most five returns per pulse, so the last ten entries stay 0.
    uint64_t NumberOfPointsByReturn[15];
};
#pragma pack(pop)
static_assert(sizeof(Las14fm6) == 30 && sizeof(Las14fm7) == 36 && sizeof(Las14fm8) == 38,
              "LAS 1.4 point formats 6 to 8");
static_assert(sizeof(Las14Header) == 375, "the LAS 1.4 header is 375 bytes");

template <typename Record>
void pack14(const PointFields &p, unsigned char *out) {
    Record r;
    // Clears UserData and, in the wider formats, whatever is not assigned below, so no stray
    // memory reaches the file.
    memset(&r, 0, sizeof r);
    r.X = p.X;
    r.Y = p.Y;
    r.Z = p.Z;
    r.Intensity = p.intensity;
    // Formats 0 to 5 hold the return number in bits 0-2 and the number of
    // returns in 3-5, with the scan direction and edge flags above them.
    const unsigned ret = p.bitfield & 7u;
    const unsigned of = (p.bitfield >> 3) & 7u;
    // Return 2 of 3 arrives as 2 | 3 << 3 = 26 and leaves as 2 | 3 << 4 = 50.
    r.Returns = static_cast<uint8_t>(ret | of << 4);
    // Scan direction and edge are bits 6 and 7 in both layouts, so they are copied where they
    // stand; classification flags and scanner channel stay 0.
    r.Flags = static_cast<uint8_t>(p.bitfield & 0xC0u);
    r.Classification = p.classification;
    // 15 degrees become 2500 units of 0.006 degrees; the product is taken as int, so 1000 times
    // the angle does not overflow.
    r.ScanAngle = static_cast<int16_t>(p.scan_angle * 1000 / 6);
    r.PointSourceID = p.source_id;
    r.GPSTime = p.gps_time;
    // Inside a template, a requires expression on a missing member is simply false, so one body
    // serves records with and without colour.
    if constexpr (requires { r.Red; }) {
        r.Red = p.red;
        r.Green = p.green;
        r.Blue = p.blue;
    }
    // Near infrared is derived from the colours, without a random draw of its own. The sum is at
    // most 32767 + 16383 = 49150 and fits 16 bits.
    if constexpr (requires { r.NIR; }) r.NIR = static_cast<uint16_t>(p.green / 2 + p.red / 4);
    // Copied bytewise because records lie back to back in the buffer and out need not be aligned.
    memcpy(out, &r, sizeof r);
}

template <typename Record>
void pack(const PointFields &p, unsigned char *out) {
    Record r;
    memset(&r, 0, sizeof r);
    r.X = p.X;
    r.Y = p.Y;
    r.Z = p.Z;
    r.Intensity = p.intensity;
    r.bitfield = static_cast<int8_t>(p.bitfield);
    r.Classification = p.classification;
    // Keeps the bit pattern of the signed angle: -15 is stored as 241.
    r.ScanAngleRank = static_cast<uint8_t>(p.scan_angle);
    r.UserData = 0;
    r.PointSourceID = p.source_id;
    if constexpr (requires { r.GPSTime; }) r.GPSTime = p.gps_time;
    if constexpr (requires { r.Red; }) {
        r.Red = p.red;
        r.Green = p.green;
        r.Blue = p.blue;
    }
    memcpy(out, &r, sizeof r);
}

using PackFn = void (*)(const PointFields &, unsigned char *);

// write_block calls this once per file, so the choice of format is not repeated for each point.
// The default branch serves format 8, as parse_options lets no other number get that far.
PackFn packer(int format) {
    switch (format) {
        case 0:
            return pack<LAS12fm0>;
        case 1:
            return pack<LAS12fm1>;
        case 2:
            return pack<LAS12fm2>;
        case 3:
            return pack<LAS12fm3>;
        case 6:
            return pack14<Las14fm6>;
        case 7:
            return pack14<Las14fm7>;
        default:
            return pack14<Las14fm8>;
    }
}

uint16_t record_length(int format) {
    // Indexed by the format number; the zeros fill the places of formats 4 and 5, which
    // parse_options refuses.
    static const uint16_t lengths[9] = {
        sizeof(LAS12fm0), sizeof(LAS12fm1), sizeof(LAS12fm2), sizeof(LAS12fm3), 0, 0,
        sizeof(Las14fm6), sizeof(Las14fm7), sizeof(Las14fm8)};
    return lengths[format];
}

// The size of the public header of LAS 1.minor.
uint16_t header_size(int minor) {
    return minor <= 2 ? sizeof(LAS12Header) : sizeof(Las14Header);
}

// The WKT of a projected system from PROJ's database, with its zero byte.
std::vector<unsigned char> system_wkt(uint16_t epsg) {
    PJ_CONTEXT *ctx = proj_context_create();
    // Silences PROJ's own messages, so that a failed lookup gives just the one line printed below.
    proj_log_level(ctx, PJ_LOG_NONE);
    PJ *pj = proj_create_from_database(ctx, "EPSG", std::to_string(epsg).c_str(), PJ_CATEGORY_CRS,
                                       0, nullptr);
    const char *text = pj != nullptr ? proj_as_wkt(ctx, pj, PJ_WKT1_GDAL, nullptr) : nullptr;
    std::vector<unsigned char> wkt;
    // The text belongs to pj and must be copied before proj_destroy. The zero byte is copied too,
    // so wkt is empty only when PROJ gave no text.
    if (text != nullptr) wkt.assign(text, text + strlen(text) + 1);
    if (pj != nullptr) proj_destroy(pj);
    proj_context_destroy(ctx);
    // The code may be unknown to the database or have no form in this WKT dialect. run() calls
    // this before it starts any thread, so leaving with exit is possible here.
    if (wkt.empty()) {
        fprintf(stderr, "%s: PROJ gives no WKT for EPSG:%u\n", kProgram,
                static_cast<unsigned>(epsg));
        exit(1);
    }
    return wkt;
}

// Bytes from the header's end to OffsetToData: the GeoKeyDirectory record
// (the system's WKT record in LAS 1.4) and, in LAS 1.0, the point data start
// signature.
std::vector<unsigned char> records_before_points(const Options &o) {
    if (o.version_minor == 4) {
        const std::vector<unsigned char> wkt = system_wkt(o.epsg);
        LASVLRHeader h;
        memset(&h, 0, sizeof h);
        // Copies the 15 letters without a zero byte; the memset before has already filled the rest
        // of the field.
        memcpy(h.UserID, "LASF_Projection", 15);
        // LAS 1.4 reserves this record number for the coordinate system's WKT.
        h.RecordID = 2112;
        h.RecordLengthAfterHeader = static_cast<uint16_t>(wkt.size());
        memcpy(h.Description, "OGC COORDINATE SYSTEM WKT", 25);
        std::vector<unsigned char> out(sizeof h + wkt.size());
        memcpy(out.data(), &h, sizeof h);
        memcpy(out.data() + sizeof h, wkt.data(), wkt.size());
        return out;
    }
    // After the first four numbers, each row is a key, a 0 meaning that the value stands in the
    // row itself, a count of 1 and the value. The 5 in the first row must equal the number of rows
    // after it, and keys have to be in ascending order.
    const uint16_t keys[] = {
        1,    1, 0, 5,       // directory version 1, revision 1.0, five keys
        1024, 0, 1, 1,       // GTModelTypeGeoKey: projected
        1025, 0, 1, 1,       // GTRasterTypeGeoKey: pixel is area
        3072, 0, 1, o.epsg,  // ProjectedCSTypeGeoKey
        3076, 0, 1, 9001,    // ProjLinearUnitsGeoKey: metre
        4099, 0, 1, 9001,    // VerticalUnitsGeoKey: metre
    };
    LASVLRHeader h;
    memset(&h, 0, sizeof h);
    h.Reserved = o.version_minor == 0 ? 0xAABB : 0;  // LAS 1.0 calls it the record signature
    memcpy(h.UserID, "LASF_Projection", 15);
    // The number that LAS and GeoTIFF give to the GeoKeyDirectory.
    h.RecordID = 34735;
    h.RecordLengthAfterHeader = sizeof keys;
    memcpy(h.Description, "GeoKeyDirectoryTag", 18);

    std::vector<unsigned char> out(sizeof h + sizeof keys);
    memcpy(out.data(), &h, sizeof h);
    memcpy(out.data() + sizeof h, keys, sizeof keys);
    // The signature is not part of the record's length, but it counts towards OffsetToData,
    // because write_block adds the size of this whole vector to the header size.
    if (o.version_minor == 0) {
        out.push_back(0xDD);  // 0xCCDD, little-endian
        out.push_back(0xCC);
    }
    return out;
}

// ---- One file ------------------------------------------------------------------

struct FileResult {
    std::string name;
    // Calculated from the counts, not measured on disk.
    uint64_t bytes = 0;
    std::string error;  // empty when written
};

std::string file_name(unsigned index, unsigned files, bool laz) {
    const int width = std::max(4, static_cast<int>(std::to_string(files).size()));
    char buf[32];
    snprintf(buf, sizeof buf, "block_%0*u.%s", width, index + 1, laz ? "laz" : "las");
    return buf;
}

// Replaces the LAS file `las` with its compressed copy `laz` (the codec's
// writer), of *bytes bytes; the error, or empty.
std::string compress_file(const std::string &las, const std::string &laz, uint64_t *bytes_out) {
    std::vector<unsigned char> bytes;
    std::vector<uint8_t> packed;
    FILE *in = fopen(las.c_str(), "rb");
    if (in == nullptr) return "cannot read " + las + ": " + strerror(errno);
    unsigned char chunk[1 << 16];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, in)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(in);
    const laz::Status s = laz::compress_las(bytes.data(), bytes.size(), packed);
    if (!s.ok()) return "cannot compress " + las + ": " + s.message();
    FILE *out = fopen(laz.c_str(), "wb");
    if (out == nullptr) return "cannot create " + laz + ": " + strerror(errno);
    const bool written = fwrite(packed.data(), 1, packed.size(), out) == packed.size();
    if (fclose(out) != 0 || !written) return "cannot write " + laz + ": " + strerror(errno);
    remove(las.c_str());
    *bytes_out = packed.size();
    return "";
}

// Owns one output file and remembers its first error. Once something has failed, later writes do
// nothing, so callers can write on and look at error() once, after close().
class FileWriter {
  public:
    explicit FileWriter(const std::string &path) : path_(path), fp_(fopen(path.c_str(), "wb")) {
        if (fp_ == nullptr) fail("cannot create");
    }
    ~FileWriter() {
        if (fp_ != nullptr) fclose(fp_);
    }
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    bool ok() const {
        return error_.empty();
    }
    const std::string &error() const {
        return error_;
    }
    void write(const void *data, size_t size) {
        // The ok() test also covers a file that could not be opened, where fp_ is null.
        if (ok() && fwrite(data, 1, size, fp_) != size) fail("cannot write");
    }
    // Leaves the file position behind the patched bytes, so use it after all sequential writes.
    void write_at(long offset, const void *data, size_t size) {
        if (!ok()) return;
        if (fseek(fp_, offset, SEEK_SET) != 0) return fail("cannot seek in");
        write(data, size);
    }
    void close() {
        if (fp_ == nullptr) return;
        // Buffered data may reach the disk only here, so a full disk can show up as a failed
        // close. Call this before reading error(); the destructor closes too, but drops the
        // result.
        const bool closed = fclose(fp_) == 0;
        fp_ = nullptr;
        // An earlier error is kept, since it is closer to the cause.
        if (!closed && ok()) fail("cannot close");
    }

  private:
    void fail(const char *what) {
        // Reads errno, so it must be called directly after the failing call.
        error_ = std::string(what) + " " + path_ + ": " + strerror(errno);
    }
    std::string path_;
    FILE *fp_;
    std::string error_;
};

struct Extent {
    // Starts inverted, so that the first point sets both limits. Without any point min would stay
    // above max, which cannot happen here because a file has at least one point.
    int32_t min[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t max[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    void add(const PointFields &p) {
        const int32_t v[3] = {p.X, p.Y, p.Z};
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], v[k]);
            max[k] = std::max(max[k], v[k]);
        }
    }
};

// Nearest stored integer, halves away from zero (as llround, without the call).
int32_t to_stored(double metres_from_offset) {
    const double units = metres_from_offset / kScale;
    // The cast cuts off the fraction, so half a unit is added away from zero first: 1.237 m gives
    // 123.7, then 124.2, then 124, and -1.237 m gives -124. The limits checked in make_layout keep
    // x and y inside 32 bits.
    return static_cast<int32_t>(units + (units >= 0.0 ? 0.5 : -0.5));
}

uint16_t to_u16(double v) {
    // Noise can push an intensity below zero, and converting a negative double to an unsigned type
    // is undefined, so the clamp has to come before the cast.
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

// Fills one header with everything but the counts and extents.
LAS12Header base_header(const Options &o, const Layout &l, unsigned index, uint32_t before_points) {
    LAS12Header h;
    memset(&h, 0, sizeof h);
    memcpy(h.LASF, "LASF", 4);
    // In LAS 1.0 bytes 4-7 are reserved; in 1.1 bytes 6-7. Global encoding 0:
    // GPS time is time of week; in LAS 1.4 bit 4 says the system is WKT.
    if (o.version_minor >= 1) h.FileSourceID = static_cast<uint16_t>(index + 1);
    if (o.version_minor == 4) h.GlobalEncoding = 1u << 4;
    // Depends on the seed and not on the index, so all files of a survey carry the same GUID.
    Rng guid(mix(o.seed, 0x6001D));
    h.GUIDData1 = static_cast<uint32_t>(guid.next());
    h.GUIDData2 = static_cast<uint16_t>(guid.next());
    h.GUIDData3 = static_cast<uint16_t>(guid.next());
    const uint64_t g4 = guid.next();
    memcpy(h.GUIDData4, &g4, sizeof h.GUIDData4);
    h.VersionMajor = 1;
    h.VersionMinor = static_cast<uint8_t>(o.version_minor);
    // strncpy fills the rest of the field with zero bytes.
    strncpy(h.SystemIdentifier, "SYNTHETIC SURVEY", sizeof h.SystemIdentifier);
    strncpy(h.GeneratingSoftware, "Kavelin make_survey", sizeof h.GeneratingSoftware);
    h.FileCreationDay = 183;  // fixed, so that a seed always gives the same bytes
    h.FileCreationYear = 2012;
    h.HeaderSize = header_size(o.version_minor);
    // Covers the header, the record and, in LAS 1.0, the two signature bytes; the points begin
    // right there.
    h.OffsetToData = before_points;
    h.NumberOfVariableLengthRecords = 1;
    h.PointDataFormatID = static_cast<uint8_t>(o.format);
    h.PointDataRecordLength = record_length(o.format);
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = kScale;
    h.XOffset = l.x_offset;
    h.YOffset = l.y_offset;
    h.ZOffset = l.z_offset;
    return h;
}

// Shuffles `count` records of `length` bytes in place (Fisher-Yates), from
// the seed alone.
void shuffle_records(unsigned char *records, uint32_t count, size_t length, uint64_t seed) {
    Rng rng(seed);
    // Must hold a whole record; the largest made here has 38 bytes.
    unsigned char held[64];
    // The first k records are still open: one of them is picked and goes to place k - 1, which is
    // then final. Lists of zero or one record skip the loop.
    for (uint64_t k = count; k > 1; --k) {
        const uint64_t j = rng.next() % k;
        unsigned char *a = records + (k - 1) * length;
        unsigned char *b = records + j * length;
        memcpy(held, a, length);
        memcpy(a, b, length);
        memcpy(b, held, length);
    }
}

FileResult write_block(const Options &o, const Layout &l, const Terrain &terrain,
                       const std::vector<unsigned char> &vlr, unsigned index) {
    FileResult result;
    result.name = file_name(index, o.files, o.laz);
    // A LAZ file is written as LAS first, then compressed.
    const std::string path =
        (std::filesystem::path(o.out_dir) / file_name(index, o.files, false)).string() +
        (o.laz ? ".part" : "");

    const unsigned col = o.diagonal ? index : index % l.cols;
    const unsigned row = o.diagonal ? index : index / l.cols;
    // The enlarged block, in metres from the header offsets.
    const double east0 = o.origin_x - l.x_offset;
    const double north0 = o.origin_y - l.y_offset;
    const double x0 = east0 + col * o.spacing - o.overlap;
    const double y0 = north0 + row * o.spacing - o.overlap;
    const double width = o.block + 2.0 * o.overlap;
    const int32_t xi0 = to_stored(x0), xi1 = to_stored(x0 + width);
    const int32_t yi0 = to_stored(y0), yi1 = to_stored(y0 + width);

    const uint16_t head = header_size(o.version_minor);
    const uint32_t header_bytes = static_cast<uint32_t>(head + vlr.size());
    Las14Header full;
    memset(&full, 0, sizeof full);
    LAS12Header &h = full.base;
    h = base_header(o, l, index, header_bytes);
    const uint16_t length = h.PointDataRecordLength;
    const PackFn pack_record = packer(o.format);
    const bool has_time = o.format == 1 || o.format >= 3;
    const bool has_colour = o.format == 2 || o.format == 3 || o.format >= 7;

    FileWriter out(path);
    out.write(&full, head);  // rewritten with the counts and extents at the end
    out.write(vlr.data(), vlr.size());

    // Shuffled records are written once the whole file is made.
    std::vector<unsigned char> block(o.shuffled ? static_cast<size_t>(o.points_per_file) * length
                                                : (kBlockBytes / length) * length);
    size_t used = 0;
    Extent extent;
    uint32_t by_return[5] = {0, 0, 0, 0, 0};
    Rng rng(mix(o.seed, 0xB10C0000ULL + index));

    // North-south strips about 150 m wide, flown alternately north and south.
    const unsigned strips = std::max(1u, static_cast<unsigned>(std::ceil(width / 150.0)));
    const double strip_width = width / strips;
    const double file_time = 1000.0 + std::fmod(index * 600.0, 500000.0);
    uint32_t written = 0;
    for (unsigned s = 0; s < strips && out.ok(); ++s) {
        const uint32_t end =
            static_cast<uint32_t>(static_cast<uint64_t>(o.points_per_file) * (s + 1) / strips);
        const uint32_t in_strip = end - written;
        uint32_t done = 0;
        const double centre = x0 + (s + 0.5) * strip_width;
        const bool northward = s % 2 == 0;
        const double strip_time = file_time + s * 40.0;
        const uint16_t source = static_cast<uint16_t>((index * strips + s) % 65535 + 1);
        uint64_t pulse = 0;
        while (done < in_strip) {
            // One pulse: along-track position from the share of the strip done.
            const double along = (done + rng.uniform()) / in_strip;
            const double t = rng.uniform(-1.0, 1.0);  // across track, -1 west to 1 east
            const double px = std::clamp(centre + t * 0.5 * strip_width, x0, x0 + width);
            const double py = y0 + width * (northward ? along : 1.0 - along);
            const double wx = px - east0, wy = py - north0;  // from the survey origin
            const double ground = terrain.ground(wx, wy) + 0.03 * rng.gauss();
            const double canopy = terrain.canopy(wx, wy);

            unsigned returns = 1;
            if (canopy > 1.0) {
                const double u = rng.uniform();
                returns = u < 0.25 ? 1 : u < 0.5 ? 2 : u < 0.75 ? 3 : u < 0.92 ? 4 : 5;
            } else if (rng.uniform() < 0.06) {
                returns = 2;  // a bush, a wire, a roof edge
            }
            returns = std::min(returns, in_strip - done);

            const double angle = 15.0 * t;
            const bool edge = std::fabs(t) > 0.995;
            const bool scan_dir = (pulse / 97) % 2 == 0;
            const double time = strip_time + along * 36.0;
            const double top =
                canopy > 1.0 ? canopy * rng.uniform(0.85, 1.0) : rng.uniform(0.5, 3.0);
            const bool lone_hit_canopy = canopy > 1.0 && rng.uniform() < 0.35;
            for (unsigned r = 1; r <= returns; ++r) {
                // Heights fall from the top of the vegetation to the ground.
                double above;
                if (returns == 1)
                    above = lone_hit_canopy ? top : 0.0;
                else
                    above = r == returns
                                ? 0.0
                                : top * (1.0 - (r - 1.0) / (returns - 1.0)) * rng.uniform(0.9, 1.0);
                PointFields p;
                const double shift = above * 0.27 * t;  // tilted beam: higher hits lie outward
                p.X = std::clamp(to_stored(px - shift), xi0, xi1);
                p.Y = std::clamp(to_stored(py), yi0, yi1);
                p.Z = to_stored(ground + above - l.z_offset);
                if (above < 0.3)
                    p.classification = rng.uniform() < 0.97 ? 2 : 1;  // ground, a few unsorted
                else
                    p.classification = above < 2.0 ? 3 : above < 5.0 ? 4 : 5;  // vegetation
                const double base_intensity = p.classification == 2 ? 820.0 : 430.0;
                p.intensity = to_u16((base_intensity + 160.0 * rng.gauss()) / r);
                p.bitfield = static_cast<uint8_t>(r | (returns << 3) | (scan_dir ? 0x40 : 0) |
                                                  (edge ? 0x80 : 0));
                p.scan_angle = static_cast<int8_t>(std::lround(angle));
                p.source_id = source;
                p.gps_time = has_time ? time : 0.0;
                if (has_colour) {
                    const double shade = 1.0 + 0.08 * rng.gauss();
                    if (p.classification == 2 || p.classification == 1) {
                        const double rise = std::clamp((ground - 150.0) / 250.0, 0.0, 1.0);
                        p.red = to_u16((120.0 + 60.0 * rise) * shade * 256.0);
                        p.green = to_u16((105.0 + 40.0 * rise) * shade * 256.0);
                        p.blue = to_u16((75.0 + 50.0 * rise) * shade * 256.0);
                    } else {
                        p.red = to_u16((45.0 + 2.0 * above) * shade * 256.0);
                        p.green = to_u16((95.0 + 3.0 * above) * shade * 256.0);
                        p.blue = to_u16((40.0 + 1.0 * above) * shade * 256.0);
                    }
                } else {
                    p.red = p.green = p.blue = 0;
                }
                extent.add(p);
                ++by_return[r - 1];
                pack_record(p, block.data() + used);
                used += length;
                if (used == block.size() && !o.shuffled) {
                    out.write(block.data(), used);
                    used = 0;
                }
            }
            done += returns;
            ++pulse;
        }
        written = end;
    }
    if (o.shuffled)
        shuffle_records(block.data(), o.points_per_file, length,
                        mix(o.seed, 0x5B0FF1E00000ULL + index));
    out.write(block.data(), used);

    h.NumberOfPointReturns = o.points_per_file;
    for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = by_return[k];
    if (o.version_minor == 4) {
        // The 64-bit counts; the legacy ones stay for formats 0 to 5 (the
        // count fits 32 bits) and are 0 for formats 6 to 10.
        full.NumberOfPointRecords = o.points_per_file;
        for (int k = 0; k < 5; ++k) full.NumberOfPointsByReturn[k] = by_return[k];
        if (o.format >= 6) {
            h.NumberOfPointReturns = 0;
            for (int k = 0; k < 5; ++k) h.NumberOfPointsByReturn[k] = 0;
        }
    }
    // The extents are the real coordinates of the stored integers.
    h.MinX = extent.min[0] * h.XScaleFactor + h.XOffset;
    h.MaxX = extent.max[0] * h.XScaleFactor + h.XOffset;
    h.MinY = extent.min[1] * h.YScaleFactor + h.YOffset;
    h.MaxY = extent.max[1] * h.YScaleFactor + h.YOffset;
    h.MinZ = extent.min[2] * h.ZScaleFactor + h.ZOffset;
    h.MaxZ = extent.max[2] * h.ZScaleFactor + h.ZOffset;
    out.write_at(0, &full, head);
    out.close();

    result.bytes = header_bytes + static_cast<uint64_t>(o.points_per_file) * length;
    result.error = out.error();
    if (o.laz && result.error.empty())
        result.error = compress_file(
            path, (std::filesystem::path(o.out_dir) / result.name).string(), &result.bytes);
    return result;
}

int run(const Options &o) {
    const Layout layout = make_layout(o);
    std::error_code ec;
    std::filesystem::create_directories(o.out_dir, ec);
    if (ec) {
        fprintf(stderr, "%s: cannot create folder %s: %s\n", kProgram, o.out_dir.c_str(),
                ec.message().c_str());
        return 1;
    }

    const Terrain terrain(o.seed);
    const std::vector<unsigned char> vlr = records_before_points(o);
    std::vector<FileResult> results(o.files);
    std::atomic<unsigned> next{0};
    std::atomic<bool> failed{false};
    std::mutex print_lock;

    const auto start = std::chrono::steady_clock::now();
    auto worker = [&] {
        while (!failed) {
            const unsigned i = next++;
            if (i >= o.files) break;
            results[i] = write_block(o, layout, terrain, vlr, i);
            if (!results[i].error.empty()) failed = true;
            if (o.verbose) {
                std::lock_guard<std::mutex> guard(print_lock);
                printf("%s  %" PRIu32 " points\n", results[i].name.c_str(), o.points_per_file);
            }
        }
    };
    unsigned jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::min(jobs, o.files);
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < jobs; ++k) threads.emplace_back(worker);
    worker();
    for (std::thread &t : threads) t.join();

    for (const FileResult &r : results) {
        if (!r.error.empty()) {
            fprintf(stderr, "%s: %s\n", kProgram, r.error.c_str());
            return 1;
        }
    }

    const std::string list_path = (std::filesystem::path(o.out_dir) / o.list_name).string();
    FILE *list = fopen(list_path.c_str(), "w");
    if (list == nullptr) {
        fprintf(stderr, "%s: cannot create %s: %s\n", kProgram, list_path.c_str(), strerror(errno));
        return 1;
    }
    bool list_ok = true;
    for (const FileResult &r : results)
        list_ok = fprintf(list, "%s\n", r.name.c_str()) > 0 && list_ok;
    if (fclose(list) != 0 || !list_ok) {
        fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, list_path.c_str(), strerror(errno));
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    uint64_t bytes = 0;
    for (const FileResult &r : results) bytes += r.bytes;
    const uint64_t points = static_cast<uint64_t>(o.points_per_file) * o.files;
    const double mb = bytes / 1e6;
    printf("Wrote %u %s 1.%d format %d files (%u x %u blocks of %g m%s, overlap %g m) in %s\n",
           o.files, o.laz ? "LAZ" : "LAS", o.version_minor, o.format, layout.cols, layout.rows,
           o.block, o.diagonal ? " along the diagonal" : "", o.overlap, o.out_dir.c_str());
    printf("%" PRIu64 " points, %.1f MB in %.3f s: %.1f MB/s (%u threads)\n", points, mb, seconds,
           seconds > 0.0 ? mb / seconds : 0.0, jobs);
    printf("List: %s\n", list_path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // With no arguments at all the usage text goes to stderr with status 2, whereas --help prints
    // it to stdout with status 0.
    if (argc == 1) usage_error("no arguments");
    return run(parse_options(argc, argv));
}
