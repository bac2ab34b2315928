// The command line: its switches and their checks.
#ifndef KAVELIN_COMMAND_LINE_H
#define KAVELIN_COMMAND_LINE_H

#include <cstdint>

#include "base/base.h"

// Which switches were given, and at which argument index (0 when absent).
struct Flags {
    uint16_t r_cnt;
    uint16_t r_pos;
    uint16_t b_cnt;
    uint16_t b_pos;
    uint16_t s_cnt;
    uint16_t s_pos;
    uint16_t x_cnt;  // -x: LAS 1.3 and 1.4 inputs are accepted too
    uint16_t x_pos;
};

// The switch table; its order ties each entry to its pair of Flags fields.
extern const char FlagArgsArray[4][3];

// Finds the switches, refusing one given twice or standing among the first
// three arguments; *nFlags is the number of words they take.
RunStatus Find_Flag_Args(int argc, char **argv, Flags *FlagInit, uint16_t *nFlags);
RunStatus check_Flag_Args(int argc, char **argv, const Flags *FlagInit);
RunStatus check_nonzero_argument(const char *str);
// True when the decimal text has at most three digits after its point once
// trailing zeros of the fraction are dropped.
bool has_three_decimals(const char *text);
void usage();

#endif  // KAVELIN_COMMAND_LINE_H
