// The extended variable length records of LAS 1.4 tiles: each tile carries
// those of the input that created its file, after its point records, as it
// carries that input's variable length records before them.
#ifndef KAVELIN_EXTENDED_VLRS_H
#define KAVELIN_EXTENDED_VLRS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/run_status.h"

// The inputs of a list (or of a stretch of it) by their position in the
// whole list, for finding the input that created a tile (TileStruct::creator).
struct ListInputs {
    uint32_t first = 1;  // the list position of names[0], from 1
    std::vector<std::string> names;

    // The input at a list position; null for one outside the stretch.
    const std::string *at(uint32_t position) const {
        if (position < first || position - first >= names.size()) return nullptr;
        return &names[position - first];
    }
};
// The names from the list's start to its end, the first at position `first`;
// the list is rewound before and after.
ListInputs read_list_inputs(FILE *list, uint32_t first = 1);

// Writes the `count` extended VLRs of the LAS 1.4 input `input`, as its
// header finds them, into the tile file `tile` (named `tile_name`) from byte
// `at` on. Fails with a message naming the input when its header no longer
// gives `count` extended VLRs that lie in the file, or naming the tile when
// they cannot be written.
RunStatus copy_extended_vlrs(const std::string &input, uint32_t count, FILE *tile, uint64_t at,
                             const std::string &tile_name);

#endif  // KAVELIN_EXTENDED_VLRS_H
