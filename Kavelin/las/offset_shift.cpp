// Offsets that differ by whole scale steps (see offset_shift.h).
#include "las/offset_shift.h"

#include <cmath>

namespace {

// Beyond this a step count is no count of a file's steps, and its rounding
// would not be defined.
constexpr double kMostSteps = 4611686018427387904.0;  // 2^62

}  // namespace

bool stored_value(double value, double scale, double offset, int64_t *stored) {
    const double steps = (value - offset) / scale;
    if (!std::isfinite(steps) || std::fabs(steps) >= kMostSteps) return false;
    *stored = std::llround(steps);
    return true;
}

bool whole_steps(double base, double offset, double scale, int64_t *steps) {
    int64_t s = 0;
    if (!stored_value(offset, scale, base, &s) || s > kMostShiftSteps || s < -kMostShiftSteps)
        return false;
    if (static_cast<double>(s) * scale + base != offset) return false;
    *steps = s;
    return true;
}

double value_in_frame(double value, double scale, double offset, double base, int64_t steps) {
    int64_t stored = 0;
    if (!stored_value(value, scale, offset, &stored)) return value;
    if (static_cast<double>(stored) * scale + offset != value) return value;
    return static_cast<double>(stored + steps) * scale + base;
}
