// The list's next input, opened ahead of its turn: once the record loop
// has taken the last block of an input, the next one is opened, its header
// checked against the survey and its reading started while the writers end
// the input before; its failures wait for its turn to be reported.
#ifndef KAVELIN_NEXT_INPUT_H
#define KAVELIN_NEXT_INPUT_H

#include <cstdio>
#include <string>

#include "base/base.h"
#include "distribution/distribution.h"
#include "distribution/input_reader.h"
#include "distribution/laz_input.h"
#include "distribution/record_location.h"
#include "las/las.h"
#include "plan/plan.h"

// An input of the list opened for its turn, its header checked against the
// survey: opened (and its reading started) while the input before it ends,
// with any failure kept for its turn to report.
struct OpenedInput {
    std::string filename;
    FILE *in = nullptr;
    LAS14Header header{};  // as many bytes as the inputs' layout gives
    TileSpan span{};
    LocateJob job{};
    RunStatus status;
    std::unique_ptr<LazInput> laz;      // a LAZ input's chunks; null for a LAS input
    std::vector<unsigned char> region;  // what its new tiles start with (laz_input.h)
};

// Opens the list's next input into *next and starts reading it; false at
// the end of the list.
bool open_next_input(InputCursor &list, const DistributionJob &job, const LasLayout &layout,
                     InputReader &reader, OpenedInput *next);

// Gives up an input opened ahead of its turn: the run ends before it.
void close_ahead(InputReader &reader, OpenedInput &next);

#endif  // KAVELIN_NEXT_INPUT_H
