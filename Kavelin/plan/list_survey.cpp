// The survey of the list of inputs: count, validate, compare scale factors and
// offsets, and merge the headers into one summary header.
#include "plan/list_survey.h"

#include <sys/stat.h>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "run/run_end.h"

bool read_list_entry(FILE *fp, std::string &name) {
    name.clear();
    int c;
    do {
        c = getc(fp);
    } while (c != EOF && isspace(c));
    while (c != EOF && !isspace(c)) {
        name.push_back(static_cast<char>(c));
        c = getc(fp);
    }
    return !name.empty();
}

FILE *open_input_header(const std::string &name, LAS12Header *header, const char *message) {
    FILE *fp = fopen(name.c_str(), "rb");
    if (fp == nullptr) fail_run(message, name.c_str());
    if (fread(header, sizeof(LAS12Header), 1, fp) != 1) {
        fclose(fp);
        fail_run("\nCannot read the 227-byte header of %s\n", name.c_str());
    }
    return fp;
}

// The header checks that the tiling needs beyond those of check_las: a whole
// header, point data that starts after it, and finite scale factors, offsets
// and X and Y extents. Prints the reason and returns false on a fault.
static bool sound_header(const std::string &name) {
    FILE *fp = fopen(name.c_str(), "rb");
    if (fp == nullptr) {
        printf("\nCannot open %s for reading\n", name.c_str());
        return false;
    }
    LAS12Header h;
    const size_t got = fread(&h, 1, sizeof h, fp);
    struct stat st;
    const bool sized = fstat(fileno(fp), &st) == 0;
    fclose(fp);
    if (got != sizeof h) {
        printf("\nFile %s is %zu bytes long, too short for the 227-byte LAS header\n", name.c_str(),
               got);
        return false;
    }
    if (h.OffsetToData < sizeof h) {
        printf("\nOffsetToData of %s is %u, inside the 227-byte header\n", name.c_str(),
               h.OffsetToData);
        return false;
    }
    if (sized && static_cast<unsigned long long>(st.st_size) < h.OffsetToData) {
        printf("\nFile %s is %lld bytes long, but OffsetToData puts its point data at byte %u\n",
               name.c_str(), static_cast<long long>(st.st_size), h.OffsetToData);
        return false;
    }
    const struct {
        const char *field;
        double value;
    } values[] = {{"XScaleFactor", h.XScaleFactor},
                  {"YScaleFactor", h.YScaleFactor},
                  {"ZScaleFactor", h.ZScaleFactor},
                  {"XOffset", h.XOffset},
                  {"YOffset", h.YOffset},
                  {"ZOffset", h.ZOffset},
                  {"MaxX", h.MaxX},
                  {"MinX", h.MinX},
                  {"MaxY", h.MaxY},
                  {"MinY", h.MinY}};
    for (const auto &v : values) {
        if (!std::isfinite(v.value)) {
            printf("\n%s of %s is not a finite number (%f)\n", v.field, name.c_str(), v.value);
            return false;
        }
    }
    return true;
}

// The type code of a header's version, point format and record length, as
// check_las finds it; -1 where check_las refuses the file.
static int16_t header_type_code(const LAS12Header *h) {
    if (memcmp(h->LASF, "LASF", 4) != 0 || h->VersionMajor != 1 || h->VersionMinor > 2 ||
        h->PointDataFormatID > 3)
        return -1;
    if (h->VersionMinor <= 1 && h->PointDataFormatID >= 2) return 0;
    // The record size of the point format, as a LAS 1.2 type code gives it.
    if (h->PointDataRecordLength != las_record_size(static_cast<int16_t>(5 + h->PointDataFormatID)))
        return -1;
    return static_cast<int16_t>(1 + 2 * h->VersionMinor + h->PointDataFormatID);
}

void check_input_unchanged(const std::string &name, const LAS12Header *header,
                           const SurveyResult &survey) {
    const char *reason = nullptr;
    const double values[6] = {header->XScaleFactor, header->YScaleFactor, header->ZScaleFactor,
                              header->XOffset,      header->YOffset,      header->ZOffset};
    const double extent[4] = {header->MinX, header->MaxX, header->MinY, header->MaxY};
    if (header_type_code(header) != survey.LASType) reason = "another version or point format";
    for (int k = 0; reason == nullptr && k < 6; ++k) {
        if (values[k] != survey.scale_offset[k]) reason = "another scale factor or offset";
    }
    for (int k = 0; reason == nullptr && k < 4; ++k) {
        if (!std::isfinite(extent[k])) reason = "an extent that is not a number";
    }
    if (reason == nullptr && (header->MinX > header->MaxX || header->MinY > header->MaxY))
        reason = "a minimum above its maximum";
    if (reason == nullptr && header->OffsetToData < sizeof(LAS12Header))
        reason = "point data inside its header";
    if (reason != nullptr)
        fail_run("\nFile %s has changed since the survey: its header now gives %s\n", name.c_str(),
                 reason);
}

