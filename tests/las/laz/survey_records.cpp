#include "survey_records.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "las/laz/laz.h"

namespace laz_test {
namespace {

// Uniform integers from the engine's raw output, the same on every platform.
class Dice {
  public:
    explicit Dice(uint64_t seed) : engine_(seed) {}
    uint64_t below(uint64_t n) {
        return engine_() % n;
    }
    bool one_in(uint64_t n) {
        return below(n) == 0;
    }
    int64_t between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1)));
    }

  private:
    std::mt19937_64 engine_;
};

// The state of a flight: strips flown north and south, pulse after pulse.
struct Flight {
    int32_t x = 100000, y = 200000;
    double time[2] = {3.0e8, 3.0e8 + 5000.0};  // two flight lines, interleaved
    int line = 0;
    uint16_t source[2] = {11, 12};
    int direction = 1;
    unsigned channel = 0;  // the scanner channel of formats 6 to 8
};

void set_returns(fixture::Point &p, uint8_t format, unsigned r, unsigned n, unsigned dir,
                 unsigned edge) {
    if (format >= 6)
        p.bitfield = static_cast<uint8_t>(r | n << 4);
    else
        p.bitfield = static_cast<uint8_t>(r | n << 3 | dir << 6 | edge << 7);
}

// The colour of a return: grey now and then, 16-bit values.
void set_colour(fixture::Point &p, Dice &d, const fixture::Point &last) {
    if (d.one_in(4)) {
        p.Red = last.Red;
        p.Green = last.Green;
        p.Blue = last.Blue;
    } else if (d.one_in(3)) {
        p.Red = p.Green = p.Blue = static_cast<uint16_t>(d.below(65536));
    } else {
        p.Red = static_cast<uint16_t>(last.Red + d.between(-300, 300));
        p.Green = static_cast<uint16_t>(p.Red + d.between(-2000, 2000));
        p.Blue =
            static_cast<uint16_t>(d.below(8) == 0 ? d.below(65536) : p.Green + d.between(-90, 90));
    }
    p.NIR = static_cast<uint16_t>(d.one_in(3) ? last.NIR : last.NIR + d.between(-700, 700));
}

// One pulse's returns, appended.
void add_pulse(std::vector<fixture::Point> &out, uint8_t format, size_t count, Dice &d, Flight &f) {
    const unsigned max_returns = format >= 6 && d.one_in(50) ? 15 : 5;
    const unsigned n = 1 + static_cast<unsigned>(d.below(d.one_in(3) ? max_returns : 2));
    if (d.one_in(400)) f.line ^= 1;  // the other flight line's pulses
    f.time[f.line] += d.one_in(200) ? d.between(1, 9) * 1e-3 : 1.7e-5;
    if (d.one_in(3000)) f.time[f.line] += 86400.0 * 40;  // far apart: a full time
    f.y += f.direction * static_cast<int32_t>(d.between(20, 60));
    if (d.one_in(800)) f.direction = -f.direction;
    f.x += static_cast<int32_t>(d.between(-40, 40));
    const int32_t ground = 25000 + static_cast<int32_t>(d.between(-300, 300));
    if (d.one_in(300)) f.channel = static_cast<unsigned>(d.below(4));
    for (unsigned r = 1; r <= n && out.size() < count; ++r) {
        const fixture::Point last = out.empty() ? fixture::Point{} : out.back();
        if (!out.empty() && d.one_in(150)) {  // a record repeated
            out.push_back(last);
            continue;
        }
        fixture::Point p;
        p.X = f.x + static_cast<int32_t>(d.between(-5, 5)) * static_cast<int32_t>(r);
        p.Y = f.y + static_cast<int32_t>(d.between(-5, 5));
        p.Z = ground + static_cast<int32_t>((n - r) * d.between(100, 900));
        if (d.one_in(2000)) p.X = d.one_in(2) ? INT32_MAX : INT32_MIN;  // a large jump
        if (d.one_in(2000)) p.Z = static_cast<int32_t>(d.between(-2000000000, 2000000000));
        p.Intensity = static_cast<uint16_t>(d.one_in(5) ? last.Intensity
                                                        : d.below(d.one_in(9) ? 65536 : 4000));
        set_returns(p, format, d.one_in(300) ? static_cast<unsigned>(d.below(8)) : r, n,
                    f.direction > 0, d.one_in(100));
        p.Classification =
            static_cast<uint8_t>(r == n ? (d.one_in(10) ? 6 : 2) : (d.one_in(7) ? d.below(32) : 5));
        if (d.one_in(500)) p.Classification = static_cast<uint8_t>(d.below(256));
        p.ScanAngleRank = static_cast<uint8_t>(static_cast<int8_t>((f.x / 7) % 31 - 15));
        p.ScanAngle = static_cast<int16_t>((f.x % 5000) * 3 - 7500);
        p.UserData = static_cast<uint8_t>(d.one_in(20) ? d.below(256) : last.UserData);
        p.PointSourceID = d.one_in(1000) ? static_cast<uint16_t>(d.below(65536)) : f.source[f.line];
        p.GPSTime = f.time[f.line];
        p.Flags = static_cast<uint8_t>((d.one_in(30) ? d.below(16) : 0) | f.channel << 4 |
                                       (f.direction > 0) << 6 | d.one_in(100) << 7);
        set_colour(p, d, last);
        out.push_back(p);
    }
}

}  // namespace

std::vector<fixture::Point> survey_points(uint8_t format, size_t count, uint64_t seed) {
    Dice d(seed);
    Flight f;
    std::vector<fixture::Point> out;
    out.reserve(count);
    while (out.size() < count) add_pulse(out, format, count, d, f);
    return out;
}

fixture::LasFile survey_file(uint8_t format, size_t count, uint16_t extra_bytes, uint64_t seed,
                             int minor) {
    fixture::LasFile f;
    f.version_minor = static_cast<uint8_t>(minor >= 0 ? minor : (format >= 6 ? 4 : 2));
    f.format = format;
    f.extra_bytes = extra_bytes;
    f.points = survey_points(format, count, seed);
    return f;
}

Bytes records_of(const Bytes &las) {
    laz::MemorySource source(las.data(), las.size());
    laz::LasLayout layout;
    const laz::Status s = laz::read_las_layout(source, layout);
    if (!s.ok()) throw std::runtime_error(s.message());
    const size_t begin = static_cast<size_t>(layout.point_data_offset);
    return Bytes(las.begin() + begin,
                 las.begin() + begin + layout.point_count * layout.record_length);
}

std::string fixtures_folder() {
    const std::string folder = KAVELIN_LAZ_FIXTURES;
    return std::filesystem::is_directory(folder) ? folder : std::string();
}

std::string scratch_folder(const std::string &name) {
    const std::filesystem::path p = std::filesystem::path(KAVELIN_LAZ_SCRATCH) / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

}  // namespace laz_test
