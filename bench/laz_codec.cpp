// The LAZ codec alone, on one thread: the records of LAS files encoded chunk
// by chunk (50,000 records a chunk, as the codec writes them) and decoded
// back, each pass timed on its own and the records checked byte for byte.
// Prints, for each file and for all of them, the records, ns a point to
// decode and to encode, and the compressed size (chunks and chunk table).
// Usage: laz_codec_bench [--rounds N] FILE.las...
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "las/laz/laz.h"

namespace {

struct Figures {
    uint64_t points = 0;
    uint64_t bytes = 0;
    double encode_ns = 0;
    double decode_ns = 0;
};

bool read_file(const std::string &path, std::vector<uint8_t> &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of the rounds for each pass; false (with a message) on a failure.
bool measure(const std::string &path, int rounds, Figures &f) {
    std::vector<uint8_t> las;
    if (!read_file(path, las)) return fprintf(stderr, "%s: cannot read\n", path.c_str()), false;
    laz::MemorySource source(las.data(), las.size());
    laz::LasLayout layout;
    laz::LaszipRecord record;
    laz::Status s = laz::read_las_layout(source, layout);
    if (s.ok()) s = laz::make_laszip_record(layout.point_format, layout.record_length, record);
    if (!s.ok()) return fprintf(stderr, "%s: %s\n", path.c_str(), s.message().c_str()), false;
    const uint8_t *records = las.data() + layout.point_data_offset;
    const size_t length = layout.record_length;
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uint64_t> counts;
    double best_encode = 1e30, best_decode = 1e30;
    std::vector<uint8_t> decoded(layout.point_count * length);
    for (int round = 0; round < rounds; ++round) {
        chunks.clear();
        counts.clear();
        auto start = std::chrono::steady_clock::now();
        for (uint64_t first = 0; first < layout.point_count; first += record.chunk_size) {
            const uint64_t n = std::min<uint64_t>(record.chunk_size, layout.point_count - first);
            chunks.emplace_back();
            s = laz::encode_chunk(record, records + first * length, n, chunks.back());
            if (!s.ok())
                return fprintf(stderr, "%s: %s\n", path.c_str(), s.message().c_str()), false;
            counts.push_back(n);
        }
        best_encode = std::min(best_encode, seconds_since(start));
        start = std::chrono::steady_clock::now();
        uint8_t *out = decoded.data();
        for (size_t k = 0; k < chunks.size(); ++k) {
            s = laz::decode_chunk(record, chunks[k].data(), chunks[k].size(), counts[k], out);
            if (!s.ok())
                return fprintf(stderr, "%s: %s\n", path.c_str(), s.message().c_str()), false;
            out += counts[k] * length;
        }
        best_decode = std::min(best_decode, seconds_since(start));
    }
    if (std::memcmp(decoded.data(), records, decoded.size()) != 0)
        return fprintf(stderr, "%s: the records decoded differ\n", path.c_str()), false;
    std::vector<laz::ChunkEntry> entries;
    for (size_t k = 0; k < chunks.size(); ++k) {
        entries.push_back({0, chunks[k].size(), counts[k], 0});
        f.bytes += chunks[k].size();
    }
    f.bytes += 8 + laz::chunk_table_bytes(record, entries).size();
    f.points = layout.point_count;
    f.encode_ns = best_encode * 1e9;
    f.decode_ns = best_decode * 1e9;
    return true;
}

void print(const char *name, const Figures &f) {
    const double n = f.points != 0 ? static_cast<double>(f.points) : 1.0;
    printf("%-40s %12" PRIu64 " %10.1f %10.1f %14" PRIu64 "\n", name, f.points, f.decode_ns / n,
           f.encode_ns / n, f.bytes);
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        fprintf(stderr, "Usage: %s [--rounds N] FILE.las...\n", argv[0]);
        return 2;
    }
    printf("%-40s %12s %10s %10s %14s\n", "file", "points", "decode ns", "encode ns", "LAZ bytes");
    Figures all;
    for (const std::string &path : files) {
        Figures f;
        if (!measure(path, rounds, f)) return 1;
        // The file's name with its folder's: the surveys' files share names.
        const size_t slash = path.find_last_of('/');
        const size_t folder = slash == std::string::npos || slash == 0
                                  ? std::string::npos
                                  : path.find_last_of('/', slash - 1);
        print(path.substr(folder == std::string::npos ? 0 : folder + 1).c_str(), f);
        all.points += f.points;
        all.bytes += f.bytes;
        all.encode_ns += f.encode_ns;
        all.decode_ns += f.decode_ns;
    }
    if (files.size() > 1) print("all", all);
    return 0;
}
