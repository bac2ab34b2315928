// Runs on a real full file system: a small tmpfs that the test mounts, filled
// by a file of computed size so that the space runs out part-way through one
// kind of output. Each case must end with the message that names the file,
// status 255 and nothing reported as saved after it; the inputs (outside the
// small file system) stay as they were; and once the filling file is removed,
// the same command gives exactly the files and the standard output of a run
// in a clean folder.
//
// Where the space runs out follows from the sizes the run writes: the
// inputs' header region and records per tile are known from the survey, and
// the files of a run in a clean folder give the rest, with the page of the
// prefix's lock file that the run holds while it lasts. tmpfs hands out
// space in pages, so every size is counted in pages.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_trees.h"
#include "kavelin_run.h"
#include "las_fixture.h"
#include "small_tmpfs.h"
#include "tile_checks.h"

using namespace fixture;

namespace {

constexpr unsigned kTimeLimit = 120;
constexpr uint64_t kFileSystemBytes = 8u << 20;

// The survey: two inputs far apart, each over 2 x 2 tiles of 5 with 800
// records a tile away from the tile edges (so the buffer of 1 copies none),
// each with a GeoKeyDirectory and a large record of its own, so that every
// tile starts with a header region of several pages. The grid of tiles of 5
// over the two is 80 x 80 cells, which makes the index files several pages
// long (136 bytes of .shp a cell).
constexpr int kPerTile = 800;
constexpr size_t kBigRecordBytes = 20000;

LasFile input_near(double x0, double y0) {
    LasFile f;
    f.format = 1;
    f.vlrs = crs_vlr(32633);
    const Bytes big = make_vlr("Vostrel", 1, Bytes(kBigRecordBytes, 0x5A));
    f.vlrs.insert(f.vlrs.end(), big.begin(), big.end());
    f.vlr_count = 2;
    // Tiles in the order of the records: south-west, south-east, north-west,
    // north-east.
    for (const auto &[dx, dy] :
         std::vector<std::pair<double, double>>{{0, 0}, {5, 0}, {0, 5}, {5, 5}}) {
        for (int k = 0; k < kPerTile; ++k) {
            const double x = x0 + dx + 1.5 + (k % 40) * 0.05;
            const double y = y0 + dy + 1.5 + (k / 40) * 0.1;
            f.add(x, y, 100 + k % 50, static_cast<uint8_t>(1 + k % 2), 2);
        }
    }
    return f;
}

const std::vector<std::string> kTileArgs = {"out/p_", "5", "-b", "1", "-s"};

// Every regular file under `dir` (the folders of a kavelin-dist work folder
// included), by path below it, with the space it takes (a task keeps room
// for its report beyond the end of its standard output).
void sizes_under(const std::string &dir, const std::string &below,
                 std::map<std::string, uint64_t> &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            sizes_under(path, below + name + "/", out);
        else if (S_ISREG(st.st_mode))
            out[below + name] = static_cast<uint64_t>(st.st_blocks) * 512;
    }
    closedir(d);
}

// `text` matches `pattern`, in which '*' stands for any run of characters
// other than a line break.
bool matches(const std::string &text, const std::string &pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '*') {
        for (size_t k = 0; k <= text.size(); ++k) {
            if (matches(text.substr(k), pattern.substr(1))) return true;
            if (k < text.size() && text[k] == '\n') break;
        }
        return false;
    }
    return !text.empty() && text[0] == pattern[0] && matches(text.substr(1), pattern.substr(1));
}

bool ends_matching(const std::string &text, const std::string &tail) {
    // The tail starts with a line break: try each line break of the text.
    for (size_t at = text.rfind('\n'); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind('\n', at - 1)) {
        if (matches(text.substr(at), tail)) return true;
    }
    return false;
}

// Where the space runs out.
enum class Where {
    tile_header,   // the header region of the second tile created
    tile_records,  // the records of the first input's tiles, at their close
    overview,      // Kavelin's overview, at the end of the first input
    index_file,    // part-way through one index file (`file`)
    part_tiles,    // kavelin-dist: the parts' tiles in the work folder
    merge,         // kavelin-dist: the merge task's temporary of the first tile
    work_folder,   // kavelin-dist: the driver's first file in its work folder
};

struct FullCase {
    const char *name;
    Program program;
    Where where;
    const char *file;  // the index file, for Where::index_file
    const char *tail;  // the end of standard output ('*': any characters)
};

const char kNoSpace[] = ": No space left on device\n";

