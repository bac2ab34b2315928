// The rectangle of tiles each input reaches, reported, and limited to 99
// tiles but with -x.
#include "plan/span_check.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "plan/list_survey.h"
#include "plan/survey_frame.h"
#include "plan/tile_grid.h"

// The tile of a span edge. A header extent always lies inside the grid, which
// was laid over the extents of all headers, so an edge that rounding has put
// just outside is held at the grid's first or last tile.
static uint16_t span_edge(double units, uint16_t count) {
    uint16_t index = 0;
    if (tile_index(units, count, &index)) return index;
    return units > 0.0 ? static_cast<uint16_t>(count - 1) : 0;
}

TileSpan input_tile_span(const LAS12Header *ph, const TileGrid *grid, double ts, double buffer) {
    TileSpan span;
    span.row_min = span_edge(((ph->MinY - buffer) - grid->YMin) / ts, grid->Rows);
    span.row_max = span_edge(((buffer + ph->MaxY) - grid->YMin) / ts, grid->Rows);
    span.col_min = span_edge(((ph->MinX - buffer) - grid->XMin) / ts, grid->Cols);
    span.col_max = span_edge(((buffer + ph->MaxX) - grid->XMin) / ts, grid->Cols);
    return span;
}

// The tiles of each input's span, in list order, as far as the first input
// refused: for a header whose extent is not valid, in *failure; for a span
// beyond the limit (when `capped`), in *over.
static std::vector<unsigned long> count_span_tiles(const SurveyInputs &inputs, double ts,
                                                   const TileGrid *grid, double buffer,
                                                   const SurveyResult *survey, bool capped,
                                                   RunStatus *failure, bool *over) {
    std::vector<unsigned long> counts;
    LAS12Header header;
    for (const SurveyInput &input : inputs.inputs) {
        const std::string &name = input.name;
        FILE *in = nullptr;
        RunStatus opened = open_input_header(
            name, &header, "\nCannot open %s for checking # of tiles it requires\n", &in);
        if (opened.failed()) {
            *failure = std::move(opened);
            break;
        }
        fclose(in);
        if (header.MinX > header.MaxX || header.MinY > header.MaxY) {
            *failure = RunStatus::failure(
                "\nHeader of %s gives a minimum above its maximum (X from %.2f to %.2f, Y "
                "from %.2f to %.2f); its extent is not valid\n",
                name.c_str(), header.MinX, header.MaxX, header.MinY, header.MaxY);
            break;
        }
        if (survey != nullptr) to_survey_frame(&header, *survey);
        const TileSpan span = input_tile_span(&header, grid, ts, buffer);
        const double rows = static_cast<double>(span.row_max) - span.row_min + 1;
        const double cols = static_cast<double>(span.col_max) - span.col_min + 1;
        const auto count = static_cast<unsigned long>(rows * cols);
        if (capped && count > kMostSpanTiles) {
            *over = true;
            break;
        }
        counts.push_back(count);
    }
    return counts;
}

RunStatus check_number_tiles_per_las(const SurveyInputs &inputs, double ts, const TileGrid *grid,
                                     double buffer, const SurveyResult *survey) {
    const bool capped = survey == nullptr || !survey->extended;
    RunStatus failure;
    bool over = false;
    const std::vector<unsigned long> counts =
        count_span_tiles(inputs, ts, grid, buffer, survey, capped, &failure, &over);
    // The counts right-aligned in one column, two wide at least, as a printf
    // width gives them: wider counts push it for every input.
    int width = 2;
    for (const unsigned long count : counts)
        width = std::max(width, snprintf(nullptr, 0, "%lu", count));
    for (size_t k = 0; k < counts.size(); ++k) {
        const char *name = inputs.inputs[k].name.c_str();
        printf("%s: %*lu %s\n", name, width, counts[k], counts[k] == 1 ? "tile" : "tiles");
    }
    if (over) {
        printf("\nSpecified Tile Size (%.3f) distributes contents of file %s", ts,
               inputs.inputs[counts.size()].name.c_str());
        printf(" in more than 99 files. Make Tile Size coarser (larger)\n");
        return RunStatus::stopped();
    }
    return failure;
}
