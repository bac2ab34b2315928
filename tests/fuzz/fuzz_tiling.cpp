// libFuzzer target: the bytes of one LAS file, tiled by the built Kavelin in a
// child process three ways (without a buffer, with one, and with a buffer, a
// raster snap and the index outputs; LAS 1.3 and 1.4 bytes with -x each
// time, and checked as tiles of their version; LAS 1.0 to 1.2 bytes once more
// with -x, which must change nothing); or, for bytes that begin with "KVFZ", a
// command line, a list file and a LAS file of their own, run once (see
// tile_single_file). A finding is a crash, a hang, a sanitizer's report, a
// status other than 0 and 255, a tile whose header does not agree with its
// bytes, a run that succeeds without every input record in its tiles, -x
// changing a LAS 1.2 run, or a tile index that its own headers do not describe; LAZ bytes
// are tiled into LAS tiles and into LAZ tiles, which must report the same records. Kavelin is built
// with the sanitizers and coverage counters; its counters come back through a file and are fed to
// the fuzzer as extra counters, so the search is guided by the coverage of the tool itself.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tile_checks.h"

namespace {

constexpr size_t kCounters = 1 << 16;
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t child_counters[kCounters];

std::string program;
std::string coverage_file;
unsigned timeout_seconds = 20;
size_t run_index = 0;

// Adds the counters of the run just ended; each of the three command lines
// has its own stretch of the extra counters.
void collect_coverage() {
    std::ifstream in(coverage_file, std::ios::binary);
    const std::vector<char> counts((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    unlink(coverage_file.c_str());
    const size_t base = run_index++ * counts.size();
    for (size_t k = 0; k < counts.size(); ++k) {
        const auto n = static_cast<uint8_t>(counts[k]);
        if (n == 0) continue;
        uint8_t &c = child_counters[(base + k) % kCounters];
        c = static_cast<uint8_t>(c + n < c ? 255 : c + n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *exe = getenv("KAVELIN_FUZZ_EXE");
    program = exe != nullptr && *exe != '\0' ? exe : KAVELIN_EXE;
    if (const char *t = getenv("KAVELIN_FUZZ_TIMEOUT"))
        timeout_seconds = atoi(t) > 0 ? atoi(t) : 20;
    const char *base = getenv("TMPDIR");
    coverage_file = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                    "/kavelin-fuzz-coverage-" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fixture::SingleFileOptions options;
    options.program = program;
    options.timeout_seconds = timeout_seconds;
    options.env = {"KAVELIN_COVERAGE_OUT=" + coverage_file,
                   "ASAN_OPTIONS=detect_leaks=1:exitcode=86",
                   "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87"};
    options.after_run = collect_coverage;
    run_index = 0;
    const fixture::Findings findings = fixture::tile_single_file(data, size, options);
    if (findings.empty()) return 0;
    fprintf(stderr, "\n==== Kavelin finding (%zu) ====\n", findings.size());
    for (const std::string &f : findings) fprintf(stderr, "%s\n", f.c_str());
    fflush(stderr);
    abort();
}
