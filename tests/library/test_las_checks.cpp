// The LAS file checks through the library's interface: the type code of every
// version and format, and every refusal with its exact message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstring>

#include "Vostrel_LiDAR.h"
#include "kavelin_run.h"

using namespace fixture;

namespace {

// A 227-byte header with the fields check_las reads.
Bytes header_bytes(uint8_t major, uint8_t minor, uint8_t format, uint16_t length,
                   const char *signature = "LASF") {
    Bytes b(227, 0);
    memcpy(b.data(), signature, 4);
    b[24] = major;
    b[25] = minor;
    b[104] = format;
    b[105] = static_cast<uint8_t>(length & 0xFF);
    b[106] = static_cast<uint8_t>(length >> 8);
    return b;
}

// Ends the child with status 0 when `ok`, after writing out its stdout.
[[noreturn]] void exit_flushed(bool ok) {
    fflush(stdout);
    _exit(ok ? 0 : 1);
}

struct Checked {
    int16_t code;
    std::string out;
};

// Runs check_las on a file in the child, so its stdout can be compared.
Checked check(const std::string &dir, const std::string &name) {
    int16_t code = 0;
    const RunResult r = run_in_child([&] {
        if (chdir(dir.c_str()) != 0) _exit(99);
        const int16_t c = check_las(name.c_str());
        fflush(stdout);
        _exit(static_cast<uint8_t>(c));
    });
    code = static_cast<int16_t>(static_cast<int8_t>(r.status));
    return {code, r.out};
}

struct TypeCase {
    uint8_t minor;
    uint8_t format;
    uint16_t length;
    int16_t code;
};

void PrintTo(const TypeCase &c, std::ostream *os) {
    *os << "1." << int(c.minor) << " format " << int(c.format) << " length " << c.length;
}

class TypeCode : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeCode, FollowsVersionAndFormat) {
    const TypeCase &c = GetParam();
    TempDir dir;
    write_file(dir / "a.las", header_bytes(1, c.minor, c.format, c.length));
    const Checked got = check(dir.path(), "a.las");
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.out, "");
    // The same rule from the header's fields alone.
    EXPECT_EQ(las_type_code(1, c.minor, c.format, c.length), c.code);
}

