// Linked into Kavelin in the fuzz build only. The compiler gives every
// instrumented module of the process a block of 8-bit edge counters and
// announces it here; at exit the counters of all modules are written, one
// block after another, to the file that KAVELIN_COVERAGE_OUT names, so that
// the fuzz target which started this process can feed them to the fuzzer.
// Without the variable nothing is written.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct CounterBlock {
    uint8_t *begin;
    uint8_t *end;
};

constexpr int kMaxBlocks = 16;
CounterBlock blocks[kMaxBlocks];
int block_count = 0;

void export_counters() {
    const char *path = getenv("KAVELIN_COVERAGE_OUT");
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (int k = 0; k < block_count; ++k) {
        const uint8_t *at = blocks[k].begin;
        while (at < blocks[k].end) {
            const ssize_t put = write(fd, at, static_cast<size_t>(blocks[k].end - at));
            if (put <= 0) break;
            at += put;
        }
    }
    close(fd);
}

}  // namespace

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t *begin, uint8_t *end) {
    if (block_count == 0) atexit(export_counters);
    if (block_count < kMaxBlocks && begin < end) blocks[block_count++] = CounterBlock{begin, end};
}
