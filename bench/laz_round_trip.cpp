// The codec's own limit for the tiler's LAZ runs: every input file decoded
// and re-encoded to a file of its own, all files at once on as many threads
// ("the parallel round trip"), or one of its halves, every LAZ input decoded
// to a LAS file, or every LAS input encoded to a LAZ file (chunks of
// 50,000). Prints the wall-clock seconds of the whole.
//
// Usage: laz_round_trip decode|encode|both OUT_FOLDER FILE...
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "las/laz/laz.h"

namespace {

bool read_whole(const std::string &path, std::vector<uint8_t> &bytes) {
    FILE *in = fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    uint8_t chunk[1 << 16];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, in)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return fclose(in) == 0;
}

bool write_whole(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && written;
}

// One file through the mode's steps; the error, or empty.
std::string one_file(const std::string &mode, const std::string &in, const std::string &out) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> las;
    std::vector<uint8_t> laz;
    if (!read_whole(in, bytes)) return "cannot read " + in;
    laz::Status s;
    if (mode == "encode") {
        s = laz::compress_las(bytes.data(), bytes.size(), laz);
    } else {
        const laz::MemorySource source(bytes.data(), bytes.size());
        s = laz::decompress_las(source, las);
        if (s.ok() && mode == "both") s = laz::compress_las(las.data(), las.size(), laz);
    }
    if (!s.ok()) return in + ": " + s.message();
    if (!write_whole(out, mode == "decode" ? las : laz)) return "cannot write " + out;
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "Usage: %s decode|encode|both OUT_FOLDER FILE...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string folder = argv[2];
    if (mode != "decode" && mode != "encode" && mode != "both") {
        fprintf(stderr, "%s: the mode is decode, encode or both, not %s\n", argv[0], argv[1]);
        return 2;
    }
    std::vector<std::string> errors(static_cast<size_t>(argc - 3));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int k = 3; k < argc; ++k) {
        const std::string in = argv[k];
        const std::string base = in.substr(in.rfind('/') + 1);
        const std::string out =
            folder + "/" + base.substr(0, base.size() - 4) + (mode == "decode" ? ".las" : ".laz");
        threads.emplace_back([&, k, in, out] { errors[k - 3] = one_file(mode, in, out); });
    }
    for (std::thread &t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const std::string &e : errors) {
        if (!e.empty()) {
            fprintf(stderr, "%s\n", e.c_str());
            return 1;
        }
    }
    printf("%.3f\n", seconds);
    return 0;
}
