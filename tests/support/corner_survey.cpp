// Test support: the corner survey (see corner_survey.h).
#include "corner_survey.h"

namespace fixture {

LasFile corner_input(double x0, double y0) {
    LasFile f;
    f.format = 1;
    f.vlrs = crs_vlr(32633);
    f.vlr_count = 1;
    for (int k = 0; k < kCornerRecords; ++k) {
        const double x = x0 + 0.5 + (k % 300) * 0.03;
        const double y = y0 + 0.5 + (k / 300) * 0.045;
        f.add(x, y, 100 + k % 50, static_cast<uint8_t>(1 + k % 3), 3);
    }
    return f;
}

LasFile corner_input14(double x0, double y0) {
    LasFile f = corner_input(x0, y0);
    f.version_minor = 4;
    f.format = 7;
    f.global_encoding = 1u << 4;
    f.vlrs = wkt_vlr(kUtm33Wkt);
    f.vlr_count = 1;
    return f;
}

std::vector<std::string> corner_names() {
    return {"a.las", "b.las", "c.las", "d.las"};
}

void write_corner_survey(const TempDir &dir, const std::string &list, bool las14,
                         const std::string &stem) {
    const double corners[4][2] = {{0, 0}, {390, 0}, {0, 390}, {390, 390}};
    const std::vector<std::string> names = corner_names();
    std::string text;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string name = stem + names[k];
        const double x0 = corners[k][0], y0 = corners[k][1];
        write_las(dir / name, las14 ? corner_input14(x0, y0) : corner_input(x0, y0));
        text += dir / name + "\n";
    }
    write_text(dir / list, text);
}

}  // namespace fixture
