// The tiling run's failure paths, end to end: every refusal with its exact
// output and status, which files exist afterwards, and the inputs left as
// they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>

#include "kavelin_run.h"
#include "tiling_support.h"

using namespace fixture;

namespace {

// ---- Pieces of the console report ---------------------------------------------

// The survey's lines of a list that passes: the separator, the consistency
// line and the size estimate (given as printed).
std::string survey_ok(const std::string &list, const std::string &megabytes) {
    return "- - - - - - - - - - - - - - - - - -\n\nAll files in " + list +
           " have consistent point location scale and offset\n\nApproximately " + megabytes +
           " MB to be distributed in tiles\n";
}

const std::string kSpanHeading = "\nTiles per laser file ...\n";

std::string too_many_tiles(const char *tile_size, const std::string &file) {
    return std::string("\nSpecified Tile Size (") + tile_size + ") distributes contents of file " +
           file + " in more than 99 files. Make Tile Size coarser (larger)\n";
}

const std::string kNotValid = " is not a valid LAS file\n";

// ---- Fixture inputs -----------------------------------------------------------

// A LAS 1.2 format 0 file with points at the given real X and Y.
LasFile las_with(const std::vector<std::pair<double, double>> &xy) {
    LasFile f;
    for (const auto &[x, y] : xy) f.add(x, y, 10.0);
    return f;
}

// Two points at (1, 1) and (3, 2): with tile size 10, a grid of one tile.
LasFile small_las() {
    return las_with({{1, 1}, {3, 2}});
}

std::string repeat(const std::string &text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t k = 0; k < times; ++k) out += text;
    return out;
}

// ---- Runs refused before any tile is written ------------------------------------

struct Refusal {
    const char *label;
    std::function<void(const TempDir &)> setup;
    std::vector<std::string> args;
    std::function<std::string()> out;  // exact stdout
};

class RefusedBeforeTiles : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedBeforeTiles, PrintsItsMessageAndLeavesEveryFileAsItWas) {
    const Refusal &c = GetParam();
    TempDir dir;
    if (c.setup) c.setup(dir);
    const auto before = list_files(dir.path());
    const RunResult r = run_kavelin(c.args, dir.path());
    EXPECT_EQ(r.out, c.out());
    EXPECT_EQ(r.status, 255);
    // Nothing written, nothing truncated: the same files with the same bytes.
    EXPECT_EQ(r.files.size(), before.size());
    for (const auto &[name, bytes] : before) {
        ASSERT_TRUE(r.files.count(name)) << name << " is gone";
        EXPECT_TRUE(r.files.at(name) == bytes) << name << " was changed";
    }
    for (const auto &[name, bytes] : r.files)
        EXPECT_TRUE(before.count(name)) << "new file " << name;
}

// Writes the named files, each a copy of `f`, and a list naming them.
std::function<void(const TempDir &)> inputs(const std::vector<std::string> &names, const LasFile &f,
                                            const std::string &list_text) {
    return [=](const TempDir &dir) {
        for (const auto &n : names) write_las(dir / n, f);
        write_text(dir / "list.txt", list_text);
    };
}

const std::vector<std::string> kArgs = {"list.txt", "t_", "10"};

