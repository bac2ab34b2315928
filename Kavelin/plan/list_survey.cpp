// The survey of the list of inputs: count, validate, compare scale factors and
// offsets, and merge the headers into one summary header.
#include "plan/list_survey.h"

#include <sys/stat.h>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "base/base.h"

RunStatus open_input_header(const std::string &name, LAS12Header *header, const char *message,
                            FILE **in) {
    FILE *fp = fopen(name.c_str(), "rb");
    if (fp == nullptr) return RunStatus::failure(message, name.c_str());
    if (fread(header, sizeof(LAS12Header), 1, fp) != 1) {
        fclose(fp);
        return RunStatus::failure("\nCannot read the 227-byte header of %s\n", name.c_str());
    }
    *in = fp;
    return {};
}

RunStatus open_input_header(const std::string &name, LAS14Header *header, size_t bytes,
                            const char *message, FILE **in) {
    FILE *fp = fopen(name.c_str(), "rb");
    if (fp == nullptr) return RunStatus::failure(message, name.c_str());
    if (!read_las_header(fp, header, bytes)) {
        fclose(fp);
        return RunStatus::failure("\nCannot read the %zu-byte header of %s\n", bytes, name.c_str());
    }
    *in = fp;
    return {};
}

LasLayout inputs_layout(const SurveyResult &survey) {
    return is_extended_version(survey.layout) ? survey.layout : layout_of_type_code(survey.LASType);
}

// Checks an input as the validation pass does: check_las, or with
// `extended_versions` the checks of a LAS 1.3 or 1.4 file, or of a LAZ file
// (named .laz); the type code (0 for LAS 1.3 and 1.4) and the file's layout
// come back. False when refused, after the reason.
static bool check_survey_input(const std::string &name, bool extended_versions, int16_t *type,
                               LasLayout *layout) {
    if (extended_versions && has_laz_extension(name.c_str()))
        return check_laz_input(name.c_str(), type, layout);
    if (extended_versions && is_las13_or_14(name.c_str())) {
        *type = 0;
        return check_extended_las(name.c_str(), layout);
    }
    *type = check_las(name.c_str());
    if (*type < 0) return false;
    *layout = layout_of_type_code(*type);
    if (!extended_versions) return true;
    // The fields the type code stands for, as the header holds them, for the
    // refusal of a list that mixes them with LAS 1.3 or 1.4.
    if (FILE *fp = fopen(name.c_str(), "rb")) {
        LAS12Header h;
        if (fread(&h, sizeof h, 1, fp) == 1)
            *layout = las_layout(h.VersionMinor, h.PointDataFormatID, h.PointDataRecordLength);
        fclose(fp);
    }
    return true;
}

// How the refusal of a mixed list names a layout.
static std::string layout_text(const LasLayout &l) {
    char text[96];
    snprintf(text, sizeof text, "LAS 1.%u point format %u with %u-byte records",
             static_cast<unsigned>(l.minor), static_cast<unsigned>(l.format),
             static_cast<unsigned>(l.record_length));
    return text;
}

