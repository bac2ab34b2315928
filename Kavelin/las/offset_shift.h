// Offsets that differ by whole scale steps: the stored X, Y and Z of a file
// moved into the frame of another file whose scale factors are the same and
// whose offsets lie a whole number of steps away.
#ifndef KAVELIN_OFFSET_SHIFT_H
#define KAVELIN_OFFSET_SHIFT_H

#include <cstdint>

#include "las/las_header.h"

// The steps by which a file's stored X, Y and Z move into another frame: the
// frame's real coordinate of a stored value v + steps is the file's real
// coordinate of v.
struct StepShift {
    int64_t steps[3] = {0, 0, 0};

    bool any() const {
        return steps[0] != 0 || steps[1] != 0 || steps[2] != 0;
    }
};

// The most steps a shift may take on an axis: more would move every stored
// 32-bit value out of the 32 bits.
constexpr int64_t kMostShiftSteps = int64_t{1} << 32;

// Whether `offset` lies a whole number of `scale` steps from `base`, exactly
// as readers compute a real coordinate (stored value × scale + offset): true,
// with the number in *steps, when a whole number s of at most
// kMostShiftSteps gives s × scale + base == offset in the doubles as stored.
// The point of the base frame whose stored value is s is then the origin of
// the other frame.
bool whole_steps(double base, double offset, double scale, int64_t *steps);

// A header's value on an axis (an extent) in a frame whose offset is `base`,
// its stored value moved by `steps`: when the value is that of a stored value
// of its own frame (scale, offset), the real coordinate of that stored value
// moved by `steps` in the other frame; otherwise the value itself.
double value_in_frame(double value, double scale, double offset, double base, int64_t steps);

// The stored value `stored` moved by `steps`, when it stays within 32 bits.
inline bool shift_stored(int64_t stored, int64_t steps, int32_t *moved) {
    const int64_t v = stored + steps;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *moved = static_cast<int32_t>(v);
    return true;
}

// The stored value of a header's value on an axis, rounded to the nearest
// whole step; false when it lies beyond what 62 bits count.
bool stored_value(double value, double scale, double offset, int64_t *stored);

#endif  // KAVELIN_OFFSET_SHIFT_H
