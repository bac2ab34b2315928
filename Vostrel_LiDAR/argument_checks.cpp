// Checks of command-line arguments: signed decimal numbers, DEM file names
// and yes/no flags.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Vostrel_LiDAR.h"

extern "C" {

void check_numeric_argument(const char *str) {
    // Only the kinds and counts of the characters matter, not their order.
    int points = 0;
    int minus_signs = 0;
    bool valid = true;
    for (const char *c = str; *c != '\0'; ++c) {
        if (*c == '.') {
            ++points;
        } else if (*c == '-') {
            ++minus_signs;
        } else if (*c < '0' || *c > '9') {
            valid = false;
            break;
        }
    }
    if (points > 1 || minus_signs > 1) valid = false;
    if (strcmp(str, ".") == 0 || strcmp(str, "-") == 0) valid = false;
    if (!valid) {
        printf("\nInvalid argument value (%s)\n", str);
        exit(-1);
    }
}

void check_DEM(const char *str) {
    if (check_file_extension(str, "asc") < 0 && check_file_extension(str, "flt") < 0) {
        printf(
            "\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point "
            "binary)\n");
        exit(-1);
    }
    // An ASCII grid carries its own header.
    if (check_file_extension(str, "flt") < 0) return;

    // A floating-point grid needs its ".hdr" beside it: same name, same folder.
    const size_t core_length = strlen(str) - 4;
    bool found;
    {
        std::string filename(str, core_length);
        filename += ".hdr";
        found = file_access(filename.c_str()) == 0;
    }
    if (!found) {
        printf("\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n");
        exit(-1);
    }
}

int16_t check_YN(const char *text) {
    static const char *const answers[] = {"Y", "N", "y", "n"};
    for (const char *answer : answers) {
        if (strcmp(text, answer) == 0) return 0;
    }
    printf("\nASCII Header Flag should be either Y (y) or N (n)\n");
    return -1;
}

}  // extern "C"
