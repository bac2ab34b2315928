// Reliability: lists naming files that hold no LAS at all, headers whose
// counts or extents lie, inputs that change between the survey and the
// distribution, pipes where files are expected, coordinates beyond the
// statistics' starting values, and the fuzz target's findings replayed.
// Every run must either succeed or end with its message and status 255, and
// leave no tile that an independent reader would find corrupt: the checks of
// tile_checks.h are applied to everything a run leaves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>

#include "Kavelin.h"
#include "kavelin_run.h"
#include "tile_checks.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// Seconds a run may take before it counts as hung; far beyond what any run
// here needs.
constexpr unsigned kTimeLimit = 120;

std::string lines(const Findings &findings) {
    std::string text;
    for (const auto &f : findings) text += "  " + f + "\n";
    return text;
}

ChildRun kavelin(const std::string &dir, const std::vector<std::string> &args,
                 const std::string &stdin_text = "") {
    return run_program(kavelin_path(), args, dir, kTimeLimit, {}, stdin_text);
}

// How the run ended and what it left, as findings.
Findings soundness(const std::string &dir, const std::vector<std::string> &args,
                   const ChildRun &r) {
    Findings all = check_ending(r, "run");
    for (const auto &f : check_run(tiling_run(dir, args), r.status == 0)) all.push_back(f);
    return all;
}

std::string last_line(const std::string &out) {
    size_t end = out.size();
    while (end > 0 && out[end - 1] == '\n') --end;
    const size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1));
}

// The version and point format of a survey's inputs.
struct Kind {
    const char *label;
    uint8_t minor;
    uint8_t format;
    uint16_t extra_bytes;
};

const Kind kLas12{"las12", 2, 0, 0};
const Kind kLas13{"las13_format1", 3, 1, 0};
const Kind kLas14{"las14_format6", 4, 6, 0};
const Kind kLas14Wide{"las14_format8_extra_bytes", 4, 8, 3};

// Points at the given real X and Y, Z from 10 up, returns 1 to 3 (LAS 1.2
// format 0). Of another kind: LAS 1.3 or 1.4 with returns 1 to 15 in formats
// 6 to 8 (1 to 7 below), and in LAS 1.4 a WKT record and an extended VLR of
// the input's own (`tag`) after its records.
LasFile points_at(const std::vector<std::pair<double, double>> &xy, const Kind &kind = kLas12,
                  uint8_t tag = 0) {
    LasFile f;
    f.version_minor = kind.minor;
    f.format = kind.format;
    f.extra_bytes = kind.extra_bytes;
    const bool wide = kind.format >= 6;
    if (wide) {
        f.global_encoding = 1u << 4;
        f.vlrs = wkt_vlr("PROJCS[\"fixture\",GEOGCS[\"WGS 84\"]]");
        f.vlr_count = 1;
    }
    if (kind.minor == 4) {
        f.evlrs = make_evlr("reliability", static_cast<uint16_t>(100 + tag),
                            Bytes(10u + tag, static_cast<uint8_t>(0xE0 + tag)));
        f.evlr_count = 1;
    }
    int k = 0;
    for (const auto &[x, y] : xy) {
        if (kind.minor == 2)
            f.add(x, y, 10 + k, static_cast<uint8_t>(1 + k % 3), 3);
        else
            f.add(x, y, 10 + k, static_cast<uint8_t>(1 + (5 * k + tag) % (wide ? 15 : 7)),
                  wide ? 15 : 7);
        ++k;
    }
    return f;
}

// The command line for inputs of `kind`: with -x for LAS 1.3 and 1.4.
std::vector<std::string> for_kind(std::vector<std::string> args, const Kind &kind) {
    if (kind.minor >= 3) args.push_back("-x");
    return args;
}

// ---- The checks themselves ----------------------------------------------------

// A sound survey of two inputs over a 2 x 2 grid of tiles of 100.
void write_two_inputs(Survey &s, const Kind &kind = kLas12) {
    s.add("a.las", points_at({{0, 0}, {30, 70}, {95, 20}, {100, 100}, {50, 50}}, kind, 1));
    s.add("b.las", points_at({{120, 140}, {200, 200}, {105, 5}, {199, 101}, {20, 180}}, kind, 2));
    s.write_list();
}

TEST(TileChecks, SoundRunHasNoFindings) {
    for (const Kind &kind : {kLas12, kLas13, kLas14, kLas14Wide}) {
        for (const std::vector<std::string> &plain :
             {std::vector<std::string>{"list.txt", "t_", "100"},
              std::vector<std::string>{"list.txt", "t_", "100", "-b", "10", "-r", "0.5"}}) {
            SCOPED_TRACE(std::string(kind.label) + (plain.size() == 3 ? "" : " with a buffer"));
            const std::vector<std::string> args = for_kind(plain, kind);
            Survey s;
            write_two_inputs(s, kind);
            const ChildRun r = kavelin(s.dir.path(), args);
            ASSERT_EQ(r.status, 0) << r.out;
            const TilingRun run = tiling_run(s.dir.path(), args);
            EXPECT_EQ(check_run(run, true), Findings{});
            EXPECT_EQ(check_tile_files(tile_files(run)), Findings{});
            EXPECT_GE(tile_files(run).size(), 4u);
            // The model of the run gives every tile byte for byte.
            const std::optional<ModelRun> model = model_run(run);
            ASSERT_TRUE(model.has_value());
            for (const auto &[name, bytes] : model->tiles)
                EXPECT_TRUE(read_file(s.dir / name) == bytes) << name;
        }
    }
}

