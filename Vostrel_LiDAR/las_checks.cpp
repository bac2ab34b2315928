// Checks that decide whether a named file can be used as LAS input.
#include <sys/stat.h>
#include <cstdio>
#include <cstring>

#include "Vostrel_LiDAR.h"

namespace {

// Closes the stream on every path out of check_las.
struct StreamCloser {
    FILE *fp;
    ~StreamCloser() {
        // The test is needed because check_las builds the closer straight from fopen, and fclose
        // must not be given a null stream.
        if (fp != nullptr) fclose(fp);
    }
};

// Reads `size` bytes at byte `offset`; false when the file ends first.
bool read_at(FILE *fp, long offset, void *dest, size_t size) {
    // Seeking beyond the end of a file succeeds, so a short file shows up in the byte count of
    // fread, not here.
    if (fseek(fp, offset, SEEK_SET) != 0) return false;
    return fread(dest, 1, size, fp) == size;
}

// The 107 bytes are the 104 before the point format plus the 3 that check_las reads from there.
void too_short(const char *filename) {
    printf("\nFile %s ends before the end of its LAS header (107 bytes are needed)\n", filename);
}

}  // namespace

extern "C" {

// Tests readability by opening the file and closing it again. On Linux a directory can pass, which
// is why check_las looks for one separately.
int16_t file_access(const char *filename) {
    FILE *fp = fopen(filename, "r");
    if (fp != nullptr) {
        fclose(fp);
        return 0;
    }
    printf("Unable to open file %s in file_access()\n", filename);
    return -1;
}

// Compares the last three characters with `extension`, given without its dot. Case counts: "a.LAS"
// fails against "las".
int16_t check_file_extension(const char *filename, const char *extension) {
    const size_t n = strlen(filename);
    // Keeps the indexing below in range and asks for at least one character before the dot: ".las"
    // has 4 and is refused, "a.las" has 5 and passes.
    if (n <= 4) {
        printf("\nFile name (%s) is too short\n", filename);
        return -1;
    }
    if (filename[n - 4] != '.') {
        printf("\nExtension of file %s should be preceeded by a dot (.)\n", filename);
        return -1;
    }
    char ActualExt[4];
    memcpy(ActualExt, filename + n - 3, 3);
    ActualExt[3] = '\0';
    if (strcmp(ActualExt, extension) == 0) return 0;
    printf("\nFile extension of %s is not .%s\n", filename, extension);
    return -1;
}

void error_msg(int i, const char *text) {
    switch (i) {
        case 1:
            printf("\nFile %s does NOT exist\n", text);
            break;
        case 2:
            printf("\nFile %s already exists\n", text);
            break;
        case 3:
            printf("\nSame file name (%s) has been specified twice\n", text);
            break;
        default:
            break;
    }
}

// Returns the code of las_type_code, or a negative value after printing the reason. Callers still
// test las_record_size for 0, since a code can stand for a format its version lacks.
int16_t check_las(const char *filename) {
    // Opening a pipe waits for a writer: refuse it before any open.
    struct stat st;
    if (stat(filename, &st) == 0 && S_ISFIFO(st.st_mode)) {
        printf("\n%s is a pipe, not a LAS file\n", filename);
        return -1;
    }
    if (file_access(filename) < 0) {
        error_msg(1, filename);
        return -1;
    }
    if (check_file_extension(filename, "las") < 0) return -1;

    StreamCloser in{fopen(filename, "rb")};
    if (in.fp == nullptr) {
        // The text-mode open succeeded a moment ago: report it the same way.
        printf("Unable to open file %s in file_access()\n", filename);
        error_msg(1, filename);
        return -1;
    }
    // Asked of the open stream, so the answer concerns the very file read below.
    if (fstat(fileno(in.fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        printf("\n%s is a directory, not a LAS file\n", filename);
        return -1;
    }

    char signature[4];
    if (!read_at(in.fp, 0, signature, 4) || memcmp(signature, "LASF", 4) != 0) {
        printf("\n%s is not a valid .las file\n\n", filename);
        return -1;
    }

    uint8_t version[2];
    if (!read_at(in.fp, 24, version, 2)) {
        too_short(filename);
        return -1;
    }
    const uint8_t major = version[0];
    const uint8_t minor = version[1];
    if (major != 1) {
        // 48 is the character '0', so major version 2 prints as "2".
        printf("\nCannot handle las files of version %c.x\n", 48 + major);
        return -1;
    }
    if (minor > 2) {
        printf("\nCannot handle las files of version %c.%c\n", 48 + major, 48 + minor);
        return -1;
    }

    // Assembled from single bytes, the length does not depend on the machine's byte order: 34 and
    // 1 give 34 + 256 = 290.
    uint8_t format_bytes[3];
    if (!read_at(in.fp, 104, format_bytes, 3)) {
        too_short(filename);
        return -1;
    }
    const uint8_t format = format_bytes[0];
    if (format > 3) {
        printf("\nPointDataFormatID in %s is %c. Only 0, 1, 2, or 3 is accepted\n", filename,
               48 + format);
        return -1;
    }
    // PointDataRecordLength is little-endian at bytes 105-106.
    const unsigned length =
        static_cast<unsigned>(format_bytes[1]) | (static_cast<unsigned>(format_bytes[2]) << 8);

    const int16_t code = las_type_code(major, minor, format, length);
    if (code < 0) {
        printf("\nData format of %s (%c) is incompatible with Length of Data Record (%d)\n",
               filename, 48 + format, static_cast<int>(length));
    }
    return code;
}

}  // extern "C"