const FullCase kCases[] = {
    {"tile_header", Program::kavelin, Where::tile_header, "",
     "\nFailed to write the header to tile file out/p_R01C02.las\n"},
    {"tile_records", Program::kavelin, Where::tile_records, "",
     "\nFailed to write point records to tile file out/p_R0*C0*.las\n"},
    {"buffered_shp", Program::kavelin, Where::index_file, "p__Tiles_w_buffer.shp", nullptr},
    {"buffered_shx", Program::kavelin, Where::index_file, "p__Tiles_w_buffer.shx", nullptr},
    {"buffered_dbf", Program::kavelin, Where::index_file, "p__Tiles_w_buffer.dbf", nullptr},
    {"plain_shp", Program::kavelin, Where::index_file, "p__Tiles.shp", nullptr},
    {"plain_shx", Program::kavelin, Where::index_file, "p__Tiles.shx", nullptr},
    {"plain_dbf", Program::kavelin, Where::index_file, "p__Tiles.dbf", nullptr},
    {"buffered_prj", Program::kavelin, Where::index_file, "p__Tiles_w_buffer.prj", nullptr},
    {"plain_prj", Program::kavelin, Where::index_file, "p__Tiles.prj", nullptr},
    {"corner_table", Program::kavelin, Where::index_file, "p__TileCoords.dbf", nullptr},
    {"overview", Program::kavelin, Where::overview, "", nullptr},
    {"virtual_point_cloud", Program::kavelin, Where::index_file, "p__Tiles.vpc", nullptr},
    {"dist_work_folder", Program::dist, Where::work_folder, "",
     "\nCannot write */out/p_kavelin-dist-*/part-0001/list in the work folder: No space left on "
     "device\n"},
    {"dist_part_tiles", Program::dist, Where::part_tiles, "",
     // Either part may meet the full disk first, in a tile or in its list.
     "\n* */out/p_kavelin-dist-*/part-000*/*\n"},
    {"dist_merge", Program::dist, Where::merge, "",
     "\nFailed to write tile file out/p_R01C01.las.kavelin-dist-*\n"},
    // After the merge the renames need no room; the index is then written
    // as Kavelin writes it.
    {"dist_index_after_commit", Program::dist, Where::index_file, "p__Tiles_w_buffer.shp", nullptr},
    {"dist_corner_table", Program::dist, Where::index_file, "p__TileCoords.dbf", nullptr},
    // kavelin-dist joins the overview once the merge has removed the parts'
    // tiles, which leaves more room than the overview takes: test_vpc writes
    // its overview to a full device instead.
    {"dist_virtual_point_cloud", Program::dist, Where::index_file, "p__Tiles.vpc", nullptr},
};

// The order in which a run with -b and -s writes its index files.
const std::vector<std::string> kIndexOrder = {
    "p__Tiles_w_buffer.shp", "p__Tiles_w_buffer.shx", "p__Tiles_w_buffer.dbf", "p__Tiles.shp",
    "p__Tiles.shx",          "p__Tiles.dbf",          "p__Tiles_w_buffer.prj", "p__Tiles.prj",
    "p__TileCoords.dbf",     "p__Tiles.vpc"};
// The overview, among the .las files of a run.
const char kOverview[] = "p__Tiles_overview.las";

struct Reference {
    std::string out;                     // standard output, the elapsed time masked
    std::map<std::string, Bytes> files;  // what the run leaves under out/
};

void PrintTo(const FullCase &c, std::ostream *os) {
    *os << c.name;
}

class FullFileSystem : public ::testing::TestWithParam<FullCase> {
  protected:
    static void SetUpTestSuite() {
        survey_ = new TempDir;
        write_las(*survey_ / "a.las", input_near(0, 0));
        write_las(*survey_ / "b.las", input_near(390, 390));
        write_text(*survey_ / "list.txt", *survey_ / "a.las\n" + *survey_ / "b.las\n");
        header_region_ = parse_las(read_file(*survey_ / "a.las")).before_points.size();
    }
    static void TearDownTestSuite() {
        delete survey_;
        survey_ = nullptr;
    }

    static std::vector<std::string> args(Program p, bool keep_work = false) {
        std::vector<std::string> dist = {"--parts", "2", "--merge-tasks", "1"};
        if (keep_work) dist.push_back("--keep-work");
        std::vector<std::string> tiler = {*survey_ / "list.txt"};
        tiler.insert(tiler.end(), kTileArgs.begin(), kTileArgs.end());
        return program_args(p, dist, tiler);
    }
    static ChildRun run(Program p, const std::string &dir, bool keep_work = false) {
        return run_program(program_path(p), args(p, keep_work), dir, kTimeLimit);
    }

    // A run in a clean folder on an ordinary file system.
    static Reference reference(Program p) {
        const RunResult r = run_in_clean_folder(program_path(p), args(p), kTimeLimit);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return Reference{mask_elapsed(r.out), r.files};
    }

    static TempDir *survey_;
    static uint64_t header_region_;
};

TempDir *FullFileSystem::survey_ = nullptr;
uint64_t FullFileSystem::header_region_ = 0;

uint64_t pages(uint64_t bytes) {
    return SmallTmpfs::pages_of(bytes);
}