// A sound run, then one tile file changed; the checks must notice.
struct Tampering {
    const char *label;
    std::function<void(Bytes &)> change;
    const char *expected;  // a part of one finding
    const Kind *kind = &kLas12;
};

void PrintTo(const Tampering &c, std::ostream *os) {
    *os << c.label;
}

class TileChecksFind : public ::testing::TestWithParam<Tampering> {};

TEST_P(TileChecksFind, TheTamperedTile) {
    const Tampering &c = GetParam();
    Survey s;
    write_two_inputs(s, *c.kind);
    const std::vector<std::string> args = for_kind({"list.txt", "t_", "100", "-b", "10"}, *c.kind);
    ASSERT_EQ(kavelin(s.dir.path(), args).status, 0);
    const std::string tile = s.dir / "t_R1C1.las";
    ASSERT_EQ(check_run(tiling_run(s.dir.path(), args), true), Findings{});
    Bytes bytes = read_file(tile);
    c.change(bytes);
    write_file(tile, bytes);
    const Findings f = check_run(tiling_run(s.dir.path(), args), true);
    bool found = false;
    for (const auto &line : f) found = found || line.find(c.expected) != std::string::npos;
    EXPECT_TRUE(found) << "no finding mentions \"" << c.expected << "\":\n" << lines(f);
}

const size_t kFirstRecord = 227;

// Of a LAS 1.4 tile: where its records start and its extended VLRs start.
size_t records_at(const Bytes &b) {
    return value_at<uint32_t>(b, 96);
}
size_t evlrs_at(const Bytes &b) {
    return static_cast<size_t>(value_at<uint64_t>(b, 235));
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, TileChecksFind,
    ::testing::Values(
        Tampering{"count_raised",
                  [](Bytes &b) { put_at<uint32_t>(b, 107, value_at<uint32_t>(b, 107) + 1); },
                  "the header counts"},
        Tampering{"by_return_count_changed", [](Bytes &b) { put_at<uint32_t>(b, 111, 77); },
                  "records of return 1"},
        Tampering{"max_z_changed",
                  [](Bytes &b) {
                      const double z = 1234.5;
                      memcpy(b.data() + offsetof(LAS12Header, MaxZ), &z, sizeof z);
                  },
                  "MaxZ 1234.5"},
        Tampering{"last_record_dropped", [](Bytes &b) { b.erase(b.end() - 20, b.end()); },
                  "bytes long, but OffsetToData"},
        Tampering{"partial_record_appended", [](Bytes &b) { b.insert(b.end(), 7, 0); },
                  "bytes long, but OffsetToData"},
        Tampering{"offset_beyond_the_end",
                  [](Bytes &b) { put_at<uint32_t>(b, 96, static_cast<uint32_t>(b.size() + 1)); },
                  "beyond the end of the file"},
        Tampering{"record_duplicated_and_counted",
                  [](Bytes &b) {
                      b.insert(b.end(), b.begin() + kFirstRecord, b.begin() + kFirstRecord + 20);
                      put_at<uint32_t>(b, 107, value_at<uint32_t>(b, 107) + 1);
                      put_at<uint32_t>(b, 111, value_at<uint32_t>(b, 111) + 1);
                  },
                  "times as an own record, the inputs give it 1"},
        Tampering{"record_changed",
                  [](Bytes &b) { b[kFirstRecord + 12] ^= 0xFF; },  // its intensity
                  "the inputs give it 0"},
        Tampering{"record_removed_and_uncounted",
                  [](Bytes &b) {
                      b.erase(b.begin() + kFirstRecord, b.begin() + kFirstRecord + 20);
                      put_at<uint32_t>(b, 107, value_at<uint32_t>(b, 107) - 1);
                  },
                  "lacks"},
        // LAS 1.4 point format 6: 64-bit counts, 15 returns, extended VLRs.
        Tampering{"las14_count_raised",
                  [](Bytes &b) { put_at(b, 247, value_at<uint64_t>(b, 247) + 1); },
                  "the header counts 5 point records, the file holds 4", &kLas14},
        Tampering{"las14_count_of_return_9_changed", [](Bytes &b) { put_at(b, 255 + 8 * 8, 4ull); },
                  "records of return 9", &kLas14},
        Tampering{
            "las14_legacy_count_set_in_format_6",
            [](Bytes &b) { put_at(b, 107, static_cast<uint32_t>(value_at<uint64_t>(b, 247))); },
            "the legacy point count is 4, its rule gives 0", &kLas14},
        Tampering{"las14_return_number_of_4_bits_changed",
                  [](Bytes &b) { b[records_at(b) + 14] ^= 8; }, "records of return", &kLas14},
        Tampering{"las14_header_size_of_las12", [](Bytes &b) { put_at(b, 94, uint16_t{227}); },
                  "HeaderSize 227, less than the 375 bytes", &kLas14},
        Tampering{"las14_waveform_data_named", [](Bytes &b) { put_at(b, 227, uint64_t{5}); },
                  "waveform data at byte 5", &kLas14},
        Tampering{"las14_evlr_start_moved",
                  [](Bytes &b) { put_at(b, 235, value_at<uint64_t>(b, 235) + 1); },
                  "extended VLRs' start as byte", &kLas14},
        Tampering{"las14_evlr_start_without_evlrs",
                  [](Bytes &b) {
                      b.resize(evlrs_at(b));
                      put_at(b, 243, uint32_t{0});
                  },
                  "but counts none", &kLas14},
        Tampering{"las14_evlr_cut_short", [](Bytes &b) { b.pop_back(); },
                  "extended VLR 1 of 1 at byte", &kLas14},
        Tampering{"las14_evlr_dropped", [](Bytes &b) { b.resize(evlrs_at(b)); },
                  "has no whole 60-byte header", &kLas14},
        Tampering{"las14_bytes_after_the_evlrs", [](Bytes &b) { b.push_back(0); },
                  "1 bytes after its 1 extended VLRs", &kLas14},
        Tampering{"las14_evlr_of_no_input", [](Bytes &b) { b.back() ^= 0xFF; },
                  "its extended VLRs are not those of an input", &kLas14},
        Tampering{"las14_record_in_place_of_the_evlrs",
                  [](Bytes &b) {
                      const size_t at = evlrs_at(b);
                      b.resize(at);
                      b.insert(b.end(), b.begin() + static_cast<long>(records_at(b)),
                               b.begin() + static_cast<long>(records_at(b) + 30));
                  },
                  "bytes long, but OffsetToData", &kLas14},
        Tampering{"las13_header_size_of_las14", [](Bytes &b) { put_at(b, 94, uint16_t{375}); },
                  "its bytes before the points are those of no input", &kLas13},
        Tampering{"las13_count_raised",
                  [](Bytes &b) { put_at<uint32_t>(b, 107, value_at<uint32_t>(b, 107) + 1); },
                  "the header counts", &kLas13}),
    [](const ::testing::TestParamInfo<Tampering> &info) { return std::string(info.param.label); });

