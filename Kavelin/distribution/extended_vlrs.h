// The extended variable length records of LAS 1.4 tiles: each tile carries
// those of the input that created its file, after its point records, as it
// carries that input's variable length records before them.
#ifndef KAVELIN_EXTENDED_VLRS_H
#define KAVELIN_EXTENDED_VLRS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/base.h"
#include "plan/plan.h"

// The inputs of a list (or of a stretch of it) by their position in the
// whole list, for finding the input that created a tile (TileEntry::creator).
struct ListInputs {
    uint32_t first = 1;                  // the list position of the first input, from 1
    const SurveyInputs *list = nullptr;  // none: no input is found

    // The name of the input at a list position; null for one outside the stretch.
    const std::string *at(uint32_t position) const {
        if (list == nullptr || position < first || position - first >= list->inputs.size())
            return nullptr;
        return &list->inputs[position - first].name;
    }
};

// Writes the `count` extended VLRs of the LAS 1.4 input `input`, as its
// header finds them, into the tile file `tile` (named `tile_name`) from byte
// `at` on. Fails with a message naming the input when its header no longer
// gives `count` extended VLRs that lie in the file, or naming the tile when
// they cannot be written.
RunStatus copy_extended_vlrs(const std::string &input, uint32_t count, FILE *tile, uint64_t at,
                             const std::string &tile_name);

#endif  // KAVELIN_EXTENDED_VLRS_H
