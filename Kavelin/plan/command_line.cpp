// The command line, parsed once (see command_line.h).
#include "plan/command_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Vostrel_LiDAR.h"
#include "base/base.h"

namespace {

// The switches, in the order their refusals are checked; -r and -b take a
// value, -s, -x and -z stand alone.
constexpr int kSwitches = 5;
constexpr const char *kSwitchNames[kSwitches] = {"-r", "-b", "-s", "-x", "-z"};
enum Switch { kResolution, kBuffer, kIndex, kExtended, kCompressed };

// Where each switch stands: its argument index, 0 when it is absent.
struct SwitchPlaces {
    uint16_t at[kSwitches] = {0, 0, 0, 0, 0};
    uint16_t words = 0;  // the arguments the switches and their values take
};

// Finds the switches, refusing one given twice or standing among the first
// three arguments.
RunStatus find_switches(int argc, char **argv, SwitchPlaces *places) {
    int seen[kSwitches] = {0, 0, 0, 0, 0};
    for (int j = 1; j < argc; ++j) {
        for (int k = 0; k < kSwitches; ++k) {
            if (strcmp(argv[j], kSwitchNames[k]) == 0) {
                ++seen[k];
                places->at[k] = static_cast<uint16_t>(j);
            }
        }
    }
    for (int k = 0; k < kSwitches; ++k) {
        if (seen[k] > 1)
            return RunStatus::failure("\nMultiple instances of %s argument\n", kSwitchNames[k]);
    }
    for (int k = 0; k < kSwitches; ++k) {
        if (places->at[k] >= 1 && places->at[k] <= 3) {
            printf("\nInvalid sequence of arguments\n");
            usage();
            return RunStatus::stopped();
        }
    }
    for (int k = 0; k < kSwitches; ++k) {
        if (places->at[k] != 0) places->words += k == kResolution || k == kBuffer ? 2 : 1;
    }
    return {};
}

}  // namespace

RunStatus check_nonzero_argument(const char *str) {
    int points = 0;
    bool digits_only = true;
    for (const char *c = str; *c != '\0' && digits_only; ++c) {
        if (*c == '.')
            ++points;
        else if (*c < '0' || *c > '9')
            digits_only = false;
    }
    if (!digits_only || points > 1 || strcmp(str, ".") == 0)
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

// The value of -r or -b in *value, refused when it has more than three decimals.
static RunStatus switch_value(const char *text, const char *what, double *value) {
    *value = atof(text);
    if (!has_three_decimals(text)) {
        return RunStatus::failure(
            "\nFinest acceptable %s precision is three digits. You specified %f\n", what, *value);
    }
    return {};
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

// The values of -r and -b, each checked as a value switch's, then each
// refused when it is finer than three decimals.
static RunStatus read_switch_values(int argc, char **argv, const SwitchPlaces &places,
                                    TilingOptions *options) {
    const uint16_t r = places.at[kResolution];
    const uint16_t b = places.at[kBuffer];
    if (r != 0) {
        RunStatus s = check_switch_value(argc, argv, r, "-r", "\nResolution should be positive\n");
        if (s.failed()) return s;
    }
    if (b != 0) {
        RunStatus s = check_switch_value(argc, argv, b, "-b", "\nBuffer should be positive\n");
        if (s.failed()) return s;
    }
    if (r != 0) {
        RunStatus s = switch_value(argv[r + 1], "resolution", &options->resolution);
        if (s.failed()) return s;
    }
    if (b != 0) return switch_value(argv[b + 1], "buffer", &options->buffer);
    return {};
}

RunStatus parse_command_line(int argc, char **argv, TilingOptions *options) {
    *options = TilingOptions{};
    SwitchPlaces places;
    if (RunStatus s = find_switches(argc, argv, &places); s.failed()) return s;
    if (argc == 1) {
        credits();
        usage();
        return RunStatus::stopped();
    }
    if (argc != places.words + 4) {
        credits();
        printf("\nMissing, or excessive number of, arguments\n");
        usage();
        return RunStatus::stopped();
    }
    credits();
    options->started = std::chrono::steady_clock::now();
    if (RunStatus s = read_switch_values(argc, argv, places, options); s.failed()) return s;
    options->index = places.at[kIndex] != 0;
    options->extended = places.at[kExtended] != 0;
    options->compressed = places.at[kCompressed] != 0;

    options->list = argv[1];
    options->prefix = argv[2];
    if (RunStatus s = check_nonzero_argument(argv[3]); s.failed()) return s;
    options->tile_size = atof(argv[3]);
    if (options->tile_size < 0.1) {
        printf("\nTile Size is too small %s\n", argv[3]);
        usage();
        return RunStatus::stopped();
    }
    if (options->buffer > 0.5 * options->tile_size)
        return RunStatus::failure("\nTile buffer should be less than half the TileSize\n");
    return {};
}

void usage() {
    printf("\nUsage:\n");
    printf("Kavelin.exe <LAS_List (.asc)> <Kavelin_Prefix> <TileSize (length of side)>\n");
    printf("             -r Raster_Resolution [Optional]\n");
    printf("             -b Buffer_Size [Optional]\n");
    printf("             -s [Optional; Saves tile info to a .dbf file]\n\n");
}