// With a coordinate reference system the index has an overview: the survey's
// first record here; one of other bytes is found.
TEST(TileChecks, OverviewOfAnotherRecordIsFound) {
    Survey s;
    LasFile a = points_at({{0, 0}, {30, 70}, {95, 20}, {100, 100}, {50, 50}});
    a.vlrs = crs_vlr(32633);
    a.vlr_count = 1;
    s.add("a.las", a);
    s.write_list();
    const std::vector<std::string> args = {"list.txt", "t_", "100", "-s"};
    ASSERT_EQ(kavelin(s.dir.path(), args).status, 0);
    const TilingRun run = tiling_run(s.dir.path(), args);
    EXPECT_EQ(check_run(run, true), Findings{});
    const std::string overview = s.dir / "t__Tiles_overview.las";
    Bytes bytes = read_file(overview);
    ASSERT_EQ(bytes.size(), parse_las(bytes).header.OffsetToData + 20u);
    bytes[bytes.size() - 20 + 12] ^= 0xFF;  // the record's intensity
    write_file(overview, bytes);
    const Findings f = check_run(run, true);
    ASSERT_EQ(f.size(), 1u) << lines(f);
    EXPECT_NE(f[0].find("t__Tiles_overview.las: record 0 is not record 0 of a.las"),
              std::string::npos)
        << lines(f);
}

TEST(TileChecks, MissingTileIsFound) {
    Survey s;
    write_two_inputs(s);
    const std::vector<std::string> args = {"list.txt", "t_", "100"};
    ASSERT_EQ(kavelin(s.dir.path(), args).status, 0);
    ASSERT_EQ(unlink((s.dir / "t_R2C2.las").c_str()), 0);
    const Findings f = check_run(tiling_run(s.dir.path(), args), true);
    ASSERT_FALSE(f.empty());
    EXPECT_NE(f[0].find("t_R2C2.las: missing"), std::string::npos) << lines(f);
}

TEST(TileChecks, ProvisionalTilesOfAFailedRunMayHoldFewerRecords) {
    // b.las ends early: the run fails before the headers are rewritten, so
    // the tiles still carry their creators' headers, with some records.
    Survey s;
    s.add("a.las", points_at({{0, 0}, {30, 70}, {95, 20}, {100, 100}, {50, 50}}));
    LasFile b = points_at({{120, 140}, {200, 200}});
    b.claimed_points = 9;
    s.add("b.las", b);
    s.write_list();
    const std::vector<std::string> args = {"list.txt", "t_", "100"};
    const ChildRun r = kavelin(s.dir.path(), args);
    ASSERT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(soundness(s.dir.path(), args, r), Findings{});

    // A partial record in a provisional tile, or a record no input holds.
    const std::string tile = s.dir / "t_R1C1.las";
    Bytes bytes = read_file(tile);
    bytes.insert(bytes.end(), 5, 0);
    write_file(tile, bytes);
    Findings f = check_run(tiling_run(s.dir.path(), args), false);
    EXPECT_EQ(f.size(), 1u) << lines(f);
    bytes.erase(bytes.end() - 5, bytes.end());
    bytes[bytes.size() - 1] ^= 0x40;
    write_file(tile, bytes);
    f = check_run(tiling_run(s.dir.path(), args), false);
    EXPECT_EQ(f.size(), 1u) << lines(f);
}

// ---- Lists that name no LAS file at all ---------------------------------------------

std::string not_las_signature(const std::string &name) {
    return "\n" + name + " is not a valid .las file\n\n" + "\n" + name +
           " is not a valid LAS file\n";
}

Bytes png_bytes() {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (int k = 0; k < 300; ++k) b.push_back(static_cast<uint8_t>(k * 7));
    return b;
}

