// The run loop of the distribution: every point record into its tile and,
// within the buffer, into the neighbouring tiles, input after input, in
// input order, on the thread that calls distribute_points. Each input's pass
// (input_pass.h) is announced here, its next input opened ahead
// (next_input.h), and the tiles it reached join the run's.
//
// Each open tile collects its records in a pending buffer of its own that is
// handed to the tile's writer when full and when the input is done, so the
// files written are byte for byte those of one write per record. While a tile
// is open its statistics are kept beside its buffer, updated record by
// record, and accounted in the run's statistics of the tiles (the
// TileInfoMap of the result) by update_tileInfo before the report and when
// the tile closes.
//
// Threads (the job's count, see distribution_threads and
// distribution_threads.h): this record loop,
// and helper threads (work_pool.h) that read the next blocks of the input
// and gather each into runs per span tile with the runs' statistics
// (input_reader.h, record_gather.h), or copy the runs into the tiles'
// buffers, append full buffers to the tile files, cut new tile files after
// their header and close them (tile_writers.h), whichever waits. For a gathered
// block the loop merges each run's statistics into its tile's and places
// the run in the tile's buffer, with the writes that appending its records
// one by one would make, at the same places; anything unusual (a record or a
// buffer copy off the span, a run that would pass its tile's limit) goes
// record by record, as with one thread. With one thread the loop reads,
// locates and writes itself; with two, a helper writes and the loop does
// the rest. Whatever the count, the loop alone prints, opens, creates and
// deletes files, and stops the run: before it prints or touches a file
// itself it settles the writers (waits for the work handed over), so that a
// failure found by a writer is reported where the single-threaded run
// reports it. Once it has taken the last block of an input it opens the
// next one and has it read while the writers end the input before; the
// next input's failures and messages wait for its turn.
//
// Each block of each input comes to distribute_block (record_loop.h), in
// input order: the one place where the loop sees the whole survey go by.
//
// A failure met inside the record loop, however deep, is thrown as a
// PassFailure (pass_state.h), which distribute_points catches and gives as
// its result's status: the per-record code carries no status checks.
#include "distribution/distribution.h"

#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "distribution/distribution_threads.h"
#include "distribution/input_pass.h"
#include "distribution/next_input.h"
#include "distribution/pass_state.h"
#include "distribution/tile_statistics.h"
#include "las/las.h"
#include "plan/plan.h"

namespace {

// What a distribution keeps from one input to the next.
struct DistributionRun {
    const TileGrid *grid = nullptr;
    LasLayout layout;
    const TileNames *files = nullptr;  // the tile files written
    const TileNames *shown = nullptr;  // the names the report gives them
    uint32_t filecount = 0;            // inputs in the whole list
    Overview *overview = nullptr;
    const laz::LaszipRecord *compressed = nullptr;  // of LAZ tiles, or null
    TileInfoMap *tiles = nullptr;                   // the statistics of the run's tiles
    uint32_t position = 0;         // of the input in hand in the whole list, from 1
    uint64_t blocks_numbered = 0;  // blocks whose writes were numbered (next_order_base)
    std::set<uint32_t> reached;    // tile_key of every tile reached
};

// Announces the input in hand, `input` (its header in `header`), and gives
// its pass.
InputPass start_pass(DistributionRun &run, DistributionThreads &threads, const OpenedInput &input,
                     const LAS14Header &header) {
    ++run.position;
    const uint64_t declared = header_point_count(header);
    printf("\rProcessing %" PRIu64 " returns in file %s (%" PRIu32 " / %" PRIu32 ")\n", declared,
           input.filename.c_str(), run.position, run.filecount);
    progress_input(declared);

    InputPass pass;
    pass.filename = &input.filename;
    pass.in = input.in;
    pass.ph = &header.base;
    pass.declared = declared;
    pass.position = run.position;
    pass.grid = run.grid;
    pass.files = run.files;
    pass.shown = run.shown;
    pass.record_length = run.layout.record_length;
    pass.tile_limit = run.layout.tile_limit;
    pass.span = input.span;
    pass.job = input.job;
    pass.writers = &threads.writers;
    pass.reader = &threads.reader;
    pass.overview = run.overview;
    pass.region = &input.region;
    pass.compressed = run.compressed;
    pass.tiles = run.tiles;
    pass.blocks_numbered = &run.blocks_numbered;
    return pass;
}

// After an input's pass: the tiles it reached join the run's, the
// overview's records may go out after the input's closed tiles, and the
// input is closed.
RunStatus end_input(DistributionRun &run, const InputPass &pass) {
    for (const auto &[key, records] : pass.input_records) run.reached.insert(key);
    if (run.overview != nullptr) {
        RunStatus s =
            run.overview->end_input(fileno(pass.in), *pass.ph, *pass.filename, *pass.region);
        if (s.failed()) return s;
    }
    fclose(pass.in);
    return {};
}

// Every tile the run reached, in tile_key order, with the records of its file.
void list_reached(const DistributionRun &run, std::vector<ReachedTile> &tiles) {
    tiles.clear();
    tiles.reserve(run.reached.size());
    for (const uint32_t key : run.reached) {
        const TileEntry *held = find_tile(*run.tiles, key_row(key), key_col(key));
        tiles.push_back({key, held == nullptr ? TileCount{0} : held->stats.records});
    }
}

// The loop over the job's inputs, into `result`.
RunStatus distribute_inputs(const DistributionJob &job, DistributionResult &result) {
    const SurveyResult &survey = *job.survey;
    const ListStretch *stretch = job.stretch;
    DistributionRun run;
    run.grid = job.grid;
    run.layout = inputs_layout(survey);
    run.files = job.files;
    run.shown = stretch != nullptr ? &stretch->shown : job.files;
    run.filecount = stretch != nullptr ? stretch->filecount : survey.filecount;
    run.overview = job.overview;
    run.compressed = job.compressed;
    run.tiles = &result.tiles;
    run.position = stretch != nullptr ? stretch->first - 1 : 0;
    DistributionThreads threads(job.threads, run.layout.record_length);
    threads.writers.compress_with(job.compressed);
    InputReader &reader = threads.reader;

    progress_begin(survey.total_points);
    // Each input is opened, and its reading started, once the blocks of
    // the one before have all been taken; its turn comes when that one has
    // been reported and closed.
    OpenedInput current;
    OpenedInput next;
    InputCursor list(*job.inputs);
    bool more = open_next_input(list, job, run.layout, reader, &current);
    while (more) {
        if (current.status.failed()) return std::move(current.status);
        result.last = current.header;
        InputPass pass = start_pass(run, threads, current, result.last);
        try {
            distribute_input(pass);
            more = open_next_input(list, job, run.layout, reader, &next);
            report_input(pass);
            close_input_tiles(pass);
        } catch (PassFailure &failure) {
            // The writers and the reader have stopped; the input and the
            // tile files still open are left as a failed run leaves them.
            close_ahead(reader, next);
            return std::move(failure.status);
        }
        if (RunStatus s = end_input(run, pass); s.failed()) return s;
        current = std::move(next);
        next = OpenedInput{};
    }
    list_reached(run, result.reached);
    return {};
}

}  // namespace

DistributionResult distribute_points(const DistributionJob &job) {
    DistributionResult result;
    if (job.held != nullptr) result.tiles = *job.held;
    result.status = distribute_inputs(job, result);
    return result;
}
