// The tiles the parts reached, as each part lists them, and their division
// among the merge tasks.
//
// A part's list has one line per tile, "<row> <col> <records>" (row and
// column from 0; records 0 when the part left no file of the tile), in
// tile_key order, and a last line "end".
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tasks/files.h"
#include "tasks/tile_share.h"
#include "tasks/work_folder.h"

std::string tile_count_line(uint32_t key, TileCount records) {
    char line[64];
    snprintf(line, sizeof line, "%u %u %" PRIu64 "\n", static_cast<unsigned>(key_row(key)),
             static_cast<unsigned>(key_col(key)), records);
    return line;
}

RunStatus write_part_tiles(const std::string &path, const std::vector<PartTile> &tiles) {
    std::string text;
    for (const PartTile &t : tiles) text += tile_count_line(t.key, t.nPts);
    text += "end\n";
    return write_whole_file(path, text);
}

// The tiles of one part's list; false when it is not complete.
bool read_tile_counts(const std::string &path, const TileGrid &grid, std::vector<PartTile> &tiles) {
    std::string text;
    if (!read_whole_file(path, text)) return false;
    tiles.clear();
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == "end") return at == text.size();
        unsigned row = 0;
        unsigned col = 0;
        uint64_t records = 0;
        char rest = 0;
        if (sscanf(line.c_str(), "%u %u %" SCNu64 "%c", &row, &col, &records, &rest) != 3 ||
            row >= grid.Rows || col >= grid.Cols)
            return false;
        const uint32_t key = tile_key(static_cast<uint16_t>(row), static_cast<uint16_t>(col));
        if (!tiles.empty() && key <= tiles.back().key) return false;
        tiles.push_back({key, records});
    }
    return false;
}

RunStatus gather_run_tiles(const std::string &work, const DistPlan &plan,
                           std::vector<RunTile> &tiles) {
    std::map<uint32_t, RunTile> all;
    std::vector<PartTile> listed;
    for (size_t p = 0; p < plan.parts.size(); ++p) {
        const std::string path = part_tiles_path(work, p);
        if (!read_tile_counts(path, plan.grid, listed))
            return RunStatus::failure("\nPart %zu left no complete list of its tiles in %s\n",
                                      p + 1, path.c_str());
        for (const PartTile &t : listed) {
            RunTile &r = all.try_emplace(t.key, RunTile{t.key, {}, 0}).first->second;
            if (t.nPts > 0) {
                r.holders.push_back(static_cast<uint32_t>(p));
                r.records += t.nPts;
            }
        }
    }
    tiles.clear();
    tiles.reserve(all.size());
    for (auto &[key, t] : all) tiles.push_back(std::move(t));
    return {};
}

void merge_share(const std::vector<RunTile> &tiles, uint32_t tasks, uint32_t task, size_t *first,
                 size_t *last) {
    // Each tile weighs its records plus one, for the files it opens. A tile
    // goes to the task within whose share of the total weight its middle
    // falls, so the shares are contiguous and every task computes the same.
    double total = 0;
    for (const RunTile &t : tiles) total += static_cast<double>(t.records) + 1.0;
    *first = tiles.size();
    *last = tiles.size();
    double before = 0;
    bool found = false;
    for (size_t k = 0; k < tiles.size(); ++k) {
        const double weight = static_cast<double>(tiles[k].records) + 1.0;
        const double middle = before + weight / 2;
        before += weight;
        double share = middle / total * tasks;
        uint32_t owner = share >= tasks ? tasks - 1 : static_cast<uint32_t>(share);
        if (owner == task && !found) {
            *first = k;
            found = true;
        }
        if (owner > task) {
            if (!found) *first = k;
            *last = k;
            return;
        }
    }
}