Bytes jpeg_bytes() {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
    for (int k = 0; k < 300; ++k) b.push_back(static_cast<uint8_t>(k * 13 + 1));
    return b;
}

const std::string kNotes =
    "LASF survey notes, typed by hand: flight lines 1 to 12, no point data here.\n";

struct NoLas {
    const char *label;
    std::function<void(const TempDir &)> setup;  // writes list.txt and what it names
    std::function<std::string()> out;            // stdout after the banner
};

void PrintTo(const NoLas &c, std::ostream *os) {
    *os << c.label;
}

class NoLasAtAll : public ::testing::TestWithParam<NoLas> {};

TEST_P(NoLasAtAll, IsRefusedByNameBeforeAnyTile) {
    const NoLas &c = GetParam();
    TempDir dir;
    c.setup(dir);
    const auto before = list_files(dir.path());
    const std::vector<std::string> args = {"list.txt", "t_", "100", "-b", "5", "-s"};
    const ChildRun r = kavelin(dir.path(), args);
    EXPECT_EQ(r.out, banner_text() + c.out());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(soundness(dir.path(), args, r), Findings{});
    EXPECT_TRUE(list_files(dir.path()) == before) << "a file was written or changed";
}

std::function<void(const TempDir &)> files(const std::vector<std::pair<std::string, Bytes>> &named,
                                           const std::string &list) {
    return [=](const TempDir &dir) {
        for (const auto &[name, bytes] : named) write_file(dir / name, bytes);
        write_text(dir / "list.txt", list);
    };
}

