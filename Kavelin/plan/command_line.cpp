// The command line: switch scan, switch values, the tile size and usage.
#include "plan/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/base.h"

// Turns the argument vector into switch counts and positions, then checks the values behind the
// value switches. Find_Flag_Args has to run first, as check_Flag_Args reads the Flags it fills and
// relies on its refusal of repeats. The switch table and the two pointer arrays share one index,
// so a new switch needs the same place in all three. Faults come back as a RunStatus, which the
// caller must test.
const char FlagArgsArray[4][3] = {"-r", "-b", "-s", "-x"};

RunStatus Find_Flag_Args(int argc, char **argv, Flags *FlagInit, uint16_t *nFlags) {
    *FlagInit = Flags{0, 0, 0, 0, 0, 0, 0, 0};
    constexpr int kSwitches = 4;
    uint16_t *counts[kSwitches] = {&FlagInit->r_cnt, &FlagInit->b_cnt, &FlagInit->s_cnt,
                                   &FlagInit->x_cnt};
    uint16_t *positions[kSwitches] = {&FlagInit->r_pos, &FlagInit->b_pos, &FlagInit->s_pos,
                                      &FlagInit->x_pos};

    // Argument 0 is the program's name, which leaves position 0 free to mean absent. Values are
    // compared too: in "-r -b 5" both switches count, and "-b" as the value of -r is refused later
    // for its minus sign.
    for (int j = 1; j < argc; ++j) {
        for (int k = 0; k < kSwitches; ++k) {
            if (strcmp(argv[j], FlagArgsArray[k]) == 0) {
                ++*counts[k];
                *positions[k] = static_cast<uint16_t>(j);
            }
        }
    }

    // A switch at 2 and again at 5 keeps only position 5, which the next loop alone would let
    // through.
    for (int k = 0; k < kSwitches; ++k) {
        if (*counts[k] > 1)
            return RunStatus::failure("\nMultiple instances of %s argument\n", FlagArgsArray[k]);
    }
    for (int k = 0; k < kSwitches; ++k) {
        if (*positions[k] >= 1 && *positions[k] <= 3) {
            printf("\nInvalid sequence of arguments\n");
            usage();
            return RunStatus::stopped();
        }
    }
    // -r and -b take a value; -s and -x stand alone.
    *nFlags = static_cast<uint16_t>(2 * (FlagInit->r_cnt + FlagInit->b_cnt) + FlagInit->s_cnt +
                                    FlagInit->x_cnt);
    return {};
}

// Takes digits with at most one point: "12.5" and ".5" pass, "-1" and "1e3" do not. Zero passes
// too; check_switch_value tests for it afterwards with atof.
RunStatus check_nonzero_argument(const char *str) {
    int points = 0;
    for (const char *c = str; *c != '\0'; ++c) {
        if (*c == '.') {
            ++points;
        } else if (*c < '0' || *c > '9') {
            return RunStatus::failure("\nInvalid argument value (%s)\n", str);
        }
    }
    if (points > 1 || strcmp(str, ".") == 0)
        return RunStatus::failure("\nInvalid argument value (%s)\n", str);
    return {};
}

bool has_three_decimals(const char *text) {
    const char *point = strchr(text, '.');
    if (point == nullptr) return true;
    // point[0] is the point itself, so point[digits] is the last digit still counted: "2.1250"
    // drops from 4 digits to 3 and passes, "2.1255" stays at 4 and fails.
    size_t digits = strlen(point + 1);
    while (digits > 0 && point[digits] == '0') --digits;
    return digits <= 3;
}

// The value after a value switch at argument index `pos`: refused when the
// switch stands last and no value follows it, when it is not a plain
// decimal number, and when it is zero.
static RunStatus check_switch_value(int argc, char **argv, uint16_t pos, const char *name,
                                    const char *zero_message) {
    if (pos + 1 >= argc) return RunStatus::failure("\nNo value follows the %s switch\n", name);
    const char *value = argv[pos + 1];
    if (RunStatus s = check_nonzero_argument(value); s.failed()) return s;
    if (atof(value) == 0) return RunStatus::failure("%s", zero_message);
    return {};
}

RunStatus check_Flag_Args(int argc, char **argv, const Flags *FlagInit) {
    if (FlagInit->r_cnt == 1) {
        RunStatus s = check_switch_value(argc, argv, FlagInit->r_pos, "-r",
                                         "\nResolution should be positive\n");
        if (s.failed()) return s;
    }
    if (FlagInit->b_cnt == 1)
        return check_switch_value(argc, argv, FlagInit->b_pos, "-b",
                                  "\nBuffer should be positive\n");
    return {};
}

void usage() {
    printf("\nUsage:\n");
    printf("Kavelin.exe <LAS_List (.asc)> <Kavelin_Prefix> <TileSize (length of side)>\n");
    printf("             -r Raster_Resolution [Optional]\n");
    printf("             -b Buffer_Size [Optional]\n");
    printf("             -s [Optional; Saves tile info to a .dbf file]\n\n");
}
