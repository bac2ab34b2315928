// LAZ files in the format layer: a LAZ input's checks and the bytes before
// the point data of a LAZ file and of its LAS twin (see laz_files.h).
#include "las/laz_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Vostrel_LiDAR.h"
#include "las/version_checks.h"

namespace {

constexpr size_t kVlrHeaderBytes = sizeof(LASVLRHeader);

uint32_t load_u32(const unsigned char *at) {
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}
void store_u32(unsigned char *at, uint32_t v) {
    memcpy(at, &v, sizeof v);
}
uint16_t load_u16(const unsigned char *at) {
    uint16_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

// Closes the stream on every path out of a check.
struct Stream {
    FILE *fp;
    ~Stream() {
        if (fp != nullptr) fclose(fp);
    }
};

// The header of a LAS 1.0 to 1.2 file on its point format without the
// compression bits, as check_las checks it; the type code, or -1 after the
// reason.
int16_t check_las12_header(const char *filename, const unsigned char *h) {
    const uint8_t format = plain_format(h[104]);
    if (format > 3) {
        printf("\nPointDataFormatID in %s is %c. Only 0, 1, 2, or 3 is accepted\n", filename,
               48 + format);
        return -1;
    }
    const unsigned length = load_u16(h + 105);
    const int16_t code = las_type_code(h[24], h[25], format, length);
    if (code < 0)
        printf("\nData format of %s (%c) is incompatible with Length of Data Record (%d)\n",
               filename, 48 + format, static_cast<int>(length));
    return code;
}

// The first 107 bytes of a LAZ input, after the checks of a file that
// check_las makes before them; false after the reason.
bool read_laz_start(const char *filename, unsigned char (&h)[107]) {
    struct stat st;
    if (stat(filename, &st) == 0 && S_ISFIFO(st.st_mode)) {
        printf("\n%s is a pipe, not a LAS file\n", filename);
        return false;
    }
    if (file_access(filename) < 0) {
        error_msg(1, filename);
        return false;
    }
    Stream in{fopen(filename, "rb")};
    if (in.fp == nullptr || fstat(fileno(in.fp), &st) != 0) {
        printf("Unable to open file %s in file_access()\n", filename);
        error_msg(1, filename);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        printf("\n%s is a directory, not a LAS file\n", filename);
        return false;
    }
    const size_t got = fread(h, 1, sizeof h, in.fp);
    if (got < 4 || memcmp(h, "LASF", 4) != 0) {
        printf("\n%s is not a valid .laz file\n\n", filename);
        return false;
    }
    if (got < sizeof h) {
        printf("\nFile %s ends before the end of its LAS header (107 bytes are needed)\n",
               filename);
        return false;
    }
    return true;
}

// The LASzip record of a LAZ input, checked against its header; false after
// the reason, which names the file.
bool check_laszip_of(const char *filename) {
    std::unique_ptr<laz::FileSource> source;
    laz::Status s = laz::FileSource::open(filename, source);
    laz::LasLayout layout;
    laz::LaszipRecord record;
    if (s.ok()) s = laz::read_las_layout(*source, layout);
    if (s.ok()) s = laz::find_laszip_record(*source, layout, record);
    if (s.ok()) s = laz::check_laszip_record(record, layout.point_format, layout.record_length);
    if (s.ok()) return true;
    printf("\n%s: %s\n", filename, s.message().c_str());
    return false;
}

}  // namespace

bool has_laz_extension(const char *filename) {
    const size_t n = strlen(filename);
    return n > 4 && filename[n - 4] == '.' && tolower(filename[n - 3]) == 'l' &&
           tolower(filename[n - 2]) == 'a' && tolower(filename[n - 1]) == 'z';
}

bool check_laz_input(const char *filename, int16_t *type, LasLayout *layout) {
    unsigned char h[107];
    if (!read_laz_start(filename, h)) return false;
    const uint8_t major = h[24];
    const uint8_t minor = h[25];
    if (major != 1) {
        printf("\nCannot handle las files of version %c.x\n", 48 + major);
        return false;
    }
    if (minor > 4) {
        printf("\nCannot handle las files of version %c.%c\n", 48 + major, 48 + minor);
        return false;
    }
    if (!is_compressed_format(h[104])) {
        printf("\n%s is named .laz, but its point format (%u) has no compression bit\n", filename,
               static_cast<unsigned>(h[104]));
        return false;
    }
    if (minor <= 2) {
        *type = check_las12_header(filename, h);
        if (*type < 0) return false;
        *layout = las_layout(minor, plain_format(h[104]), load_u16(h + 105));
    } else {
        *type = 0;
        if (!check_extended_las(filename, layout, true)) return false;
    }
    return check_laszip_of(filename);
}

bool uncompressed_region(std::vector<unsigned char> &region, std::string *why) {
    if (region.size() < kLas12HeaderSize) {
        *why = "its header is cut short";
        return false;
    }
    const uint16_t header_size = load_u16(region.data() + 94);
    const uint32_t count = load_u32(region.data() + 100);
    size_t at = header_size;
    for (uint32_t k = 0; k < count; ++k) {
        if (at + kVlrHeaderBytes > region.size()) {
            *why = "its VLRs run into its point data";
            return false;
        }
        const unsigned char *v = region.data() + at;
        const size_t bytes = kVlrHeaderBytes + load_u16(v + 20);
        if (at + bytes > region.size()) {
            *why = "its VLRs run into its point data";
            return false;
        }
        const bool laszip =
            strncmp(reinterpret_cast<const char *>(v + 2), laz::kLaszipUserId, 16) == 0 &&
            load_u16(v + 18) == laz::kLaszipRecordId;
        if (!laszip) {
            at += bytes;
            continue;
        }
        region.erase(region.begin() + static_cast<std::ptrdiff_t>(at),
                     region.begin() + static_cast<std::ptrdiff_t>(at + bytes));
        store_u32(region.data() + 96, static_cast<uint32_t>(region.size()));
        store_u32(region.data() + 100, count - 1);
        region[104] = plain_format(region[104]);
        return true;
    }
    *why = "it has no LASzip record";
    return false;
}

bool compressed_region(std::vector<unsigned char> &region, const std::vector<uint8_t> &vlr,
                       std::string *why) {
    *why = "its VLRs run into its point data";
    if (region.size() < kLas12HeaderSize) return false;
    const uint16_t header_size = load_u16(region.data() + 94);
    const uint32_t count = load_u32(region.data() + 100);
    size_t at = header_size;
    for (uint32_t k = 0; k < count; ++k) {
        if (at + kVlrHeaderBytes > region.size()) return false;
        at += kVlrHeaderBytes + load_u16(region.data() + at + 20);
    }
    if (at > region.size()) return false;
    region.insert(region.begin() + static_cast<std::ptrdiff_t>(at), vlr.begin(), vlr.end());
    store_u32(region.data() + 96, static_cast<uint32_t>(region.size()));
    store_u32(region.data() + 100, count + 1);
    region[104] = static_cast<unsigned char>(plain_format(region[104]) | kCompressionBit);
    return true;
}

void set_compressed_fields(LAS14Header *header, uint32_t vlr_bytes) {
    LAS12Header &h = header->base;
    h.PointDataFormatID = static_cast<uint8_t>(plain_format(h.PointDataFormatID) | kCompressionBit);
    h.OffsetToData += vlr_bytes;
    h.NumberOfVariableLengthRecords += 1;
}
