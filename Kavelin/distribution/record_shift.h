// The records of an input whose offsets lie whole scale steps from the
// survey's (-x): their stored X, Y and Z moved by those steps into the
// survey's frame, every other byte of a record as it was. The input reader
// moves a block in its own memory once it is read and before it is located,
// and only for an input that has a shift: the records of every other input
// are never touched.
#ifndef KAVELIN_RECORD_SHIFT_H
#define KAVELIN_RECORD_SHIFT_H

#include <cstddef>

#include "las/las.h"

// Moves X, Y and Z of the `count` records of `length` bytes at `records` by
// `shift`. False when a moved value would leave the 32 bits of its field: the
// block is then not to be distributed.
bool shift_records(unsigned char *records, size_t count, size_t length, const StepShift &shift);

#endif  // KAVELIN_RECORD_SHIFT_H
