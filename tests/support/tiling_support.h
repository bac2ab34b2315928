// Shared pieces of the end-to-end tiling tests: a survey written into a
// temporary folder, and the console blocks of a run built from their formats.
#ifndef KAVELIN_TESTS_TILING_SUPPORT_H
#define KAVELIN_TESTS_TILING_SUPPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "kavelin_run.h"

namespace fixture {

// Input files and their list in a fresh folder.
struct Survey {
    TempDir dir;
    std::vector<std::string> names;

    void add(const std::string &name, const LasFile &f) {
        write_las(dir / name, f);
        names.push_back(name);
    }
    void write_list(const std::string &list = "list.txt") const {
        std::string text;
        for (const auto &n : names) text += n + "\n";
        write_text(dir / list, text);
    }
    RunResult run(const std::vector<std::string> &args) const {
        return run_kavelin(args, dir.path());
    }
};

// The records of the pair survey: two inputs side by side, a.las over
// (0, 0)-(90, 50) and b.las over (110, 10)-(200, 100), two records each, of
// heights 1 to 4; with tiles of 100, the grid is one row of two tiles.
inline void add_pair_records(LasFile &a, LasFile &b) {
    a.add(0, 0, 1);
    a.add(90, 50, 2);
    b.add(110, 10, 3);
    b.add(200, 100, 4);
}

// Console output from the banner to the end of the size estimate.
inline std::string survey_block(const std::string &list, double megabytes) {
    return banner_text() + "- - - - - - - - - - - - - - - - - -\n\n" + "All files in " + list +
           " have consistent point location scale and offset\n\n" +
           format("Approximately %.1f MB to be distributed in tiles\n", megabytes);
}

inline std::string summary_block(unsigned long long points, double min_x, double max_x,
                                 double min_y, double max_y) {
    return format("\nTotal Number of Points in data: %15llu\n", points) +
           format("Min X in data:                  %18.2f\n", min_x) +
           format("Max X in data:                  %18.2f\n", max_x) +
           format("Min Y in data:                  %18.2f\n", min_y) +
           format("Max Y in data:                  %18.2f\n", max_y) +
           format("X Range:                        %18.2f\n", max_x - min_x) +
           format("Y Range:                        %18.2f\n", max_y - min_y);
}

inline std::string tiling_block(double x_min, double y_min, double x_max, double y_max,
                                unsigned rows, unsigned cols) {
    return std::string("\nTiling Information\n------------------\n") +
           format("X Min       %38.2f\n", x_min) + format("Y Min       %38.2f\n", y_min) +
           format("X Max       %38.2f\n", x_max) + format("Y Max       %38.2f\n", y_max) +
           format("Tile Rows  %36u\n", rows) + format("Tile Cols  %36u\n", cols) +
           format("# of Tiles  %35u\n", rows * cols);
}

inline std::string processing_line(unsigned points, const std::string &file, unsigned n,
                                   unsigned total) {
    return format("\rProcessing %u returns in file %s (%u / %u)\n", points, file.c_str(), n, total);
}

inline std::string end_block(bool saved = false) {
    std::string out = "\r" + std::string(78, ' ');
    if (saved)
        out +=
            "\rSaving tile extent to shapefile ...\nSaving tile corner coordinates to shapefile "
            "...\n";
    return out + "\nElapsed time <T> seconds\n";
}

}  // namespace fixture

#endif
