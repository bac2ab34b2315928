// Argument checks: each runs in a child process, so that exact stdout and
// exit status can be compared (255 is the status of exit(-1)).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Vostrel_LiDAR.h"
#include "kavelin_run.h"

using fixture::run_in_child;
using fixture::TempDir;

namespace {

const std::string kDemMessage =
    "\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n";
const std::string kHdrMessage =
    "\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n";
const std::string kYNMessage = "\nASCII Header Flag should be either Y (y) or N (n)\n";

std::string not_ext(const std::string &name, const std::string &ext) {
    return "\nFile extension of " + name + " is not ." + ext + "\n";
}

// ---- check_numeric_argument ----------------------------------------------

TEST(CheckNumericArgument, Accepted) {
    // Only kinds and counts of characters matter, not their order.
    for (const char *text : {"-12.5", "0", ".5", "", "1-2", "5-", "-.", ".-", "-0.000",
                             "12345678901234567890123456789012345678901234567890"}) {
        const auto r = run_in_child([&] { check_numeric_argument(text); });
        EXPECT_EQ(r.status, 0) << "'" << text << "'";
        EXPECT_EQ(r.out, "") << "'" << text << "'";
    }
}

TEST(CheckNumericArgument, Refused) {
    for (const char *text : {"--1", "1.2.3", "+5", "1e5", "1 2", " 1", ".", "-", "..", "1-2-",
                             "abc", "12,5", "0x10", "\t3", "5\xc2\xb0"}) {
        const auto r = run_in_child([&] { check_numeric_argument(text); });
        EXPECT_EQ(r.status, 255) << "'" << text << "'";
        EXPECT_EQ(r.out, "\nInvalid argument value (" + std::string(text) + ")\n");
    }
}

// ---- check_DEM ---------------------------------------------------------------

struct DemCase {
    std::string name;
    int status;
    std::string out;
};

TEST(CheckDEM, ExtensionTable) {
    // No file is needed for any of these: an ".asc" name is never opened.
    const std::vector<DemCase> cases = {
        {"dem.asc", 0, not_ext("dem.asc", "flt")},
        {"missing/dir/dem.asc", 0, not_ext("missing/dir/dem.asc", "flt")},
        {"dem.ASC", 255, not_ext("dem.ASC", "asc") + not_ext("dem.ASC", "flt") + kDemMessage},
        {"dem.txt", 255, not_ext("dem.txt", "asc") + not_ext("dem.txt", "flt") + kDemMessage},
        {"dem.fltx", 255,
         "\nExtension of file dem.fltx should be preceeded by a dot (.)\n"
         "\nExtension of file dem.fltx should be preceeded by a dot (.)\n" +
             kDemMessage},
        {".asc", 255,
         "\nFile name (.asc) is too short\n\nFile name (.asc) is too short\n" + kDemMessage},
        {"", 255, "\nFile name () is too short\n\nFile name () is too short\n" + kDemMessage},
    };
    for (const DemCase &c : cases) {
        const auto r = run_in_child([&] { check_DEM(c.name.c_str()); });
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// A name of exactly `length` characters in `dir`, ending in ".flt".
std::string flt_name_of_length(const TempDir &dir, size_t length) {
    const std::string prefix = dir.path() + "/";
    EXPECT_GT(length, prefix.size() + 4);
    return prefix + std::string(length - prefix.size() - 4, 'g') + ".flt";
}

std::string hdr_of(const std::string &flt) {
    return flt.substr(0, flt.size() - 4) + ".hdr";
}

TEST(CheckDEM, FloatingPointGridNeedsHeaderBesideIt) {
    TempDir dir;
    // 79 characters, the longest that once fitted the name buffers, and beyond.
    for (size_t length : {size_t{79}, size_t{80}, size_t{200}}) {
        const std::string flt = flt_name_of_length(dir, length);
        ASSERT_EQ(flt.size(), length);
        const std::string hdr = hdr_of(flt);

        // Without its header file: refused. The grid itself need not exist.
        auto r = run_in_child([&] { check_DEM(flt.c_str()); });
        EXPECT_EQ(r.status, 255) << length;
        EXPECT_EQ(r.out, not_ext(flt, "asc") + "Unable to open file " + hdr +
                             " in file_access()\n" + kHdrMessage)
            << length;

        // With it: accepted, after the line of the failed ".asc" test.
        fixture::write_text(hdr, "ncols 1\n");
        r = run_in_child([&] { check_DEM(flt.c_str()); });
        EXPECT_EQ(r.status, 0) << length;
        EXPECT_EQ(r.out, not_ext(flt, "asc")) << length;
    }
}

TEST(CheckDEM, LongNestedNameWithHeaderAccepted) {
    TempDir dir;
    // A path of about 1,100 characters through nested folders.
    std::string folder = dir.path();
    for (int k = 0; k < 5; ++k) {
        folder += "/" + std::string(200, static_cast<char>('a' + k));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    const std::string flt = folder + "/terrain.flt";
    const std::string hdr = folder + "/terrain.hdr";
    fixture::write_text(hdr, "ncols 1\n");
    const auto r = run_in_child([&] { check_DEM(flt.c_str()); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, not_ext(flt, "asc"));
}

TEST(CheckDEM, HeaderNameReplacesOnlyTheLastFourCharacters) {
    TempDir dir;
    // "survey.flt.flt" needs "survey.flt.hdr", not "survey.hdr".
    fixture::write_text(dir / "survey.hdr", "");
    const std::string flt = dir / "survey.flt.flt";
    auto r = run_in_child([&] { check_DEM(flt.c_str()); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, not_ext(flt, "asc") + "Unable to open file " + (dir / "survey.flt.hdr") +
                         " in file_access()\n" + kHdrMessage);

    fixture::write_text(dir / "survey.flt.hdr", "");
    r = run_in_child([&] { check_DEM(flt.c_str()); });
    EXPECT_EQ(r.status, 0);
}

// ---- check_YN ------------------------------------------------------------------

TEST(CheckYN, AnswersAndRefusals) {
    struct Case {
        const char *text;
        int16_t result;
    };
    const Case cases[] = {{"Y", 0}, {"N", 0},   {"y", 0},   {"n", 0},  {"yes", -1}, {"YY", -1},
                          {"", -1}, {" Y", -1}, {"Y ", -1}, {"x", -1}, {"No", -1}};
    for (const Case &c : cases) {
        // The result travels back as the child's exit status.
        const auto r = run_in_child([&] {
            const int16_t result = check_YN(c.text);
            fflush(stdout);
            _exit(static_cast<uint8_t>(result));
        });
        EXPECT_EQ(r.status, static_cast<uint8_t>(c.result)) << "'" << c.text << "'";
        EXPECT_EQ(r.out, c.result == 0 ? "" : kYNMessage) << "'" << c.text << "'";
    }
}

}  // namespace
