// Table of the corner coordinates of every tile that holds points.
#include "Kavelin.h"

void createCoordinateDBF(const std::string &) {}
void addtoCoordinateDBF(const std::string &, const Tile *, double) {}
