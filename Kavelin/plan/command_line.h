// The command line of a tiling run, parsed once into an TilingOptions value: the
// list file, the tile prefix and the tile size, and the switches -r
// (resolution), -b (buffer), -s (the tile index), -x (LAS 1.3 and 1.4
// inputs, and LAZ inputs) and -z (LAZ tiles). The parse prints the banner once the count of
// arguments is right, and the usage where a refusal calls for it.
#ifndef KAVELIN_COMMAND_LINE_H
#define KAVELIN_COMMAND_LINE_H

#include <chrono>
#include <string>

#include "base/base.h"

// A tiling run's command line, as parse_command_line reads it.
struct TilingOptions {
    std::string list;         // the list file of the inputs
    std::string prefix;       // the tile prefix
    double tile_size = 0.0;   // the length of a tile's side
    double resolution = 0.0;  // -r: the resolution the grid snaps to; 0 without -r
    double buffer = 0.0;      // -b: the buffer around each tile; 0 without -b
    bool index = false;       // -s: the tile index is written
    bool extended = false;    // -x: LAS 1.3 and 1.4 inputs, and LAZ inputs, are accepted too
    bool compressed = false;  // -z: the tiles and the overview are written as LAZ
    std::chrono::steady_clock::time_point started;  // the run's start: right after the banner

    // -r and -b take only positive values: given, they are above 0.
    bool snaps() const {
        return resolution > 0;
    }
    bool widens() const {
        return buffer > 0;
    }
};

// Reads the command line into *options, refusing, in this order: a switch
// given twice, a switch among the first three arguments, a count of
// arguments that the switches do not account for (these print the usage;
// no argument at all prints the banner and the usage), then, after the
// banner, a value of -r or -b that is missing, not a plain decimal number,
// zero or finer than three decimals, a tile size that is not a plain decimal
// number or is below 0.1, and a buffer above half the tile size.
RunStatus parse_command_line(int argc, char **argv, TilingOptions *options);
// Refuses a value that is not a plain decimal number (digits and at most one
// point).
RunStatus check_nonzero_argument(const char *str);
// True when the decimal text has at most three digits after its point once
// trailing zeros of the fraction are dropped.
bool has_three_decimals(const char *text);
void usage();

#endif  // KAVELIN_COMMAND_LINE_H
