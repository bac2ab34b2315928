// The records of an input whose offsets lie whole scale steps from the
// survey's, moved into its frame (see record_shift.h).
#include "distribution/record_shift.h"

#include <cstdint>
#include <cstring>

bool shift_records(unsigned char *records, size_t count, size_t length, const StepShift &shift) {
    bool inside = true;
    for (size_t n = 0; n < count; ++n) {
        unsigned char *record = records + n * length;
        int32_t xyz[3];
        memcpy(xyz, record + offsetof(ReturnStruct, X), sizeof xyz);
        for (int k = 0; k < 3; ++k)
            inside = shift_stored(xyz[k], shift.steps[k], &xyz[k]) && inside;
        memcpy(record + offsetof(ReturnStruct, X), xyz, sizeof xyz);
    }
    return inside;
}
