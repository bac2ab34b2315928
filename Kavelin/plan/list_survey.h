// The survey of the list of inputs: each input checked, their headers
// merged into one, and what the rest of the run needs of them.
#ifndef KAVELIN_LIST_SURVEY_H
#define KAVELIN_LIST_SURVEY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Vostrel_LiDAR.h"
#include "base/base.h"
#include "las/las.h"
#include "plan/input_list.h"

// What the survey hands to the rest of the run.
struct SurveyResult {
    uint16_t filecount;
    int16_t LASType;          // the inputs' type code; 0 for LAS 1.3 and 1.4 (see layout)
    uint64_t total_points;    // the merged point count, kept beyond 32 bits
    double scale_offset[6];   // X, Y, Z scale factors and X, Y, Z offsets shared by all inputs
    LasLayout layout{};       // of LAS 1.3 and 1.4 inputs; LASType gives that of the others
    bool laz_inputs = false;  // some inputs are LAZ files
};
// The layout of the survey's inputs: that of LAS 1.3 and 1.4 inputs, or the
// one their type code gives.
LasLayout inputs_layout(const SurveyResult &survey);
// Reads each input's header from its file again and refuses the first whose
// scale factors or offsets differ from those of the inputs before it.
RunStatus check_scale_and_offset_consistency(const SurveyInputs &inputs);
// Reads each input's header from its file again and merges them into
// *header: the extents of all, the point count summed (in *total_points too),
// the rest of the last input's header.
RunStatus check_output_header(const SurveyInputs &inputs, LAS12Header *header,
                              uint64_t *total_points);
// Checks the inputs of the list, one after the other, merges their headers
// into *merged and gives what the rest of the run needs in *survey; the
// identity of each input that passes its checks is kept in `inputs`. With
// `extended_versions` (-x) LAS 1.3 and 1.4 inputs are taken too, and LAZ
// inputs (named .laz, in any case) of every version beside LAS ones. A file
// that the list names a second time (by any path or link) is refused when
// its later entry has passed its own checks.
RunStatus survey_list(SurveyInputs &inputs, const char *ASCIIfile, LAS12Header *merged,
                      SurveyResult *survey, bool extended_versions = false);
// Refuses an input when an input's header, read again after the survey, no longer
// describes a file the survey accepted: another type code, scale or offset,
// or an extent that is not finite or whose minimum exceeds its maximum.
RunStatus check_input_unchanged(const std::string &name, const LAS12Header *header,
                                const SurveyResult &survey);
// Opens an input for binary reading into *in and reads its 227-byte header;
// fails with `message` (one %s for the name) when it cannot be opened.
RunStatus open_input_header(const std::string &name, LAS12Header *header, const char *message,
                            FILE **in);
// The same for a header of `bytes` bytes (227, 235 or 375, the inputs'
// layout's); the fields beyond them are 0.
RunStatus open_input_header(const std::string &name, LAS14Header *header, size_t bytes,
                            const char *message, FILE **in);

// The size of a point record of a LAS type code.
size_t record_size_for_type(int16_t LASType);

#endif  // KAVELIN_LIST_SURVEY_H
