// One input's pass through the distribution, step by step: its span's
// tiles opened, its blocks shown to the overview and distributed, then,
// once its last block is taken, its report (the tiles it reached with their
// counts) and the closing of its tiles.
#ifndef KAVELIN_INPUT_PASS_H
#define KAVELIN_INPUT_PASS_H

#include "distribution/pass_state.h"

// Opens the span's tiles and distributes every block of the input, each
// shown to the overview first; stops with a failure when the input ends
// before the records its header declares, or when a stop signal is caught.
void distribute_input(InputPass &pass);
// Prints the tiles the input reached, with its records in each, once the
// writers have written what they were handed.
void report_input(InputPass &pass);
// Closes the input's tiles, deleting the files of the span's tiles left
// without records.
void close_input_tiles(InputPass &pass);

#endif  // KAVELIN_INPUT_PASS_H