int16_t check_scale_and_offset_consistency(FILE *fp_a) {
    LAS12Header header;
    double kept[6] = {0, 0, 0, 0, 0, 0};
    unsigned count = 0;
    std::string name;
    while (read_list_entry(fp_a, name)) {
        ++count;
        FILE *fp = open_input_header(name, &header, "\nCannot open %s for reading\n");
        const double values[6] = {header.XScaleFactor, header.YScaleFactor, header.ZScaleFactor,
                                  header.XOffset,      header.YOffset,      header.ZOffset};
        if (count == 1) {
            for (int k = 0; k < 6; ++k) kept[k] = values[k];
        } else {
            for (int k = 0; k < 6; ++k) {
                if (values[k] != kept[k]) {
                    fclose(fp);
                    fail_run("Scale mismatch between file %s and previous files in the list\n",
                             name.c_str());
                }
            }
        }
        fclose(fp);
    }
    return 0;
}

void check_output_header(FILE *fp_ascii, LAS12Header *header, uint64_t *total_points) {
    rewind(fp_ascii);
    double min_x = 10000000000000.0;
    double min_y = 10000000000000.0;
    double max_x = -10000000000000.0;
    double max_y = -10000000000000.0;
    uint64_t sum = 0;
    std::string name;
    while (read_list_entry(fp_ascii, name)) {
        FILE *fp = open_input_header(name, header, "\nCannot open %s for reading\n");
        if (header->MaxX > max_x) max_x = header->MaxX;
        if (header->MaxY > max_y) max_y = header->MaxY;
        if (header->MinX < min_x) min_x = header->MinX;
        if (header->MinY < min_y) min_y = header->MinY;
        sum += header->NumberOfPointReturns;
        fclose(fp);
    }
    header->MaxX = max_x;
    header->MaxY = max_y;
    header->MinX = min_x;
    header->MinY = min_y;
    header->NumberOfPointReturns = static_cast<uint32_t>(sum);
    *total_points = sum;
    printf("Approximately %.1f MB to be distributed in tiles\n",
           (static_cast<double>(sum) * header->PointDataRecordLength + header->OffsetToData) /
               1000000.0);
    rewind(fp_ascii);
}

SurveyResult survey_list(FILE *fp_a, const char *ASCIIfile, LAS12Header *ph12output) {
    SurveyResult result{0, 0, 0, {0, 0, 0, 0, 0, 0}};
    std::string name;

    // Counting pass.
    unsigned long count = 0;
    while (read_list_entry(fp_a, name)) {
        if (++count > 65535)
            fail_run("\nList file %s names more than 65535 files; split the survey\n", ASCIIfile);
    }
    if (count == 0) fail_run("\nFile %s is empty!\n\n", ASCIIfile);
    result.filecount = static_cast<uint16_t>(count);

    // Validation pass. The list is read again from its start in every pass;
    // a pipe can be read only once.
    if (fseek(fp_a, 0, SEEK_SET) != 0)
        fail_run("\nList file %s cannot be read again from its start; name a regular file\n",
                 ASCIIfile);
    int16_t LASType_cmp = 0;
    for (unsigned long n = 1; read_list_entry(fp_a, name); ++n) {
        const int16_t LASType = check_las(name.c_str());
        if (LASType < 0 || !sound_header(name))
            fail_run("\n%s is not a valid LAS file\n", name.c_str());
        if (n == 1) {
            LASType_cmp = LASType;
        } else if (LASType != LASType_cmp) {
            fail_run(
                "\nFile %s in %s is of type %d which is incompatible with the type (%d) of "
                "previous files in the list\n",
                name.c_str(), ASCIIfile, LASType, LASType_cmp);
        }
    }
    result.LASType = LASType_cmp;

    rewind(fp_a);
    printf("- - - - - - - - - - - - - - - - - -\n\n");
    if (check_scale_and_offset_consistency(fp_a) == 0)
        printf("All files in %s have consistent point location scale and offset\n\n", ASCIIfile);
    rewind(fp_a);

    check_output_header(fp_a, ph12output, &result.total_points);
    const double shared[6] = {ph12output->XScaleFactor, ph12output->YScaleFactor,
                              ph12output->ZScaleFactor, ph12output->XOffset,
                              ph12output->YOffset,      ph12output->ZOffset};
    for (int k = 0; k < 6; ++k) result.scale_offset[k] = shared[k];

    if (result.LASType == 0)
        fail_run(
            "\nThe files in %s are LAS 1.0 or 1.1 files declaring point format 2 or 3, "
            "which those versions do not define; they cannot be tiled\n",
            ASCIIfile);
    return result;
}

size_t record_size_for_type(int16_t LASType) {
    return las_record_size(LASType);
}
