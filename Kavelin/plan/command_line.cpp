// The command line: switch scan, switch values, the tile size and usage.
#include "plan/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/run_end.h"

const char FlagArgsArray[3][3] = {"-r", "-b", "-s"};

uint16_t Find_Flag_Args(int argc, char **argv, Flags *FlagInit) {
    *FlagInit = Flags{0, 0, 0, 0, 0, 0};
    uint16_t *counts[3] = {&FlagInit->r_cnt, &FlagInit->b_cnt, &FlagInit->s_cnt};
    uint16_t *positions[3] = {&FlagInit->r_pos, &FlagInit->b_pos, &FlagInit->s_pos};

    for (int j = 1; j < argc; ++j) {
        for (int k = 0; k < 3; ++k) {
            if (strcmp(argv[j], FlagArgsArray[k]) == 0) {
                ++*counts[k];
                *positions[k] = static_cast<uint16_t>(j);
            }
        }
    }

    for (int k = 0; k < 3; ++k) {
        if (*counts[k] > 1) fail_run("\nMultiple instances of %s argument\n", FlagArgsArray[k]);
    }
    for (int k = 0; k < 3; ++k) {
        if (*positions[k] >= 1 && *positions[k] <= 3) {
            printf("\nInvalid sequence of arguments\n");
            usage();
            end_run();
        }
    }
    return static_cast<uint16_t>(2 * (FlagInit->r_cnt + FlagInit->b_cnt) + FlagInit->s_cnt);
}

void check_nonzero_argument(const char *str) {
    int points = 0;
    for (const char *c = str; *c != '\0'; ++c) {
        if (*c == '.') {
            ++points;
        } else if (*c < '0' || *c > '9') {
            fail_run("\nInvalid argument value (%s)\n", str);
        }
    }
    if (points > 1 || strcmp(str, ".") == 0) fail_run("\nInvalid argument value (%s)\n", str);
}

bool has_three_decimals(const char *text) {
    const char *point = strchr(text, '.');
    if (point == nullptr) return true;
    size_t digits = strlen(point + 1);
    while (digits > 0 && point[digits] == '0') --digits;
    return digits <= 3;
}

// The text after a value switch at argument index `pos`, refused when the
// switch stands last and no value follows it.
static const char *switch_value(int argc, char **argv, uint16_t pos, const char *name) {
    if (pos + 1 >= argc) fail_run("\nNo value follows the %s switch\n", name);
    return argv[pos + 1];
}

void check_Flag_Args(int argc, char **argv, const Flags *FlagInit) {
    if (FlagInit->r_cnt == 1) {
        const char *value = switch_value(argc, argv, FlagInit->r_pos, "-r");
        check_nonzero_argument(value);
        if (atof(value) == 0) fail_run("\nResolution should be positive\n");
    }
    if (FlagInit->b_cnt == 1) {
        const char *value = switch_value(argc, argv, FlagInit->b_pos, "-b");
        check_nonzero_argument(value);
        if (atof(value) == 0) fail_run("\nBuffer should be positive\n");
    }
}

void usage() {
    printf("\nUsage:\n");
    printf("Kavelin.exe <LAS_List (.asc)> <Kavelin_Prefix> <TileSize (length of side)>\n");
    printf("             -r Raster_Resolution [Optional]\n");
    printf("             -b Buffer_Size [Optional]\n");
    printf("             -s [Optional; Saves tile info to a .dbf file]\n\n");
}