std::vector<Refusal> survey_refusals() {
    std::vector<Refusal> cases;
    const auto B = [] { return banner_text(); };

    // The list itself.
    cases.push_back({"list_missing", nullptr, {"missing.txt", "t_", "10"}, [=] {
                         return B() + "\nCannot open ASCII file missing.txt for reading\n";
                     }});
    cases.push_back(
        {"list_through_missing_directory", nullptr, {"nodir/list.txt", "t_", "10"}, [=] {
             return B() + "\nCannot open ASCII file nodir/list.txt for reading\n";
         }});
    cases.push_back(
        {"list_through_a_file",
         [](const TempDir &d) { write_las(d / "a.las", small_las()); },
         {"a.las/list.txt", "t_", "10"},
         [=] { return B() + "\nCannot open ASCII file a.las/list.txt for reading\n"; }});
    cases.push_back({"list_is_a_directory",
                     [](const TempDir &d) { mkdir((d / "list.txt").c_str(), 0755); }, kArgs,
                     [=] { return B() + "\nCannot open ASCII file list.txt for reading\n"; }});
    cases.push_back({"list_zero_bytes", [](const TempDir &d) { write_text(d / "list.txt", ""); },
                     kArgs, [=] { return B() + "\nFile list.txt is empty!\n\n"; }});
    cases.push_back({"list_blanks_and_newlines",
                     [](const TempDir &d) { write_text(d / "list.txt", " \n\n\t  \n \r\n\n"); },
                     kArgs, [=] { return B() + "\nFile list.txt is empty!\n\n"; }});

    // An input that check_las refuses: its reason, then the survey's line.
    cases.push_back(
        {"input_missing", inputs({"a.las"}, small_las(), "a.las missing.las\n"), kArgs, [=] {
             return B() + "Unable to open file missing.las in file_access()\n" +
                    "\nFile missing.las does NOT exist\n" + "\nmissing.las" + kNotValid;
         }});
    cases.push_back(
        {"input_signature",
         [](const TempDir &d) {
             Bytes b = las_bytes(small_las());
             memcpy(b.data(), "LASG", 4);
             write_file(d / "x.las", b);
             write_text(d / "list.txt", "x.las\n");
         },
         kArgs,
         [=] { return B() + "\nx.las is not a valid .las file\n\n" + "\nx.las" + kNotValid; }});
    cases.push_back({"input_extension", inputs({"a.txt"}, small_las(), "a.txt\n"), kArgs, [=] {
                         return B() + "\nFile extension of a.txt is not .las\n" + "\na.txt" +
                                kNotValid;
                     }});
    cases.push_back({"input_record_length",
                     [](const TempDir &d) {
                         LasFile f = small_las();
                         f.format = 1;
                         f.record_length = 30;
                         write_las(d / "a.las", f);
                         write_text(d / "list.txt", "a.las\n");
                     },
                     kArgs,
                     [=] {
                         return B() +
                                "\nData format of a.las (1) is incompatible with Length of Data "
                                "Record (30)\n" +
                                "\na.las" + kNotValid;
                     }});

    // Type codes: the run stops at the first file whose code differs from
    // the first file's; the files behind it are never examined.
    cases.push_back({"type_5_then_6_then_not_las",
                     [](const TempDir &d) {
                         LasFile f6 = small_las();
                         f6.format = 1;
                         write_las(d / "a.las", small_las());
                         write_las(d / "b.las", f6);
                         write_text(d / "c.las", "not a LAS file at all\n");
                         write_text(d / "list.txt", "a.las\nb.las\nc.las\n");
                     },
                     kArgs,
                     [=] {
                         return B() +
                                "\nFile b.las in list.txt is of type 6 which is incompatible with "
                                "the type (5) of previous files in the list\n";
                     }});
    cases.push_back({"type_third_differs_from_first",
                     [](const TempDir &d) {
                         LasFile f8 = small_las();
                         f8.format = 3;
                         write_las(d / "a.las", small_las());
                         write_las(d / "b.las", small_las());
                         write_las(d / "c.las", f8);
                         write_text(d / "list.txt", "a.las b.las c.las\n");
                     },
                     kArgs,
                     [=] {
                         return B() +
                                "\nFile c.las in list.txt is of type 8 which is incompatible with "
                                "the type (5) of previous files in the list\n";
                     }});

    // Scale factors and offsets, compared exactly with the first file's.
    const std::string kSeparator = "- - - - - - - - - - - - - - - - - -\n\n";
    struct Differ {
        const char *label;
        int field;  // 0-2 scale factor X, Y, Z; 3-5 offset X, Y, Z
    };
    for (const Differ &d : {Differ{"scale_x_next_double", 0}, Differ{"scale_y_next_double", 1},
                            Differ{"scale_z_next_double", 2}, Differ{"offset_x_only", 3},
                            Differ{"offset_y_only", 4}, Differ{"offset_z_only", 5}}) {
        const int field = d.field;
        cases.push_back({d.label,
                         [field](const TempDir &dir) {
                             LasFile other = small_las();
                             if (field < 3)
                                 other.scale[field] = std::nextafter(0.01, 1.0);
                             else
                                 other.offset[field - 3] = 500.0;
                             write_las(dir / "a.las", small_las());
                             write_las(dir / "b.las", other);
                             write_text(dir / "list.txt", "a.las\nb.las\n");
                         },
                         kArgs,
                         [=] {
                             return B() + kSeparator +
                                    "Scale mismatch between file b.las and previous files in the "
                                    "list\n";
                         }});
    }
    cases.push_back(
        {"scale_third_differs_from_first",
         [](const TempDir &dir) {
             LasFile other = small_las();
             other.scale[0] = std::nextafter(0.01, 1.0);
             write_las(dir / "a.las", small_las());
             write_las(dir / "b.las", small_las());
             write_las(dir / "c.las", other);
             write_text(dir / "list.txt", "a.las b.las c.las\n");
         },
         kArgs,
         [=] {
             return B() + kSeparator +
                    "Scale mismatch between file c.las and previous files in the list\n";
         }});

    // Headers the tiling cannot use.
    for (size_t length : {107u, 150u, 226u}) {
        cases.push_back({length == 107   ? "short_107_bytes"
                         : length == 150 ? "short_150_bytes"
                                         : "short_226_bytes",
                         [length](const TempDir &dir) {
                             Bytes b = las_bytes(small_las());
                             b.resize(length);
                             write_las(dir / "a.las", small_las());
                             write_file(dir / "short.las", b);
                             write_text(dir / "list.txt", "a.las short.las\n");
                         },
                         kArgs,
                         [=] {
                             return B() + "\nFile short.las is " + std::to_string(length) +
                                    " bytes long, too short for the 227-byte LAS header\n" +
                                    "\nshort.las" + kNotValid;
                         }});
    }
    for (uint32_t offset : {0u, 226u}) {
        cases.push_back({offset == 0 ? "offset_to_data_0" : "offset_to_data_226",
                         [offset](const TempDir &dir) {
                             LasFile f = small_las();
                             f.offset_to_data = offset;
                             write_las(dir / "a.las", f);
                             write_text(dir / "list.txt", "a.las\n");
                         },
                         kArgs,
                         [=] {
                             return B() + "\nOffsetToData of a.las is " + std::to_string(offset) +
                                    ", inside the 227-byte header\n" + "\na.las" + kNotValid;
                         }});
    }
    cases.push_back({"point_data_past_the_end",
                     [](const TempDir &dir) {
                         LasFile f = small_las();
                         f.offset_to_data = 400;
                         Bytes b = las_bytes(f);
                         b.resize(300);
                         write_file(dir / "a.las", b);
                         write_text(dir / "list.txt", "a.las\n");
                     },
                     kArgs,
                     [=] {
                         return B() +
                                "\nFile a.las is 300 bytes long, but OffsetToData puts its point "
                                "data at byte 400\n" +
                                "\na.las" + kNotValid;
                     }});
    struct NonFinite {
        const char *label;
        const char *field;
        size_t offset;
        double value;
        const char *printed;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const NonFinite non_finite[] = {
        {"nan_x_scale", "XScaleFactor", offsetof(LAS12Header, XScaleFactor), nan, "nan"},
        {"inf_y_scale", "YScaleFactor", offsetof(LAS12Header, YScaleFactor), inf, "inf"},
        {"minus_inf_z_scale", "ZScaleFactor", offsetof(LAS12Header, ZScaleFactor), -inf, "-inf"},
        {"nan_x_offset", "XOffset", offsetof(LAS12Header, XOffset), nan, "nan"},
        {"inf_y_offset", "YOffset", offsetof(LAS12Header, YOffset), inf, "inf"},
        {"minus_inf_z_offset", "ZOffset", offsetof(LAS12Header, ZOffset), -inf, "-inf"},
        {"inf_max_x", "MaxX", offsetof(LAS12Header, MaxX), inf, "inf"},
        {"minus_inf_min_x", "MinX", offsetof(LAS12Header, MinX), -inf, "-inf"},
        {"nan_max_y", "MaxY", offsetof(LAS12Header, MaxY), nan, "nan"},
        {"nan_min_y", "MinY", offsetof(LAS12Header, MinY), nan, "nan"},
    };
    for (const NonFinite &n : non_finite) {
        cases.push_back({n.label,
                         [n](const TempDir &dir) {
                             Bytes b = las_bytes(small_las());
                             put_at<double>(b, n.offset, n.value);
                             write_las(dir / "good.las", small_las());
                             write_file(dir / "bad.las", b);
                             write_text(dir / "list.txt", "good.las\nbad.las\n");
                         },
                         kArgs,
                         [=] {
                             return B() + "\n" + n.field + " of bad.las is not a finite number (" +
                                    n.printed + ")\n" + "\nbad.las" + kNotValid;
                         }});
    }

    // Type code 0 (LAS 1.0 and 1.1 declaring formats 2 and 3): refused once
    // the survey is done.
    cases.push_back({"type_code_0_list",
                     [](const TempDir &dir) {
                         LasFile f = small_las();
                         f.version_minor = 0;
                         f.format = 2;
                         LasFile g = small_las();
                         g.version_minor = 1;
                         g.format = 3;
                         write_las(dir / "a.las", f);
                         write_las(dir / "b.las", g);
                         write_text(dir / "list.txt", "a.las\nb.las\n");
                     },
                     kArgs,
                     [=] {
                         return B() + survey_ok("list.txt", "0.0") +
                                "\nThe files in list.txt are LAS 1.0 or 1.1 files declaring point "
                                "format 2 or 3, which those versions do not define; they cannot "
                                "be tiled\n";
                     }});

    // The number of names: 65536 are refused by the count; 65535 pass it (the
    // validation pass then stops at the first, missing, name).
    cases.push_back({"list_of_65536_names",
                     inputs({"a.las"}, small_las(), repeat("a.las\n", 65536)), kArgs, [=] {
                         return B() +
                                "\nList file list.txt names more than 65535 files; split the "
                                "survey\n";
                     }});
    // A file named twice (the same name, another spelling of its path, a
    // symbolic or a hard link): refused at its later entry, once that
    // entry's own checks have passed, before anything is written.
    const auto twice = [=](const std::string &name) {
        return B() + "\nSame file name (" + name + ") has been specified twice\n";
    };
    const auto with_sub = [](const std::string &list) {
        return [list](const TempDir &dir) {
            write_las(dir / "a.las", small_las());
            write_las(dir / "b.las", las_with({{4, 4}}));
            mkdir((dir / "sub").c_str(), 0755);
            write_text(dir / "list.txt", list);
        };
    };
    cases.push_back({"same_name_twice", with_sub("a.las\nb.las\na.las\n"), kArgs,
                     [=] { return twice("a.las"); }});
    cases.push_back({"same_file_by_another_path", with_sub("a.las b.las sub/../a.las\n"), kArgs,
                     [=] { return twice("sub/../a.las"); }});
    cases.push_back({"same_file_by_dot_path", with_sub("./b.las a.las b.las\n"), kArgs,
                     [=] { return twice("b.las"); }});
    cases.push_back({"same_file_by_a_symbolic_link",
                     [=](const TempDir &dir) {
                         with_sub("a.las\nlink.las\n")(dir);
                         ASSERT_EQ(symlink("sub/../a.las", (dir / "link.las").c_str()), 0);
                     },
                     kArgs, [=] { return twice("link.las"); }});
    cases.push_back({"same_file_by_a_hard_link",
                     [=](const TempDir &dir) {
                         with_sub("b.las\nsub/hard.las\n")(dir);
                         ASSERT_EQ(link((dir / "b.las").c_str(), (dir / "sub/hard.las").c_str()),
                                   0);
                     },
                     kArgs, [=] { return twice("sub/hard.las"); }});
    cases.push_back({"twice_before_a_later_bad_entry", with_sub("a.las a.las missing.las\n"), kArgs,
                     [=] { return twice("a.las"); }});
    cases.push_back(
        {"a_bad_entry_before_the_second_naming", with_sub("a.las missing.las a.las\n"), kArgs, [=] {
             return B() + "Unable to open file missing.las in file_access()\n" +
                    "\nFile missing.las does NOT exist\n" + "\nmissing.las" + kNotValid;
         }});
    cases.push_back({"list_of_65535_names_is_counted",
                     inputs({"a.las"}, small_las(), "missing.las\n" + repeat("a.las\n", 65534)),
                     kArgs, [=] {
                         return B() + "Unable to open file missing.las in file_access()\n" +
                                "\nFile missing.las does NOT exist\n" + "\nmissing.las" + kNotValid;
                     }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Survey, RefusedBeforeTiles, ::testing::ValuesIn(survey_refusals()),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.label);
                         });

std::string grid_refusal(double x_min, double y_min, double x_max, double y_max,
                         const char *count) {
    return format("\nThe tile grid from (%.2f, %.2f) to (%.2f, %.2f) would have ", x_min, y_min,
                  x_max, y_max) +
           count + "; a grid needs 1 to 65535 rows and columns\n";
}

std::vector<Refusal> grid_refusals() {
    std::vector<Refusal> cases;
    const auto B = [] { return banner_text(); };
    // A survey of one point has no extent: 0 rows (rows are counted first).
    cases.push_back(
        {"single_point_zero_rows", inputs({"a.las"}, las_with({{10, 20}}), "a.las\n"), kArgs, [=] {
             return B() + survey_ok("list.txt", "0.0") + summary_block(1, 10, 10, 20, 20) +
                    grid_refusal(10, 20, 10, 20, "0 rows");
         }});
    cases.push_back({"points_on_one_meridian_zero_columns",
                     inputs({"a.las"}, las_with({{10, 20}, {10, 70}}), "a.las\n"), kArgs, [=] {
                         return B() + survey_ok("list.txt", "0.0") +
                                summary_block(2, 10, 10, 20, 70) +
                                grid_refusal(10, 20, 10, 70, "0 columns");
                     }});
    cases.push_back({"points_on_one_parallel_zero_rows",
                     inputs({"a.las"}, las_with({{10, 20}, {60, 20}}), "a.las\n"), kArgs, [=] {
                         return B() + survey_ok("list.txt", "0.0") +
                                summary_block(2, 10, 60, 20, 20) +
                                grid_refusal(10, 20, 60, 20, "0 rows");
                     }});
    // Tile size 0.25: 20000 / 0.25 = 80000, 16384 / 0.25 = 65536.
    const std::vector<std::string> fine = {"list.txt", "t_", "0.25"};
    cases.push_back(
        {"80000_columns", inputs({"a.las"}, las_with({{0, 0}, {20000, 10}}), "a.las\n"), fine, [=] {
             return B() + survey_ok("list.txt", "0.0") + summary_block(2, 0, 20000, 0, 10) +
                    grid_refusal(0, 0, 20000, 10, "80000 columns");
         }});
    cases.push_back(
        {"80000_rows", inputs({"a.las"}, las_with({{0, 0}, {10, 20000}}), "a.las\n"), fine, [=] {
             return B() + survey_ok("list.txt", "0.0") + summary_block(2, 0, 10, 0, 20000) +
                    grid_refusal(0, 0, 10, 20000, "80000 rows");
         }});
    cases.push_back(
        {"65536_columns", inputs({"a.las"}, las_with({{0, 0}, {16384, 1}}), "a.las\n"), fine, [=] {
             return B() + survey_ok("list.txt", "0.0") + summary_block(2, 0, 16384, 0, 1) +
                    grid_refusal(0, 0, 16384, 1, "65536 columns");
         }});
    // 65535 columns make a grid; the one input then spans all of them.
    cases.push_back({"65535_columns_pass_the_grid",
                     inputs({"a.las"}, las_with({{0, 0}, {16383.75, 0.25}}), "a.las\n"), fine, [=] {
                         return B() + survey_ok("list.txt", "0.0") +
                                summary_block(2, 0, 16383.75, 0, 0.25) +
                                tiling_block(0, 0, 16383.75, 0.25, 1, 65535) + kSpanHeading +
                                too_many_tiles("0.250", "a.las");
                     }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Grid, RefusedBeforeTiles, ::testing::ValuesIn(grid_refusals()),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.label);
                         });

std::vector<Refusal> span_refusals() {
    std::vector<Refusal> cases;
    const auto B = [] { return banner_text(); };
    // b.las reaches rows 0-9 and columns 0-9 of a 10 by 10 grid.
    const auto ten_by_ten = [](const TempDir &dir) {
        write_las(dir / "a.las", small_las());
        write_las(dir / "b.las", las_with({{0, 0}, {95, 95}}));
        write_text(dir / "list.txt", "a.las\nb.las\n");
    };
    cases.push_back({"span_of_100_tiles", ten_by_ten, kArgs, [=] {
                         return B() + survey_ok("list.txt", "0.0") +
                                summary_block(4, 0, 95, 0, 95) +
                                tiling_block(0, 0, 95, 95, 10, 10) + kSpanHeading +
                                "a.las:  1 tile\n" + too_many_tiles("10.000", "b.las");
                     }});
    // Without the buffer b.las spans 9 by 9 tiles; the buffer of 1 moves the
    // grid to -1 and widens the span to columns and rows 0-9.
    cases.push_back({"buffer_widens_span_to_100_tiles",
                     [](const TempDir &dir) {
                         write_las(dir / "a.las", small_las());
                         write_las(dir / "b.las", las_with({{0, 0}, {89, 89}}));
                         write_text(dir / "list.txt", "a.las\nb.las\n");
                     },
                     {"list.txt", "t_", "10", "-b", "1"},
                     [=] {
                         return B() + survey_ok("list.txt", "0.0") +
                                summary_block(4, 0, 89, 0, 89) +
                                tiling_block(-1, -1, 90, 90, 10, 10) + kSpanHeading +
                                "a.las:  1 tile\n" + too_many_tiles("10.000", "b.las");
                     }});
    // A header whose minimum lies above its maximum, on X and on Y.
    struct Inverted {
        const char *label;
        std::vector<double> extent;
        const char *shown;
    };
    for (const Inverted &inv : {Inverted{"min_x_above_max_x",
                                         {60, 40, 10, 20, 0, 0},
                                         "X from 60.00 to 40.00, Y from 10.00 to 20.00"},
                                Inverted{"min_y_above_max_y",
                                         {10, 20, 60, 40, 0, 0},
                                         "X from 10.00 to 20.00, Y from 60.00 to 40.00"}}) {
        cases.push_back({inv.label,
                         [inv](const TempDir &dir) {
                             LasFile b = las_with({{50, 50}});
                             b.extent = inv.extent;
                             write_las(dir / "a.las", las_with({{0, 0}, {100, 100}}));
                             write_las(dir / "b.las", b);
                             write_text(dir / "list.txt", "a.las\nb.las\n");
                         },
                         {"list.txt", "t_", "50"},
                         [=] {
                             return B() + survey_ok("list.txt", "0.0") +
                                    summary_block(3, 0, 100, 0, 100) +
                                    tiling_block(0, 0, 100, 100, 2, 2) + kSpanHeading +
                                    "a.las:  4 tiles\n" + "\nHeader of b.las gives " +
                                    "a minimum above its maximum (" + inv.shown +
                                    "); its extent is not valid\n";
                         }});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SpanCheck, RefusedBeforeTiles, ::testing::ValuesIn(span_refusals()),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.label);
                         });

