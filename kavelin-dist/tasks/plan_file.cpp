// The plan file: the values a part or merge task needs, so that no task
// surveys the list again or prints the plan.
//
//   kavelin-dist plan 3
//   run <run id>
//   prefix <length in bytes>
//   <the prefix's bytes>
//   grid <rows> <cols> <XMin> <YMin> <XMax> <YMax>
//   tile <TileSize> <Tile_Buffer>
//   survey <filecount> <LASType> <total points> <X, Y, Z scale> <X, Y, Z offset>
//   layout <LAS minor version> <point format> <record length>
//   parts <N>
//   <first> <count> <first place> <points>   (N lines: each part's slice of the list)
//   overview <step, 0 for none>
//   tiles <las, or laz for LAZ tiles and overview>
//   merge-tasks <M>
//   keep-part-tiles <0 or 1>
//   end
//
// Doubles are written as hexadecimal floating constants ("%a"), which strtod
// reads back to the same bits.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tasks/files.h"
#include "tasks/plan_file.h"

namespace {

const char kMagic[] = "kavelin-dist plan 3";

std::string hex(double v) {
    char text[64];
    snprintf(text, sizeof text, "%a", v);
    return text;
}

// Reads the plan's words from a cursor into the file's bytes.
struct Reader {
    const std::string &text;
    size_t at = 0;
    bool ok = true;

    std::string word() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
        const size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\n') ++at;
        if (start == at) ok = false;
        return text.substr(start, at - start);
    }
    void expect(const char *w) {
        if (word() != w) ok = false;
    }
    uint64_t number(uint64_t limit) {
        const std::string w = word();
        char *end = nullptr;
        errno = 0;
        const unsigned long long v = strtoull(w.c_str(), &end, 10);
        if (w.empty() || *end != '\0' || errno != 0 || v > limit || w[0] == '-') ok = false;
        return v;
    }
    int64_t signed_number() {
        const std::string w = word();
        char *end = nullptr;
        errno = 0;
        const long long v = strtoll(w.c_str(), &end, 10);
        if (w.empty() || *end != '\0' || errno != 0) ok = false;
        return v;
    }
    double real() {
        const std::string w = word();
        char *end = nullptr;
        const double v = strtod(w.c_str(), &end);
        if (w.empty() || *end != '\0') ok = false;
        return v;
    }
    std::string bytes(size_t n) {
        // After the length's line break, n bytes, then a line break.
        if (at >= text.size() || text[at] != '\n' || text.size() - at - 1 < n + 1) {
            ok = false;
            return {};
        }
        const std::string b = text.substr(at + 1, n);
        at += 1 + n;
        if (text[at] != '\n') ok = false;
        return b;
    }
};

}  // namespace

RunStatus write_plan_file(const std::string &path, const DistPlan &plan) {
    std::string t = std::string(kMagic) + "\n";
    t += "run " + plan.run_id + "\n";
    t += "prefix " + std::to_string(plan.prefix.size()) + "\n" + plan.prefix + "\n";
    const TileGrid &g = plan.grid;
    t += "grid " + std::to_string(g.Rows) + " " + std::to_string(g.Cols) + " " + hex(g.XMin) + " " +
         hex(g.YMin) + " " + hex(g.XMax) + " " + hex(g.YMax) + "\n";
    t += "tile " + hex(plan.TileSize) + " " + hex(plan.Tile_Buffer) + "\n";
    const SurveyResult &s = plan.survey;
    t += "survey " + std::to_string(s.filecount) + " " + std::to_string(s.LASType) + " " +
         std::to_string(s.total_points);
    for (double v : s.scale_offset) t.append(" ").append(hex(v));
    const LasLayout layout = inputs_layout(s);
    t += "\nlayout " + std::to_string(layout.minor) + " " + std::to_string(layout.format) + " " +
         std::to_string(layout.record_length);
    t += "\nparts " + std::to_string(plan.parts.size()) + "\n";
    for (const ListSlice &p : plan.parts)
        t += std::to_string(p.first) + " " + std::to_string(p.count) + " " +
             std::to_string(p.first_place) + " " + std::to_string(p.points) + "\n";
    t += "overview " + std::to_string(plan.overview_step) + "\n";
    t += std::string("tiles ") + (plan.compressed ? "laz" : "las") + "\n";
    t += "merge-tasks " + std::to_string(plan.merge_tasks) + "\n";
    t += std::string("keep-part-tiles ") + (plan.keep_part_tiles ? "1" : "0") + "\nend\n";
    return write_work_file(path, t);
}

RunStatus read_plan_file(const std::string &path, DistPlan &plan) {
    std::string text;
    if (!read_whole_file(path, text))
        return RunStatus::failure("\nCannot read the plan file %s\n", path.c_str());
    plan = DistPlan{};
    Reader r{text};
    r.expect("kavelin-dist");
    r.expect("plan");
    r.expect("3");
    r.expect("run");
    plan.run_id = r.word();
    r.expect("prefix");
    const uint64_t length = r.number(text.size());
    if (r.ok) plan.prefix = r.bytes(length);
    r.expect("grid");
    plan.grid.Rows = static_cast<uint16_t>(r.number(65535));
    plan.grid.Cols = static_cast<uint16_t>(r.number(65535));
    plan.grid.XMin = r.real();
    plan.grid.YMin = r.real();
    plan.grid.XMax = r.real();
    plan.grid.YMax = r.real();
    r.expect("tile");
    plan.TileSize = r.real();
    plan.Tile_Buffer = r.real();
    r.expect("survey");
    plan.survey.filecount = static_cast<uint16_t>(r.number(65535));
    plan.survey.LASType = static_cast<int16_t>(r.signed_number());
    plan.survey.total_points = r.number(UINT64_MAX);
    for (double &v : plan.survey.scale_offset) v = r.real();
    r.expect("layout");
    const auto minor = static_cast<uint8_t>(r.number(4));
    const auto format = static_cast<uint8_t>(r.number(10));
    const auto record_length = static_cast<uint16_t>(r.number(65535));
    plan.survey.layout = las_layout(minor, format, record_length);
    r.expect("parts");
    const uint64_t parts = r.number(65535);
    for (uint64_t k = 0; r.ok && k < parts; ++k) {
        ListSlice slice;
        slice.first = static_cast<uint32_t>(r.number(65535));
        slice.count = static_cast<uint32_t>(r.number(65535));
        slice.first_place = r.number(UINT64_MAX);
        slice.points = r.number(UINT64_MAX);
        plan.parts.push_back(slice);
    }
    r.expect("overview");
    plan.overview_step = r.number(UINT64_MAX);
    r.expect("tiles");
    const std::string tiles = r.word();
    plan.compressed = tiles == "laz";
    r.ok = r.ok && (plan.compressed || tiles == "las");
    r.expect("merge-tasks");
    plan.merge_tasks = static_cast<uint32_t>(r.number(65535));
    r.expect("keep-part-tiles");
    plan.keep_part_tiles = r.number(1) == 1;
    r.expect("end");
    if (!r.ok || plan.parts.empty() || plan.merge_tasks == 0 || plan.grid.Rows == 0 ||
        plan.grid.Cols == 0)
        return RunStatus::failure("\nThe plan file %s is not a complete kavelin-dist plan\n",
                                  path.c_str());
    return {};
}
