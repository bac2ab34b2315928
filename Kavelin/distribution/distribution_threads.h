// The distribution's threads: the helpers (work_pool.h) and the parts they
// serve, the tile writers and the input reader, wired together for one
// distribution.
#ifndef KAVELIN_DISTRIBUTION_THREADS_H
#define KAVELIN_DISTRIBUTION_THREADS_H

#include <cstddef>

#include "distribution/distribution.h"
#include "distribution/input_reader.h"
#include "distribution/tile_writers.h"
#include "distribution/work_pool.h"

// The helpers of a distribution and the parts they serve: from one helper
// on, helpers that read and gather the blocks into runs per tile, or copy
// the runs into the tiles' buffers and write them, whichever waits (the
// writers first), beside the record loop, which reads and gathers a block
// itself, or writes, rather than wait. The pipeline holds read blocks and
// full buffers for helpers half and half. The helpers end before the parts
// they serve, once the writers have nothing left in hand.
struct DistributionThreads {
    WorkPool pool;
    unsigned readers;
    TileWriters writers;
    InputReader reader;

    // `count`: the distribution's threads, itself included.
    DistributionThreads(unsigned count, size_t record_length)
        : pool(count > 1 ? count - 1 : 0),
          readers((pool.threads() + 1) / 2),
          writers(pool.threads(), pool.threads() - readers, &pool.wakeup()),
          reader(readers, record_length, &pool.wakeup()) {
        pool.serve({&writers, readers > 0 ? &reader : nullptr});
    }
    ~DistributionThreads() {
        writers.stop();
        pool.stop();
    }
    DistributionThreads(const DistributionThreads &) = delete;
    DistributionThreads &operator=(const DistributionThreads &) = delete;
};

#endif  // KAVELIN_DISTRIBUTION_THREADS_H
