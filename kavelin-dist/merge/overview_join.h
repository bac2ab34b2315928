// The overview of -s in a split run (overview_join.cpp), once the merged tiles
// are in place.
#ifndef KAVELIN_DIST_OVERVIEW_JOIN_H
#define KAVELIN_DIST_OVERVIEW_JOIN_H

#include <string>

#include "base/base.h"
#include "tasks/plan.h"

// After the commit, with an overview: joins the parts' shares of it into the
// overview file, as a tile is joined; `written` tells whether it holds
// records. A failure names the file.
RunStatus commit_overview(const std::string &work, const DistPlan &plan, bool &written);

#endif  // KAVELIN_DIST_OVERVIEW_JOIN_H