TEST_P(FullFileSystem, NamesTheFileAndASecondRunGivesTheCleanResult) {
    const FullCase &c = GetParam();
    const Reference ref = reference(c.program);
    ASSERT_FALSE(ref.files.empty());
    uint64_t tile_pages = 0;
    for (const auto &[name, bytes] : ref.files) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".las") == 0)
            tile_pages += pages(bytes.size());
    }
    auto file_pages = [&](const std::string &name) {
        const auto at = ref.files.find(name);
        EXPECT_NE(at, ref.files.end()) << name;
        return at == ref.files.end() ? 0 : pages(at->second.size());
    };

    // kavelin-dist's work folder, as a run that keeps it leaves it: its own
    // small files (with the parts' shares of the overview, which stay to the
    // end), and the parts' tiles.
    uint64_t work_pages = 0, part_pages = 0, first_part_tile = 0;
    if (c.program == Program::dist) {
        TempDir kept;
        mkdir((kept / "out").c_str(), 0755);
        ASSERT_EQ(run(c.program, kept.path(), true).status, 0);
        std::map<std::string, uint64_t> sizes;
        sizes_under(kept / "out", "", sizes);
        for (const auto &[path, size] : sizes) {
            if (path.find('/') == std::string::npos) continue;  // the final outputs
            const bool part_tile = path.size() > 4 &&
                                   path.compare(path.size() - 4, 4, ".las") == 0 &&
                                   path.find("/overview.las") == std::string::npos;
            (part_tile ? part_pages : work_pages) += pages(size);
            if (part_tile && path.find("/part-0001/R01C01.las") != std::string::npos)
                first_part_tile = pages(size);
        }
        ASSERT_GT(part_pages, 0u);
        ASSERT_GT(first_part_tile, 0u);
    }

    uint64_t free_pages = 0;
    std::string tail = c.tail != nullptr ? c.tail : "";
    const uint64_t whole_blocks = header_region_ / SmallTmpfs::page();
    switch (c.where) {
        case Where::tile_header:
            // The first tile's header region goes out in whole blocks, its
            // rest stays in the stream's buffer; the second's finds too few.
            ASSERT_GE(whole_blocks, 2u);
            free_pages = whole_blocks + whole_blocks / 2;
            break;
        case Where::tile_records: {
            // The four tiles of the first input are created, then their
            // records go out as they close: room for one tile and a half.
            const uint64_t rest = file_pages("p_R01C01.las") - whole_blocks;
            free_pages = 4 * whole_blocks + rest + rest / 2;
            break;
        }
        case Where::overview:
            // The first input's four tiles are whole when its records of the
            // overview go out.
            free_pages = file_pages(kOverview) / 2;
            for (const char *tile :
                 {"p_R01C01.las", "p_R01C02.las", "p_R02C01.las", "p_R02C02.las"})
                free_pages += file_pages(tile);
            tail = std::string("\nFailed to write tile index file out/") + kOverview + kNoSpace;
            break;
        case Where::work_folder:
            free_pages = 0;  // folders take no room on tmpfs, files do
            break;
        case Where::part_tiles:
            free_pages = work_pages + part_pages / 2;
            break;
        case Where::merge:
            // The merge copies a tile, then removes the parts' files of it.
            free_pages = work_pages + part_pages + first_part_tile / 2;
            break;
        case Where::index_file: {
            free_pages = tile_pages + work_pages;
            const std::string file = c.file;
            for (const std::string &name : kIndexOrder) {
                if (name == file) break;
                free_pages += file_pages(name);
            }
            const std::string ext = file.substr(file.size() - 4);
            // A shapefile's .shx gets its first page when the .shp is created.
            if (ext == ".shp") free_pages += 1;
            if (ext == ".shx") free_pages -= 1;
            const uint64_t own = file_pages(file) - (ext == ".shx" ? 1 : 0);
            free_pages += own / 2;
            tail = "\nFailed to write tile index file out/" + file + kNoSpace;
            break;
        }
    }

    // The lock of the tile prefix (a small file beside the tiles) takes a
    // page while the run lasts.
    free_pages += 1;

    TempDir dir;
    SmallTmpfs fs(dir / "out", kFileSystemBytes);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    ASSERT_TRUE(fs.leave_free(free_pages)) << free_pages << " pages";
    const Bytes list = read_file(*survey_ / "list.txt");
    const Bytes a = read_file(*survey_ / "a.las");
    const Bytes b = read_file(*survey_ / "b.las");

    const ChildRun failed = run(c.program, dir.path());
    EXPECT_EQ(failed.status, 255) << failed.out;
    EXPECT_TRUE(ends_matching(failed.out, tail)) << "expected the end\n"
                                                 << tail << "\ngot\n"
                                                 << failed.out;
    EXPECT_EQ(failed.out.find("Elapsed time"), std::string::npos);
    EXPECT_EQ(failed.err, "");
    EXPECT_TRUE(read_file(*survey_ / "list.txt") == list);
    EXPECT_TRUE(read_file(*survey_ / "a.las") == a);
    EXPECT_TRUE(read_file(*survey_ / "b.las") == b);

    fs.remove_filler();
    const ChildRun again = run(c.program, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(mask_elapsed(again.out), ref.out);
    const std::map<std::string, Bytes> left = list_files(dir / "out");
    EXPECT_EQ(left.size(), ref.files.size());
    for (const auto &[name, bytes] : ref.files) {
        const auto at = left.find(name);
        EXPECT_TRUE(at != left.end() && at->second == bytes) << name;
    }
    for (const auto &[name, bytes] : left) EXPECT_TRUE(ref.files.count(name)) << name << " left";
    EXPECT_EQ(folders_in(dir / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SpaceRunsOut, FullFileSystem, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FullCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