// Output names that are files the run reads.
std::string collision(const std::string &output, const std::string &input) {
    return "\nOutput file " + output + " is the input file " + input +
           "; choose another tile prefix\n";
}

std::vector<Refusal> collision_refusals() {
    std::vector<Refusal> cases;
    const auto B = [] { return banner_text(); };
    const auto one_tile = [=] {
        return B() + survey_ok("list.txt", "0.0") + summary_block(2, 1, 3, 1, 2) +
               tiling_block(1, 1, 3, 2, 1, 1);
    };
    cases.push_back({"tile_is_the_input", inputs({"t_R1C1.las"}, small_las(), "t_R1C1.las\n"),
                     kArgs, [=] { return one_tile() + collision("t_R1C1.las", "t_R1C1.las"); }});
    cases.push_back({"tile_is_the_input_spelt_otherwise",
                     inputs({"t_R1C1.las"}, small_las(), "t_R1C1.las\n"),
                     {"list.txt", "./t_", "10"},
                     [=] { return one_tile() + collision("./t_R1C1.las", "t_R1C1.las"); }});
    cases.push_back({"tile_is_a_link_to_the_input",
                     [](const TempDir &dir) {
                         write_las(dir / "a.las", small_las());
                         write_text(dir / "list.txt", "a.las\n");
                         ASSERT_EQ(symlink("a.las", (dir / "t_R1C1.las").c_str()), 0);
                     },
                     kArgs, [=] { return one_tile() + collision("t_R1C1.las", "a.las"); }});
    cases.push_back({"last_tile_is_the_second_input",
                     [](const TempDir &dir) {
                         write_las(dir / "a.las", small_las());
                         write_las(dir / "t_R2C2.las", las_with({{15, 15}, {18, 19}}));
                         write_text(dir / "list.txt", "a.las\nt_R2C2.las\n");
                     },
                     kArgs,
                     [=] {
                         return B() + survey_ok("list.txt", "0.0") +
                                summary_block(4, 1, 18, 1, 19) + tiling_block(1, 1, 18, 19, 2, 2) +
                                collision("t_R2C2.las", "t_R2C2.las");
                     }});
    cases.push_back({"tile_is_the_list",
                     [](const TempDir &dir) {
                         write_las(dir / "a.las", small_las());
                         write_text(dir / "t_R1C1.las", "a.las\n");
                     },
                     {"t_R1C1.las", "t_", "10"},
                     [=] {
                         return B() + survey_ok("t_R1C1.las", "0.0") +
                                summary_block(2, 1, 3, 1, 2) + tiling_block(1, 1, 3, 2, 1, 1) +
                                collision("t_R1C1.las", "t_R1C1.las");
                     }});
    cases.push_back({"corner_table_is_the_list",
                     [](const TempDir &dir) {
                         write_las(dir / "a.las", small_las());
                         write_text(dir / "t__TileCoords.dbf", "a.las\n");
                     },
                     {"t__TileCoords.dbf", "t_", "10", "-s"},
                     [=] {
                         return B() + survey_ok("t__TileCoords.dbf", "0.0") +
                                summary_block(2, 1, 3, 1, 2) + tiling_block(1, 1, 3, 2, 1, 1) +
                                collision("t__TileCoords.dbf", "t__TileCoords.dbf");
                     }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Collision, RefusedBeforeTiles, ::testing::ValuesIn(collision_refusals()),
                         [](const ::testing::TestParamInfo<Refusal> &info) {
                             return std::string(info.param.label);
                         });

// ---- Failures during the distribution ----------------------------------------------

// The output of a run of list.txt naming a.las alone, whose header gives the
// extent (1, 1) to (3, 2) and `declared` points, with tile size 10: up to and
// including the progress line of a.las.
std::string through_progress(unsigned declared, const std::string &megabytes = "0.0") {
    return banner_text() + survey_ok("list.txt", megabytes) + summary_block(declared, 1, 3, 1, 2) +
           tiling_block(1, 1, 3, 2, 1, 1) + kSpanHeading + "a.las:  1 tile\n" + "\n" +
           processing_line(declared, "a.las", 1, 1);
}

struct TileFault {
    const char *label;
    std::function<void(const TempDir &)> setup;  // beyond a.las and list.txt
    std::string prefix;
    std::string tail;  // stdout after the progress line
};

class TileFileFault : public ::testing::TestWithParam<TileFault> {};

TEST_P(TileFileFault, NamesTheTileAndEnds) {
    const TileFault &c = GetParam();
    TempDir dir;
    write_las(dir / "a.las", small_las());
    write_text(dir / "list.txt", "a.las\n");
    if (c.setup) c.setup(dir);
    const auto before = list_files(dir.path());
    const RunResult r = run_kavelin({"list.txt", c.prefix, "10"}, dir.path());
    EXPECT_EQ(r.out, through_progress(2) + c.tail);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.files == before) << "a regular file was written or changed";
}

INSTANTIATE_TEST_SUITE_P(
    Distribution, TileFileFault,
    ::testing::Values(TileFault{"prefix_in_missing_directory", nullptr, "nodir/t_",
                                "Failed to open file nodir/t_R1C1.las for reading\n"},
                      TileFault{"tile_name_is_a_directory",
                                [](const TempDir &dir) {
                                    ASSERT_EQ(mkdir((dir / "t_R1C1.las").c_str(), 0755), 0);
                                },
                                "t_", "Failed to open file t_R1C1.las for reading\n"},
                      // The device takes the bytes into the stream's buffer and refuses
                      // them when the tile is closed, after the report.
                      TileFault{"tile_name_is_a_full_device",
                                [](const TempDir &dir) {
                                    ASSERT_EQ(symlink("/dev/full", (dir / "t_R1C1.las").c_str()),
                                              0);
                                },
                                "t_",
                                "Distributed to\nt_R1C1.las ( 2 returns )\n\n"
                                "\nFailed to write tile file t_R1C1.las\n"}),
    [](const ::testing::TestParamInfo<TileFault> &info) { return std::string(info.param.label); });

// Writes that fail while the input is still being read: the message names
// the tile, whichever write finds the fault.
TEST(TileFileFault, FullDeviceFoundMidwayNamesTheTile) {
    struct Case {
        const char *label;
        size_t points;
        size_t vlr_payload;
        const char *megabytes;  // the size estimate as printed
    };
    for (const Case &c : {Case{"many_records", 10000, 0, "0.2"},
                          Case{"large_variable_length_record", 2, 20000, "0.0"}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        LasFile f;
        for (size_t k = 0; k < c.points; ++k)
            f.add(1 + static_cast<double>(k % 3), 1 + static_cast<double>(k % 2), 10);
        f.extent = std::vector<double>{1, 3, 1, 2, 10, 10};
        if (c.vlr_payload > 0) {
            f.vlrs = make_vlr("fixture", 1, Bytes(c.vlr_payload, 0x5A));
            f.vlr_count = 1;
        }
        write_las(dir / "a.las", f);
        write_text(dir / "list.txt", "a.las\n");
        ASSERT_EQ(symlink("/dev/full", (dir / "t_R1C1.las").c_str()), 0);
        const RunResult r = run_kavelin({"list.txt", "t_", "10"}, dir.path());
        const std::string head = through_progress(static_cast<unsigned>(c.points), c.megabytes);
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        const std::string rest = r.out.substr(std::min(head.size(), r.out.size()));
        EXPECT_NE(rest.find("\nFailed to write"), std::string::npos) << rest;
        const std::string named = "tile file t_R1C1.las\n";
        ASSERT_GE(rest.size(), named.size()) << rest;
        EXPECT_EQ(rest.substr(rest.size() - named.size()), named);
        EXPECT_EQ(r.status, 255);
    }
}

// An input that ends before the records its header declares: the whole
// records before the end are in the tile, nothing after them.
struct Truncation {
    unsigned declared;
    unsigned present;
    size_t fragment;        // bytes of a record cut short
    const char *megabytes;  // the size estimate as printed
};

class EndsEarly : public ::testing::TestWithParam<Truncation> {};

TEST_P(EndsEarly, KeepsTheWholeRecordsAndNamesTheCounts) {
    const Truncation &c = GetParam();
    TempDir dir;
    LasFile f;
    for (unsigned k = 0; k < c.present; ++k) {
        Point &p = f.add(1 + (k % 3), 1 + (k % 2), 10);
        p.Intensity = static_cast<uint16_t>(k);  // every record distinct
    }
    f.claimed_points = c.declared;
    f.extent = std::vector<double>{1, 3, 1, 2, 10, 10};
    f.trailing = Bytes(c.fragment, 0xEE);
    const Bytes input = las_bytes(f);
    write_file(dir / "a.las", input);
    write_text(dir / "list.txt", "a.las\n");

    const RunResult r = run_kavelin({"list.txt", "t_", "10"}, dir.path());
    EXPECT_EQ(r.out, through_progress(c.declared, c.megabytes) +
                         format("\nFile a.las ends after %u of the %u point records its header "
                                "declares\n",
                                c.present, c.declared));
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.files.at("a.las") == input);
    ASSERT_TRUE(r.files.count("t_R1C1.las"));
    // The tile as the run left it: the input's bytes up to its point data
    // (the provisional header), then the whole records read, in order.
    const Bytes expected(input.begin(), input.begin() + 227 + 20 * static_cast<long>(c.present));
    const Bytes &tile = r.files.at("t_R1C1.las");
    EXPECT_EQ(tile.size(), expected.size());
    EXPECT_TRUE(tile == expected) << "the tile holds other bytes than the records read";
}

INSTANTIATE_TEST_SUITE_P(Distribution, EndsEarly,
                         ::testing::Values(Truncation{5, 3, 0, "0.0"}, Truncation{5, 3, 7, "0.0"},
                                           Truncation{5, 0, 0, "0.0"}, Truncation{1, 0, 19, "0.0"},
                                           // More than one read block of records.
                                           Truncation{60000, 55000, 11, "1.2"}),
                         [](const ::testing::TestParamInfo<Truncation> &info) {
                             return format("declared_%u_present_%u_fragment_%zu",
                                           info.param.declared, info.param.present,
                                           info.param.fragment);
                         });

// A record that lies outside the grid altogether. The header of a.las gives
// X and Y from 0 to 20, so with tile size 10 the grid is 2 by 2 tiles with
// its outer edges at 20; the first record, at (5, 5), is sound.
struct Outside {
    const char *label;
    double x;
    double y;
    const char *fault;  // non-empty: a known fault of the implementation
};

class OutsideTheGrid : public ::testing::TestWithParam<Outside> {};

TEST_P(OutsideTheGrid, IsRefusedWithItsCoordinates) {
    const Outside &c = GetParam();
    if (*c.fault != '\0') GTEST_SKIP() << c.fault;
    TempDir dir;
    LasFile f = las_with({{5, 5}, {c.x, c.y}});
    f.extent = std::vector<double>{0, 20, 0, 20, 10, 10};
    write_las(dir / "a.las", f);
    write_text(dir / "list.txt", "a.las\n");
    const RunResult r = run_kavelin({"list.txt", "t_", "10"}, dir.path());
    EXPECT_EQ(r.out,
              banner_text() + survey_ok("list.txt", "0.0") + summary_block(2, 0, 20, 0, 20) +
                  tiling_block(0, 0, 20, 20, 2, 2) + kSpanHeading + "a.las:  4 tiles\n" + "\n" +
                  processing_line(2, "a.las", 1, 1) +
                  format("\nPoint at X %.3f, Y %.3f in file a.las lies outside the tile grid\n",
                         c.x, c.y));
    EXPECT_EQ(r.status, 255);
    // The point is in no tile: only the sound record was written.
    size_t records = 0;
    for (const auto &[name, bytes] : r.files) {
        if (name == "a.las" || name == "list.txt") continue;
        const ParsedLas tile = parse_las(bytes);
        for (const Bytes &rec : tile.records) {
            ++records;
            EXPECT_EQ(real_x(tile.header, rec), 5.0) << name;
            EXPECT_EQ(real_y(tile.header, rec), 5.0) << name;
        }
    }
    EXPECT_EQ(records, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Distribution, OutsideTheGrid,
    ::testing::Values(Outside{"west", -5, 5, ""}, Outside{"south", 5, -0.01, ""},
                      Outside{"east_beyond_a_tile", 35, 5, ""},
                      Outside{"north_beyond_a_tile", 5, 35, ""}, Outside{"south_west", -3, -4, ""},
                      // Between the outer edge (20) and one tile beyond it:
                      // only a point exactly on the edge belongs to the grid.
                      Outside{"east_within_a_tile_of_the_edge", 23, 5, ""},
                      Outside{"north_within_a_tile_of_the_edge", 5, 29.99, ""}),
    [](const ::testing::TestParamInfo<Outside> &info) { return std::string(info.param.label); });

// ---- Long names -------------------------------------------------------------------

TEST(LongNames, PrefixAndEntriesOfAnyLengthAreUsedWhole) {
    TempDir dir;
    const std::string a60(60, 'a');
    const std::string b60(60, 'b');
    const std::string c60(60, 'c');
    const std::string in_dir = a60 + "/" + b60 + "/" + c60;
    const std::string out_dir = std::string(70, 'p') + "/" + std::string(70, 'q');
    for (const std::string &d : {a60, a60 + "/" + b60, in_dir, std::string(70, 'p'), out_dir})
        ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);

    const std::string entry_a = in_dir + "/" + std::string(50, 'x') + ".las";          // relative
    const std::string entry_b = dir / (in_dir + "/" + std::string(50, 'y') + ".las");  // absolute
    const std::string list = in_dir + "/" + std::string(40, 'l') + ".txt";
    const std::string prefix = out_dir + "/" + std::string(30, 't') + "_";
    ASSERT_GT(entry_a.size(), 150u);
    ASSERT_GT(prefix.size(), 150u);

    const LasFile a = small_las();
    const LasFile b = las_with({{2, 1.5}});
    write_las(dir / entry_a, a);
    write_las(entry_b, b);
    write_text(dir / list, entry_a + "\n" + entry_b + "\n");

    const RunResult r = run_kavelin({list, prefix, "10"}, dir.path());
    const std::string tile = prefix + "R1C1.las";
    EXPECT_EQ(
        mask_elapsed(r.out),
        banner_text() + survey_ok(list, "0.0") + summary_block(3, 1, 3, 1, 2) +
            tiling_block(1, 1, 3, 2, 1, 1) + kSpanHeading + entry_a + ":  1 tile\n" + entry_b +
            ":  1 tile\n" + "\n" + processing_line(2, entry_a, 1, 2) + "Distributed to\n" + tile +
            " ( 2 returns )\n\n" + processing_line(1, entry_b, 2, 2) + "Distributed to\n" + tile +
            " ( 1 returns )\n\n" + "\r" + std::string(78, ' ') + "\nElapsed time <T> seconds\n");
    EXPECT_EQ(r.status, 0);

    const ParsedLas got = parse_las(read_file(dir / tile));
    const uint32_t count = got.header.NumberOfPointReturns;  // a packed field
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(got.records.size(), 3u);
    EXPECT_EQ(got.records[0], point_bytes(a, a.points[0]));
    EXPECT_EQ(got.records[1], point_bytes(a, a.points[1]));
    EXPECT_EQ(got.records[2], point_bytes(b, b.points[0]));
}

}  // namespace

// ---- Copies of one file -----------------------------------------------------------

// Files are told apart by device and inode, not by their bytes: two copies
// of one file are two inputs, and their points are tiled twice.
TEST(Copies, OfOneFileAreTwoInputs) {
    TempDir dir;
    const LasFile a = small_las();
    write_las(dir / "a.las", a);
    write_las(dir / "copy.las", a);
    write_text(dir / "list.txt", "a.las\ncopy.las\n");
    const RunResult r = run_kavelin(kArgs, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const ParsedLas got = parse_las(read_file(dir / "t_R1C1.las"));
    ASSERT_EQ(got.records.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(got.records[k], point_bytes(a, a.points[k % 2]));
}
