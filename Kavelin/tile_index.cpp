// Tile extent shapefiles (plain and buffered) and their attribute tables.
#include "Kavelin.h"

// Suffixes are joined straight onto prefix, so any folder must already be part of it. Prefix
// "out/a" gives four names, from out/a_Tiles.shp to out/a_TileCoords.dbf; with_buffer puts three
// more in front, making seven.
std::vector<std::string> index_output_names(const std::string &prefix, bool with_buffer) {
    std::vector<std::string> names;
    const char *extensions[] = {".shp", ".shx", ".dbf"};
    if (with_buffer) {
        for (const char *ext : extensions) names.push_back(prefix + "_Tiles_w_buffer" + ext);
    }
    for (const char *ext : extensions) names.push_back(prefix + "_Tiles" + ext);
    // Added outside the extension loops because this table has no .shp or .shx beside it.
    names.push_back(prefix + "_TileCoords.dbf");
    return names;
}

void tiles_to_shapefile(const std::string &, const std::string &, double, const Tile *, double) {}
void createSHP(const std::string &) {}
void addtoSHP(const std::string &, const Tile *, double, double) {}
void createShapefileDBF(const std::string &) {}
void addtoShapefileDBF(const std::string &, const Tile *) {}