// The header checks that the tiling needs beyond those of check_las: a whole
// header, point data that starts after it, and finite scale factors, offsets
// and X and Y extents. Prints the reason and returns false on a fault.
static bool sound_header(const std::string &name) {
    FILE *fp = fopen(name.c_str(), "rb");
    if (fp == nullptr) {
        printf("%s", unreadable_message(name).c_str());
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

RunStatus check_input_unchanged(const std::string &name, const LAS12Header *header,
                                const SurveyResult &survey) {
    const char *reason = nullptr;
    const double values[6] = {header->XScaleFactor, header->YScaleFactor, header->ZScaleFactor,
                              header->XOffset,      header->YOffset,      header->ZOffset};
    const double extent[4] = {header->MinX, header->MaxX, header->MinY, header->MaxY};
    const LasLayout layout = inputs_layout(survey);
    const bool same_layout =
        is_extended_version(layout)
            ? header->VersionMajor == 1 &&
                  las_layout(header->VersionMinor, header->PointDataFormatID,
                             header->PointDataRecordLength) == layout
            : las_type_code(header->VersionMajor, header->VersionMinor, header->PointDataFormatID,
                            header->PointDataRecordLength) == survey.LASType;
    if (memcmp(header->LASF, "LASF", 4) != 0 || !same_layout)
        reason = "another version or point format";
    for (int k = 0; reason == nullptr && k < 6; ++k) {
        if (values[k] != survey.scale_offset[k]) reason = "another scale factor or offset";
    }
    for (int k = 0; reason == nullptr && k < 4; ++k) {
        if (!std::isfinite(extent[k])) reason = "an extent that is not a number";
    }
    if (reason == nullptr && (header->MinX > header->MaxX || header->MinY > header->MaxY))
        reason = "a minimum above its maximum";
    if (reason == nullptr && header->OffsetToData < layout.header_size)
        reason = "point data inside its header";
    if (reason != nullptr)
        return RunStatus::failure(
            "\nFile %s has changed since the survey: its header now gives %s\n", name.c_str(),
            reason);
    return {};
}

// A file named again in the list (the same name, another spelling of its
// path, or a link to it: the same device and inode) would be tiled twice:
// refused with the library's message for it.
static RunStatus check_listed_once(SurveyInput &input, std::set<std::pair<dev_t, ino_t>> *listed) {
    input.identity = identity_of(input.name);
    const FileIdentity &id = input.identity;
    if (!id.known) return {};  // the later passes say what became of it
    if (listed->insert({id.dev, id.ino}).second) return {};
    error_msg(3, input.name.c_str());
    return RunStatus::stopped();
}

RunStatus check_scale_and_offset_consistency(const SurveyInputs &inputs) {
    LAS12Header header;
    double kept[6] = {0, 0, 0, 0, 0, 0};
    unsigned count = 0;
    for (const SurveyInput &input : inputs.inputs) {
        const std::string &name = input.name;
        ++count;
        FILE *fp = nullptr;
        RunStatus opened = open_input_header(name, &header, kUnreadableFormat, &fp);
        if (opened.failed()) return opened;
        const double values[6] = {header.XScaleFactor, header.YScaleFactor, header.ZScaleFactor,
                                  header.XOffset,      header.YOffset,      header.ZOffset};
        if (count == 1) {
            for (int k = 0; k < 6; ++k) kept[k] = values[k];
        } else {
            for (int k = 0; k < 6; ++k) {
                if (values[k] != kept[k]) {
                    fclose(fp);
                    return RunStatus::failure(
                        "Scale mismatch between file %s and previous files in the list\n",
                        name.c_str());
                }
            }
        }
        fclose(fp);
    }
    return {};
}

RunStatus check_output_header(const SurveyInputs &inputs, LAS12Header *header,
                              uint64_t *total_points) {
    double min_x = 10000000000000.0;
    double min_y = 10000000000000.0;
    double max_x = -10000000000000.0;
    double max_y = -10000000000000.0;
    uint64_t sum = 0;
    for (const SurveyInput &input : inputs.inputs) {
        const std::string &name = input.name;
        FILE *fp = nullptr;
        RunStatus opened = open_input_header(name, header, kUnreadableFormat, &fp);
        if (opened.failed()) return opened;
        if (header->MaxX > max_x) max_x = header->MaxX;
        if (header->MaxY > max_y) max_y = header->MaxY;
        if (header->MinX < min_x) min_x = header->MinX;
        if (header->MinY < min_y) min_y = header->MinY;
        sum += input_point_count(fp, *header);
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
    return {};
}

// The validation pass: each input checked in list order, against the type
// and layout of the first, and refused when the list named it before. The
// type code and layout of the inputs come back in *result.
static RunStatus validate_inputs(SurveyInputs &inputs, const char *ASCIIfile,
                                 bool extended_versions, SurveyResult *result) {
    int16_t LASType_cmp = 0;
    std::set<std::pair<dev_t, ino_t>> listed;
    LasLayout layout_cmp;
    unsigned long n = 0;
    for (SurveyInput &input : inputs.inputs) {
        const std::string &name = input.name;
        int16_t LASType = 0;
        LasLayout layout;
        if (!check_survey_input(name, extended_versions, &LASType, &layout) || !sound_header(name))
            return RunStatus::failure("\n%s is not a valid LAS file\n", name.c_str());
        if (++n == 1) {
            LASType_cmp = LASType;
            layout_cmp = layout;
        } else if (!is_extended_version(layout) && !is_extended_version(layout_cmp)) {
            if (LASType != LASType_cmp)
                return RunStatus::failure(
                    "\nFile %s in %s is of type %d which is incompatible with the type (%d) of "
                    "previous files in the list\n",
                    name.c_str(), ASCIIfile, LASType, LASType_cmp);
        } else if (layout != layout_cmp) {
            return RunStatus::failure(
                "\nFile %s in %s is %s, which is incompatible with the %s of previous files in "
                "the list\n",
                name.c_str(), ASCIIfile, layout_text(layout).c_str(),
                layout_text(layout_cmp).c_str());
        }
        if (RunStatus s = check_listed_once(input, &listed); s.failed()) return s;
        if (extended_versions && has_laz_extension(name.c_str())) result->laz_inputs = true;
    }
    result->LASType = LASType_cmp;
    if (is_extended_version(layout_cmp)) result->layout = layout_cmp;
    return {};
}

RunStatus survey_list(SurveyInputs &inputs, const char *ASCIIfile, LAS12Header *merged,
                      SurveyResult *survey, bool extended_versions) {
    SurveyResult result{0, 0, 0, {0, 0, 0, 0, 0, 0}};
    const size_t count = inputs.inputs.size();
    if (count > kMostListed)
        return RunStatus::failure("%s", list_too_long_message(ASCIIfile).c_str());
    if (count == 0) return RunStatus::failure("%s", list_empty_message(ASCIIfile).c_str());
    result.filecount = static_cast<uint16_t>(count);

    if (RunStatus s = validate_inputs(inputs, ASCIIfile, extended_versions, &result); s.failed())
        return s;

    printf("- - - - - - - - - - - - - - - - - -\n\n");
    if (RunStatus s = check_scale_and_offset_consistency(inputs); s.failed()) return s;
    printf("All files in %s have consistent point location scale and offset\n\n", ASCIIfile);

    if (RunStatus s = check_output_header(inputs, merged, &result.total_points); s.failed())
        return s;
    const double shared[6] = {merged->XScaleFactor, merged->YScaleFactor, merged->ZScaleFactor,
                              merged->XOffset,      merged->YOffset,      merged->ZOffset};
    for (int k = 0; k < 6; ++k) result.scale_offset[k] = shared[k];

    if (result.LASType == 0 && !is_extended_version(result.layout))
        return RunStatus::failure(
            "\nThe files in %s are LAS 1.0 or 1.1 files declaring point format 2 or 3, "
            "which those versions do not define; they cannot be tiled\n",
            ASCIIfile);
    *survey = result;
    return {};
}

size_t record_size_for_type(int16_t LASType) {
    return las_record_size(LASType);
}
