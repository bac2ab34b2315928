// The record loop's work on one block of an input: every record into its
// tile and, within the buffer, into the neighbouring tiles, in order; a
// block gathered into runs by a helper goes run by run.
#ifndef KAVELIN_RECORD_LOOP_H
#define KAVELIN_RECORD_LOOP_H

#include "distribution/pass_state.h"
#include "distribution/record_block.h"

// Distributes the records of `block`, the input's next, to the tiles of
// the pass; its writes are numbered from the next block's base.
void distribute_block(InputPass &pass, const RecordBlock &block);

#endif  // KAVELIN_RECORD_LOOP_H
