// The engines of the table (engines.cpp), each defined in a unit of its own.
#pragma once

#include "engine/engines.h"

namespace kavelin_dist::detail {

// Runs the stages as processes here (local_engine.cpp).
const Engine &local_engine();
// Submits the stages as dependent job arrays of a Slurm cluster (slurm_engine.cpp).
const Engine &slurm_engine();

}  // namespace kavelin_dist::detail
