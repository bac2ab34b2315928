// The list's next input, opened ahead of its turn (see next_input.h).
#include "distribution/next_input.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "distribution/tile_files.h"

namespace {

// What locating the records of the input with header `ph` needs, with its
// span of tiles.
LocateJob input_job(const LAS12Header *ph, const TileGrid *grid, double TileSize,
                    double Tile_Buffer, const LasLayout &layout, TileSpan *span) {
    const TileSpan s = input_tile_span(ph, grid, TileSize, Tile_Buffer);
    *span = s;
    SpanGrid tiles;
    tiles.row_min = s.row_min;
    tiles.col_min = s.col_min;
    tiles.rows = s.row_min <= s.row_max ? s.row_max - s.row_min + 1u : 0u;
    tiles.cols = s.col_min <= s.col_max ? s.col_max - s.col_min + 1u : 0u;
    return locate_job(make_locator(ph, *grid, TileSize), tiles, grid, Tile_Buffer / TileSize,
                      layout.record_length, layout.return_mask);
}

// Opens what a LAZ input (`compressed`) needs for its records, and the bytes
// its new tiles start with; a failure waits in next->status.
bool open_records(const DistributionJob &job, bool compressed, OpenedInput *next) {
    const std::string &filename = next->filename;
    RunStatus s;
    if (compressed) s = open_laz_input(filename, next->header, next->laz);
    if (!s.failed())
        s = output_region(next->in, filename, next->header.base, compressed, job.compressed,
                          next->region);
    if (!s.failed()) return true;
    fclose(next->in);
    next->in = nullptr;
    next->status = std::move(s);
    return false;
}

}  // namespace

// Opens the list's next input into *next and starts reading it; false at
// the end of the list.
bool open_next_input(InputCursor &list, const DistributionJob &job, const LasLayout &layout,
                     InputReader &reader, OpenedInput *next) {
    const SurveyResult &survey = *job.survey;
    if (!list.next(next->filename)) return false;
    next->in = nullptr;
    next->status = {};
    const std::string &filename = next->filename;
    const LAS12Header *ph = &next->header.base;
    FILE *in = nullptr;
    RunStatus opened = open_input_header(filename, &next->header, layout.header_size,
                                         "\nCannot open %s for point distribution to tiles\n", &in);
    if (opened.failed()) {
        next->status = std::move(opened);
        return true;
    }
    // A LAZ input's records are those of its LAS twin, of the format without
    // the compression bits.
    const bool compressed = is_compressed_format(ph->PointDataFormatID);
    next->header.base.PointDataFormatID = plain_format(ph->PointDataFormatID);
    if (RunStatus s = check_input_unchanged(filename, ph, survey); s.failed()) {
        fclose(in);
        next->status = std::move(s);
        return true;
    }
    // An input whose offsets lie whole scale steps from the survey's (-x):
    // its records are moved into the survey's frame as they are read, and
    // its header is read in that frame.
    const StepShift shift = survey_shift(*ph, survey);
    to_survey_frame(&next->header.base, survey);
    // The input is read once from start to end: a hint for read-ahead.
    posix_fadvise(fileno(in), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (fseeko(in, ph->OffsetToData, SEEK_SET) != 0) {
        fclose(in);
        next->status =
            RunStatus::failure("\nCannot move to the point data of %s\n", filename.c_str());
        return true;
    }
    next->in = in;
    if (!open_records(job, compressed, next)) return true;
    next->job = input_job(ph, job.grid, job.tile_size, job.buffer, layout, &next->span);
    // Its span's tiles are open at once while it is distributed (those of a
    // wide span that its records reach, up to a bound), with those its
    // records reach outside the span.
    const uint64_t span_tiles = uint64_t{next->job.span.rows} * next->job.span.cols;
    allow_open_files(std::min<uint64_t>(span_tiles, kMostOpenReachedTiles) + kMaxOpenOutsideSpan);
    const uint64_t declared = header_point_count(next->header);
    if (next->laz)
        start_laz_reading(reader, *next->laz, declared, next->job, shift);
    else
        reader.start(fileno(in), ph->OffsetToData, declared, next->job, shift);
    return true;
}

// Gives up an input opened ahead of its turn: the run ends before it.
void close_ahead(InputReader &reader, OpenedInput &next) {
    if (next.in == nullptr) return;
    reader.stop();
    fclose(next.in);
    next.in = nullptr;
}