// The fields that check_las refuses give -1 from the fields alone too.
TEST(TypeCode, OfFieldsCheckLasRefusesIsMinusOne) {
    const struct {
        uint8_t major, minor, format;
        unsigned length;
    } refused[] = {{0, 2, 0, 20}, {2, 0, 0, 20}, {1, 3, 0, 20}, {1, 2, 4, 20}, {1, 2, 0, 28},
                   {1, 0, 1, 20}, {1, 2, 3, 26}, {1, 1, 0, 0},  {1, 4, 6, 30}, {1, 4, 1, 28}};
    for (const auto &f : refused) {
        EXPECT_EQ(las_type_code(f.major, f.minor, f.format, f.length), -1)
            << int(f.major) << "." << int(f.minor) << " format " << int(f.format) << " length "
            << f.length;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TypeCode,
                         ::testing::Values(TypeCase{0, 0, 20, 1}, TypeCase{0, 1, 28, 2},
                                           TypeCase{1, 0, 20, 3}, TypeCase{1, 1, 28, 4},
                                           TypeCase{2, 0, 20, 5}, TypeCase{2, 1, 28, 6},
                                           TypeCase{2, 2, 26, 7}, TypeCase{2, 3, 34, 8},
                                           // Formats 2 and 3 before 1.2: code 0, length unchecked.
                                           TypeCase{0, 2, 99, 0}, TypeCase{0, 3, 0, 0},
                                           TypeCase{1, 2, 26, 0}, TypeCase{1, 3, 36, 0}));

struct RefusalCase {
    const char *label;
    std::string name;  // file name handed to check_las
    Bytes bytes;       // contents; empty with `create` false means no file
    bool create;
    std::string out;
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.label;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, PrintsItsMessageAndReturnsMinusOne) {
    const RefusalCase &c = GetParam();
    TempDir dir;
    if (c.create) write_file(dir / c.name, c.bytes);
    const Checked got = check(dir.path(), c.name);
    EXPECT_EQ(got.code, -1);
    EXPECT_EQ(got.out, c.out);
}

const Bytes kGood = header_bytes(1, 2, 0, 20);

INSTANTIATE_TEST_SUITE_P(
    Messages, Refusal,
    ::testing::Values(
        RefusalCase{
            "missing",
            "none.las",
            {},
            false,
            "Unable to open file none.las in file_access()\n\nFile none.las does NOT exist\n"},
        RefusalCase{"name_too_short", ".las", kGood, true, "\nFile name (.las) is too short\n"},
        RefusalCase{"no_dot", "data.lasx", kGood, true,
                    "\nExtension of file data.lasx should be preceeded by a dot (.)\n"},
        RefusalCase{"upper_case_extension", "data.LAS", kGood, true,
                    "\nFile extension of data.LAS is not .las\n"},
        RefusalCase{"other_extension", "data.laz", kGood, true,
                    "\nFile extension of data.laz is not .las\n"},
        RefusalCase{"signature", "a.las", header_bytes(1, 2, 0, 20, "LASX"), true,
                    "\na.las is not a valid .las file\n\n"},
        RefusalCase{"empty_file", "a.las", {}, true, "\na.las is not a valid .las file\n\n"},
        RefusalCase{"shorter_than_signature", "a.las", Bytes{'L', 'A', 'S'}, true,
                    "\na.las is not a valid .las file\n\n"},
        RefusalCase{"version_2", "a.las", header_bytes(2, 0, 0, 20), true,
                    "\nCannot handle las files of version 2.x\n"},
        RefusalCase{"version_1_3", "a.las", header_bytes(1, 3, 0, 20), true,
                    "\nCannot handle las files of version 1.3\n"},
        // Kavelin's -x takes LAS 1.3 and 1.4 with checks of its own: the
        // library's check refuses them whatever the format.
        RefusalCase{"version_1_4_format_6", "a.las", header_bytes(1, 4, 6, 30), true,
                    "\nCannot handle las files of version 1.4\n"},
        RefusalCase{"format_4", "a.las", header_bytes(1, 2, 4, 20), true,
                    "\nPointDataFormatID in a.las is 4. Only 0, 1, 2, or 3 is accepted\n"},
        RefusalCase{"format_3_length_36", "a.las", header_bytes(1, 2, 3, 36), true,
                    "\nData format of a.las (3) is incompatible with Length of Data Record (36)\n"},
        RefusalCase{"format_1_length_30", "a.las", header_bytes(1, 2, 1, 30), true,
                    "\nData format of a.las (1) is incompatible with Length of Data Record (30)\n"},
        RefusalCase{"format_0_length_0_in_1_0", "a.las", header_bytes(1, 0, 0, 0), true,
                    "\nData format of a.las (0) is incompatible with Length of Data Record (0)\n"},
        // Files that end before byte 107.
        RefusalCase{"ends_before_version", "a.las", Bytes{'L', 'A', 'S', 'F', 0, 0, 0}, true,
                    "\nFile a.las ends before the end of its LAS header (107 bytes are needed)\n"},
        RefusalCase{"ends_inside_record_length", "a.las", Bytes(kGood.begin(), kGood.begin() + 106),
                    true,
                    "\nFile a.las ends before the end of its LAS header (107 bytes are needed)\n"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) {
        return std::string(info.param.label);
    });

TEST(CheckLas, FirstBytesOfRecordLengthAreTheLowOnes) {
    TempDir dir;
    Bytes b = header_bytes(1, 2, 1, 0);
    b[105] = 0x1C;
    b[106] = 0x00;
    write_file(dir / "a.las", b);
    EXPECT_EQ(check(dir.path(), "a.las").code, 6);
}

TEST(CheckLas, OnlyTheLastFourCharactersOfTheNameMatter) {
    TempDir dir;
    mkdir((dir / "sub.d").c_str(), 0755);
    write_file(dir / "sub.d/survey.2010.las", kGood);
    EXPECT_EQ(check(dir.path(), "sub.d/survey.2010.las").code, 5);
    write_file(dir / "a.las", kGood);  // five characters is long enough
    EXPECT_EQ(check(dir.path(), "a.las").code, 5);
}

TEST(CheckLas, ExactlyOneHundredSevenBytesAreEnough) {
    TempDir dir;
    write_file(dir / "a.las", Bytes(kGood.begin(), kGood.begin() + 107));
    EXPECT_EQ(check(dir.path(), "a.las").code, 5);
}

TEST(CheckLas, DirectoryIsRefused) {
    TempDir dir;
    mkdir((dir / "d.las").c_str(), 0755);
    const Checked got = check(dir.path(), "d.las");
    EXPECT_EQ(got.code, -1);
    EXPECT_EQ(got.out, "\nd.las is a directory, not a LAS file\n");
}

TEST(FileAccess, ReportsAFileThatCannotBeOpened) {
    TempDir dir;
    const RunResult r =
        run_in_child([&] { exit_flushed(file_access((dir / "x.txt").c_str()) == -1); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Unable to open file " + (dir / "x.txt") + " in file_access()\n");
    write_file(dir / "x.txt", Bytes{'x'});
    EXPECT_EQ(file_access((dir / "x.txt").c_str()), 0);
}

TEST(CheckFileExtension, ComparesTheLastThreeCharactersExactly) {
    EXPECT_EQ(check_file_extension("dem.asc", "asc"), 0);
    const RunResult r =
        run_in_child([] { exit_flushed(check_file_extension("dem.asc", "as") == -1); });
    EXPECT_EQ(r.status, 0) << "an extension of two characters never matches";
    EXPECT_EQ(r.out, "\nFile extension of dem.asc is not .as\n");
}

TEST(ErrorMsg, PrintsTheNumberedMessages) {
    const RunResult r = run_in_child([] {
        error_msg(1, "a.las");
        error_msg(2, "b.las");
        error_msg(3, "c.las");
        error_msg(4, "d.las");
        error_msg(0, "e.las");
    });
    EXPECT_EQ(r.out,
              "\nFile a.las does NOT exist\n\nFile b.las already exists\n"
              "\nSame file name (c.las) has been specified twice\n");
}

}  // namespace