Bytes text_bytes(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// The first name the survey reads from a list of these bytes, as printed
// (a name holding a zero byte is printed up to it).
std::string first_name(const Bytes &list) {
    std::string name;
    size_t k = 0;
    while (k < list.size() && isspace(list[k])) ++k;
    while (k < list.size() && !isspace(list[k])) name.push_back(static_cast<char>(list[k++]));
    return name.substr(0, name.find('\0'));
}

std::vector<NoLas> no_las_cases() {
    std::vector<NoLas> cases;
    cases.push_back({"text_file",
                     files({{"notes.las", text_bytes("Flight notes\n")}}, "notes.las\n"),
                     [] { return not_las_signature("notes.las"); }});
    cases.push_back({"png_image", files({{"photo.las", png_bytes()}}, "photo.las\n"),
                     [] { return not_las_signature("photo.las"); }});
    cases.push_back(
        {"jpeg_image_after_a_png",
         files({{"photo.las", png_bytes()}, {"scan.las", jpeg_bytes()}}, "photo.las scan.las\n"),
         [] { return not_las_signature("photo.las"); }});
    cases.push_back({"empty_file", files({{"empty.las", {}}}, "empty.las\n"),
                     [] { return not_las_signature("empty.las"); }});
    cases.push_back({"zero_bytes", files({{"zeros.las", Bytes(4096, 0)}}, "zeros.las\n"),
                     [] { return not_las_signature("zeros.las"); }});
    cases.push_back({"three_bytes_of_signature",
                     files({{"las.las", text_bytes("LAS")}}, "las.las\n"),
                     [] { return not_las_signature("las.las"); }});
    // Text that begins with the signature: the version byte is a letter.
    cases.push_back({"text_beginning_with_the_signature",
                     files({{"notes.las", text_bytes(kNotes)}}, "notes.las\n"), [] {
                         return std::string("\nCannot handle las files of version ") +
                                static_cast<char>(48 + kNotes[24]) + ".x\n" +
                                "\nnotes.las is not a valid LAS file\n";
                     }});
    cases.push_back({"signature_then_the_end",
                     files({{"cut.las", text_bytes("LASF and nothing more")}}, "cut.las\n"), [] {
                         return std::string(
                                    "\nFile cut.las ends before the end of its LAS header (107 "
                                    "bytes are needed)\n") +
                                "\ncut.las is not a valid LAS file\n";
                     }});
    cases.push_back(
        {"image_names",
         files({{"photo.png", png_bytes()}, {"scan.jpg", jpeg_bytes()}}, "photo.png\nscan.jpg\n"),
         [] {
             return std::string("\nFile extension of photo.png is not .las\n") +
                    "\nphoto.png is not a valid LAS file\n";
         }});
    cases.push_back({"link_to_an_empty_device",
                     [](const TempDir &dir) {
                         ASSERT_EQ(symlink("/dev/null", (dir / "null.las").c_str()), 0);
                         write_text(dir / "list.txt", "null.las\n");
                     },
                     [] { return not_las_signature("null.las"); }});
    // The list itself is an image: its first "name" is binary.
    for (const auto &[label, bytes] :
         {std::pair<const char *, Bytes>{"list_is_a_png", png_bytes()},
          std::pair<const char *, Bytes>{"list_is_a_jpeg", jpeg_bytes()}}) {
        const Bytes list = bytes;
        cases.push_back({label, [list](const TempDir &dir) { write_file(dir / "list.txt", list); },
                         [list] {
                             const std::string n = first_name(list);
                             return "Unable to open file " + n + " in file_access()\n" + "\nFile " +
                                    n + " does NOT exist\n" + "\n" + n +
                                    " is not a valid LAS file\n";
                         }});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lists, NoLasAtAll, ::testing::ValuesIn(no_las_cases()),
                         [](const ::testing::TestParamInfo<NoLas> &info) {
                             return std::string(info.param.label);
                         });

// ---- Headers that lie -----------------------------------------------------------------

// a.las and c.las are sound and lay a grid from (0, 0) to (200, 200), 2 x 2
// tiles of 100; b.las, between them, lies in its header.
const std::vector<std::pair<double, double>> kOfB = {{110, 10}, {150, 50}, {199, 99},
                                                     {120, 60}, {180, 20}, {101, 90}};

struct Lie {
    const char *label;
    std::function<Bytes()> b;  // the bytes of b.las
    int status;
    std::string tail;            // the end of stdout for a refusal
    const Kind *kind = &kLas12;  // of a.las and c.las, and b.las's points_at
};

void PrintTo(const Lie &c, std::ostream *os) {
    *os << c.label;
}

class LyingHeader : public ::testing::TestWithParam<Lie> {};

TEST_P(LyingHeader, EndsCleanlyWithSoundTiles) {
    const Lie &c = GetParam();
    for (const std::vector<std::string> &plain :
         {std::vector<std::string>{"list.txt", "t_", "100"},
          std::vector<std::string>{"list.txt", "t_", "100", "-b", "10"}}) {
        SCOPED_TRACE(plain.size() == 3 ? "without a buffer" : "with a buffer");
        const std::vector<std::string> args = for_kind(plain, *c.kind);
        TempDir dir;
        write_las(dir / "a.las", points_at({{0, 0}, {40, 40}, {99, 99}, {60, 10}}, *c.kind, 1));
        write_file(dir / "b.las", c.b());
        write_las(dir / "c.las",
                  points_at({{0, 150}, {200, 200}, {100, 100}, {150, 120}}, *c.kind, 3));
        write_text(dir / "list.txt", "a.las\nb.las\nc.las\n");
        const ChildRun r = kavelin(dir.path(), args);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.status == 255) {
            EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
        }
        EXPECT_EQ(soundness(dir.path(), args, r), Findings{});
    }
}

// A case's label made of parts, kept for the run of the suite.
const char *label(const std::string &text) {
    static std::set<std::string> labels;
    return labels.insert(text).first->c_str();
}

std::vector<Lie> lies() {
    std::vector<Lie> cases;
    cases.push_back({"claims_more_points",
                     [] {
                         LasFile b = points_at(kOfB);
                         b.claimed_points = 11;
                         return las_bytes(b);
                     },
                     255,
                     "\nFile b.las ends after 6 of the 11 point records its header declares\n"});
    cases.push_back({"claims_fewer_points_than_held",
                     [] {
                         LasFile b = points_at(kOfB);
                         b.claimed_points = 3;
                         return las_bytes(b);
                     },
                     0, ""});
    cases.push_back({"claims_no_points_but_holds_some",
                     [] {
                         LasFile b = points_at(kOfB);
                         b.claimed_points = 0;
                         return las_bytes(b);
                     },
                     0, ""});
    cases.push_back({"extent_larger_than_the_records",
                     [] {
                         LasFile b = points_at(kOfB);
                         b.extent = std::vector<double>{50, 250, -50, 150, -500, 500};
                         return las_bytes(b);
                     },
                     0, ""});
    cases.push_back({"extent_smaller_than_the_records",
                     [] {
                         LasFile b = points_at(kOfB);
                         b.extent = std::vector<double>{140, 160, 40, 60, 12, 13};
                         return las_bytes(b);
                     },
                     0, ""});
    cases.push_back({"extent_smaller_with_a_record_outside_the_grid",
                     [] {
                         std::vector<std::pair<double, double>> xy = kOfB;
                         xy.push_back({350, 50});
                         LasFile b = points_at(xy);
                         b.extent = std::vector<double>{101, 199, 10, 99, 10, 20};
                         return las_bytes(b);
                     },
                     255,
                     "\nPoint at X 350.000, Y 50.000 in file b.las lies outside the tile grid\n"});
    cases.push_back({"counts_by_return_lie",
                     [] {
                         Bytes b = las_bytes(points_at(kOfB));
                         for (int k = 0; k < 5; ++k)
                             put_at<uint32_t>(b, 111 + 4 * k, 1000u * (k + 1));
                         return b;
                     },
                     0, ""});
    cases.push_back({"z_extent_lies",
                     [] {
                         LasFile b = points_at(kOfB);
                         b.extent = std::vector<double>{101, 199, 10, 99, 5000, -5000};
                         return las_bytes(b);
                     },
                     0, ""});
    cases.push_back({"smaller_extent_and_more_points_claimed",
                     [] {
                         LasFile b = points_at(kOfB);
                         b.extent = std::vector<double>{140, 160, 40, 60, 12, 13};
                         b.claimed_points = 8;
                         b.trailing = Bytes(13, 0xAB);
                         Bytes bytes = las_bytes(b);
                         put_at<uint32_t>(bytes, 111, 8);
                         return bytes;
                     },
                     255,
                     "\nFile b.las ends after 6 of the 8 point records its header declares\n"});
    // LAS 1.4 (-x): the 64-bit count, the counts by return 1 to 15 and the
    // extent lie; b.las's own extended VLR after its records.
    for (const Kind *kind : {&kLas14, &kLas14Wide}) {
        const std::string k = kind->label;
        cases.push_back(
            {label(k + "_claims_more_points"),
             [kind] {
                 LasFile b = points_at(kOfB, *kind, 2);
                 b.evlrs.clear();
                 b.evlr_count = 0;
                 b.claimed_points64 = 11;
                 return las_bytes(b);
             },
             255, "\nFile b.las ends after 6 of the 11 point records its header declares\n", kind});
        cases.push_back({label(k + "_claims_fewer_points_than_held"),
                         [kind] {
                             LasFile b = points_at(kOfB, *kind, 2);
                             b.claimed_points64 = 3;
                             return las_bytes(b);
                         },
                         0, "", kind});
        cases.push_back({label(k + "_extent_smaller_than_the_records"),
                         [kind] {
                             LasFile b = points_at(kOfB, *kind, 2);
                             b.extent = std::vector<double>{140, 160, 40, 60, 12, 13};
                             return las_bytes(b);
                         },
                         0, "", kind});
        cases.push_back({label(k + "_counts_by_return_lie"),
                         [kind] {
                             Bytes b = las_bytes(points_at(kOfB, *kind, 2));
                             for (size_t r = 0; r < 15; ++r)
                                 put_at(b, 255 + 8 * r, 1000ull * (r + 1));
                             return b;
                         },
                         0, "", kind});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Survey, LyingHeader, ::testing::ValuesIn(lies()),
                         [](const ::testing::TestParamInfo<Lie> &info) {
                             return std::string(info.param.label);
                         });

// ---- Coordinates beyond the statistics' starting values -------------------------------

// Each command line run on the survey succeeds and leaves sound tiles.
void expect_sound_runs(const Survey &s, const std::vector<std::vector<std::string>> &runs) {
    for (const std::vector<std::string> &args : runs) {
        const ChildRun r = kavelin(s.dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(soundness(s.dir.path(), args, r), Findings{});
    }
}

// The statistics of a tile start from 1e13 and -1e13; a tile whose records
// all lie beyond must still get their true extremes in its header.
TEST(Extremes, HeightsAboveTenToTheThirteenth) {
    Survey s;
    LasFile a;
    a.scale[2] = 1.0e6;
    for (int k = 0; k < 6; ++k) a.add(10.0 * k, 7.0 * k, 2.0e13 + 1.0e6 * k);
    a.add(0, 50, -3.0e13);  // and one far below -1e13, alone in its tile
    s.add("a.las", a);
    s.write_list();
    expect_sound_runs(s, {{"list.txt", "t_", "26"}, {"list.txt", "b_", "26", "-b", "3"}});
}

TEST(Extremes, PlanimetricCoordinatesAboveTenToTheThirteenth) {
    // The merged extent's minima stay at 1e13 when every input lies beyond
    // (the survey's accumulators start there), so the grid begins at 1e13;
    // the tiles' own extents must still be those of their records.
    Survey s;
    LasFile a;
    a.offset[0] = 2.0e13;
    a.offset[1] = 3.0e13;
    for (int k = 0; k < 5; ++k) a.add(2.0e13 + 10 * k, 3.0e13 + 20 * k, 5);
    s.add("a.las", a);
    s.write_list();
    expect_sound_runs(s, {{"list.txt", "t_", "1000000000000"}});
}

// ---- Pipes where files are expected -----------------------------------------------------

TEST(Pipes, ListOnAPipeIsRefusedAfterItsFirstReading) {
    // A rerun, and a resumed split run, read the list again from its start;
    // a pipe can be read once.
    Survey s;
    s.add("a.las", points_at({{0, 0}, {50, 50}}));
    const std::vector<std::string> args = {"/dev/stdin", "t_", "100"};
    const ChildRun r = kavelin(s.dir.path(), args, "a.las\n");
    EXPECT_EQ(r.out, banner_text() +
                         "\nList file /dev/stdin cannot be read again from its start; name a "
                         "regular file\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(check_ending(r, "run"), Findings{});
}

TEST(Pipes, InputThatIsAPipeIsRefusedWithoutWaiting) {
    Survey s;
    s.add("a.las", points_at({{0, 0}, {50, 50}}));
    ASSERT_EQ(mkfifo((s.dir / "p.las").c_str(), 0644), 0);
    write_text(s.dir / "list.txt", "a.las\np.las\n");
    const std::vector<std::string> args = {"list.txt", "t_", "100"};
    const ChildRun r = kavelin(s.dir.path(), args);
    EXPECT_FALSE(r.timed_out) << "the run waited for a writer on the pipe";
    EXPECT_EQ(r.out, banner_text() + "\np.las is a pipe, not a LAS file\n" +
                         "\np.las is not a valid LAS file\n");
    EXPECT_EQ(r.status, 255);
}

TEST(Pipes, OutputNameThatIsAPipeIsRefusedBeforeAnyTile) {
    for (const std::string &pipe : {std::string("t_R1C1.las"), std::string("t__TileCoords.dbf")}) {
        SCOPED_TRACE(pipe);
        Survey s;
        s.add("a.las", points_at({{0, 0}, {50, 50}}));
        s.write_list();
        ASSERT_EQ(mkfifo((s.dir / pipe).c_str(), 0644), 0);
        const std::vector<std::string> args = {"list.txt", "t_", "100", "-s"};
        const ChildRun r = kavelin(s.dir.path(), args);
        EXPECT_FALSE(r.timed_out) << "the run waited for a reader on the pipe";
        EXPECT_TRUE(ends_with(r.out, "\nOutput file " + pipe +
                                         " is a pipe, not a file a run can write; choose another "
                                         "tile prefix\n"))
            << r.out;
        EXPECT_EQ(r.status, 255);
        EXPECT_FALSE(file_exists(s.dir / "t_R1C2.las"));
    }
}

// ---- Inputs that change between the survey and the distribution -----------------------

// The driver's phases, in its order, with `between` run after the span
// check and before the distribution: the inputs are surveyed as they are,
// then one may be replaced. A hang ends the process by its alarm. The first
// phase that fails gives the status returned.
RunStatus run_phases(const TempDir &dir, double tile_size, double buffer,
                     const std::function<void()> &between) {
    alarm(kTimeLimit);
    if (chdir(dir.path().c_str()) != 0) _exit(98);
    SurveyInputs list;
    if (read_list_file("list.txt", &list).failed()) _exit(97);
    LAS12Header merged;
    SurveyResult survey;
    if (RunStatus s = survey_list(list, "list.txt", &merged, &survey); s.failed()) return s;
    TilingOptions options;
    options.buffer = buffer;
    options.tile_size = tile_size;
    ::TileGrid grid;
    if (RunStatus s = lay_tile_grid(&merged, options, &grid); s.failed()) return s;
    const TileNames names = build_tile_names(&grid, "t_");
    if (RunStatus s = check_output_names(list, "list.txt", &grid, names, {}); s.failed()) return s;
    if (RunStatus s = check_number_tiles_per_las(list, tile_size, &grid, buffer); s.failed())
        return s;
    between();
    DistributionJob job;
    job.inputs = &list;
    job.survey = &survey;
    job.grid = &grid;
    job.tile_size = tile_size;
    job.buffer = buffer;
    job.files = &names;
    job.threads = distribution_threads();
    DistributionResult distributed = distribute_points(job);
    if (distributed.status.failed()) return distributed.status;
    return finalize_tile_headers(names, distributed.tiles, distributed.last, inputs_layout(survey),
                                 ListInputs{});
}

// The phases in a child process, which ends as the program would.
RunResult phases(const TempDir &dir, double tile_size, double buffer,
                 const std::function<void()> &between) {
    return run_in_child([&] {
        try {
            exit(end_run(run_phases(dir, tile_size, buffer, between)));
        } catch (const std::exception &e) {
            // The program catches no exception either.
            printf("\nuncaught exception: %s\n", e.what());
            fflush(stdout);
            abort();
        }
    });
}

constexpr int kEither = -2;  // status 0 with sound tiles, or a refusal

struct Change {
    const char *label;
    std::function<void(const TempDir &)> replace_b;
    int status;                      // 0, 255 or kEither
    std::string tail;                // a refusal's message, or a name its last line holds
    const char *fault;               // non-empty: a known fault of the distribution
    bool needs_permissions = false;  // a test of file modes, moot for root
};

void PrintTo(const Change &c, std::ostream *os) {
    *os << c.label;
}

class ChangedAfterSurvey : public ::testing::TestWithParam<Change> {};

const std::vector<std::pair<double, double>> kOfA = {{0, 0}, {40, 40}, {99, 99}, {60, 150}};
const std::vector<std::pair<double, double>> kOfBSound = {{110, 10}, {150, 50}, {200, 200}};

TEST_P(ChangedAfterSurvey, EndsCleanlyWithSoundTiles) {
    const Change &c = GetParam();
    if (c.needs_permissions && geteuid() == 0)
        GTEST_SKIP() << "running as root, whom file modes do not keep from reading";
    bool all_well = true;
    std::string what;
    for (double buffer : {0.0, 10.0}) {
        TempDir dir;
        write_las(dir / "a.las", points_at(kOfA));
        write_las(dir / "b.las", points_at(kOfBSound));
        write_text(dir / "list.txt", "a.las\nb.las\n");
        TilingRun run{dir.path(), "list.txt", "t_", 50, buffer, 0, std::nullopt};
        run.grid = lay_grid(run);  // as the survey saw the inputs
        ASSERT_TRUE(run.grid);
        const RunResult r = phases(dir, 50, buffer, [&] { c.replace_b(dir); });
        const Findings f = check_run(run, r.status == 0);
        const bool refused =
            r.status == 255 &&
            (ends_with(r.out, c.tail) || last_line(r.out).find(c.tail) != std::string::npos);
        const bool ended = c.status == kEither ? r.status == 0 || refused
                           : c.status == 255   ? refused
                                               : r.status == c.status;
        const bool ok = ended && f.empty();
        if (!ok) {
            all_well = false;
            what += "buffer " + std::to_string(buffer) + ": status " + std::to_string(r.status) +
                    ", output ending \"" +
                    r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0) + "\"\n" + lines(f);
        }
    }
    if (!all_well && *c.fault != '\0') GTEST_SKIP() << c.fault << "\n" << what;
    EXPECT_TRUE(all_well) << what;
    if (all_well && *c.fault != '\0')
        printf("The known fault \"%s\" no longer shows: drop the note.\n", c.fault);
}

void replace_with(const TempDir &dir, const LasFile &f) {
    write_las(dir / "b.las", f);
}

std::vector<Change> changes() {
    std::vector<Change> cases;
    cases.push_back(
        {"more_records",
         [](const TempDir &dir) {
             replace_with(
                 dir,
                 points_at({{110, 10}, {150, 50}, {200, 200}, {190, 110}, {101, 101}, {170, 30}}));
         },
         0, "", ""});
    cases.push_back({"fewer_records_than_declared",
                     [](const TempDir &dir) {
                         LasFile b = points_at(kOfBSound);
                         b.claimed_points = 5;
                         replace_with(dir, b);
                     },
                     255, "\nFile b.las ends after 3 of the 5 point records its header declares\n",
                     ""});
    cases.push_back(
        {"records_outside_the_grid",
         [](const TempDir &dir) {
             replace_with(dir, points_at({{110, 10}, {500, 500}}));
         },
         255, "\nPoint at X 500.000, Y 500.000 in file b.las lies outside the tile grid\n", ""});
    cases.push_back({"another_point_format",
                     [](const TempDir &dir) {
                         LasFile b = points_at(kOfBSound);
                         b.format = 1;
                         replace_with(dir, b);
                     },
                     255,
                     "\nFile b.las has changed since the survey: its header now gives another "
                     "version or point format\n",
                     ""});
    cases.push_back({"another_scale",
                     [](const TempDir &dir) {
                         LasFile b;
                         b.scale[0] = b.scale[1] = 0.001;
                         for (const auto &[x, y] : kOfBSound) b.add(x, y, 10);
                         replace_with(dir, b);
                     },
                     255,
                     "\nFile b.las has changed since the survey: its header now gives another "
                     "scale factor or offset\n",
                     ""});
    cases.push_back({"extent_inverted",
                     [](const TempDir &dir) {
                         LasFile b = points_at(kOfBSound);
                         b.extent = std::vector<double>{200, 110, 200, 10, 10, 12};
                         replace_with(dir, b);
                     },
                     255,
                     "\nFile b.las has changed since the survey: its header now gives a minimum "
                     "above its maximum\n",
                     ""});
    cases.push_back({"made_unreadable",
                     [](const TempDir &dir) { ASSERT_EQ(chmod((dir / "b.las").c_str(), 0), 0); },
                     255, "\nCannot open b.las for point distribution to tiles\n", "", true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Distribution, ChangedAfterSurvey, ::testing::ValuesIn(changes()),
                         [](const ::testing::TestParamInfo<Change> &info) {
                             return std::string(info.param.label);
                         });

// ---- The fuzz target's findings --------------------------------------------------------

// Each file of tests/fuzz/regressions is the bytes of one LAS input that the
// fuzz target found at fault; they are tiled the same three ways and checked
// the same way here, in every build of the suite.
std::string regressions_dir() {
    return std::string(KAVELIN_EXAMPLES_DIR) + "/../../fuzz/regressions";
}

std::vector<std::string> regression_files() {
    std::vector<std::string> names;
    if (DIR *d = opendir(regressions_dir().c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] != '.' && name != "README.md") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FuzzRegressions, EveryFindingTilesSoundly) {
    const std::vector<std::string> names = regression_files();
    ASSERT_FALSE(names.empty()) << "no fixtures in " << regressions_dir();
    SingleFileOptions options;
    options.program = kavelin_path();
    options.timeout_seconds = kTimeLimit;
    for (const std::string &name : names) {
        const Bytes bytes = read_file(regressions_dir() + "/" + name);
        EXPECT_EQ(tile_single_file(bytes.data(), bytes.size(), options), Findings{}) << name;
    }
}

// The fuzz target takes LAS 1.2 bytes once more with -x, which must change
// nothing: a program that, given -x, ends or prints or writes otherwise than
// Kavelin (a wrapper of it) is found.
struct XChange {
    const char *label;
    const char *change;  // shell commands run after Kavelin when -x is given
    const char *expected;
};

void PrintTo(const XChange &c, std::ostream *os) {
    *os << c.label;
}

class SingleFileFinds : public ::testing::TestWithParam<XChange> {};

TEST_P(SingleFileFinds, AnXThatChangesALas12Run) {
    const XChange &c = GetParam();
    TempDir bin;
    const std::string wrapper = bin / "kavelin-wrapper";
    const std::string script = "#!/bin/sh\n\"" + kavelin_path() +
                               "\" \"$@\"\nstatus=$?\nfor a in \"$@\"; do\n"
                               "  if [ \"$a\" = -x ]; then " +
                               c.change + "; fi\ndone\nexit $status\n";
    write_file(wrapper, Bytes(script.begin(), script.end()));
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    const Bytes las = las_bytes(points_at({{0, 0}, {30, 70}, {95, 20}, {100, 100}, {50, 50}}));
    SingleFileOptions options;
    options.timeout_seconds = kTimeLimit;
    options.program = kavelin_path();
    ASSERT_EQ(tile_single_file(las.data(), las.size(), options), Findings{});
    options.program = wrapper;
    const Findings f = tile_single_file(las.data(), las.size(), options);
    bool found = false;
    for (const auto &line : f) found = found || line.find(c.expected) != std::string::npos;
    EXPECT_TRUE(found) << "no finding mentions \"" << c.expected << "\":\n" << lines(f);
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, SingleFileFinds,
    ::testing::Values(XChange{"status", "status=255", "status 255, 0 without -x"},
                      XChange{"report", "echo one line more", "prints"},
                      XChange{"tile_changed", "printf x >> s_R1C1.las", "differs: s_R1C1.las"},
                      XChange{"file_more", ": > s_more.txt", "extra: s_more.txt"}),
    [](const ::testing::TestParamInfo<XChange> &info) { return std::string(info.param.label); });

}  // namespace
