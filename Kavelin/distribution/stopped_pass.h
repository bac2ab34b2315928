// The pass of an input that a stop signal ended, for a run whose tiles then
// get their final headers (-x): its open tiles closed, with the records they
// received accounted in the run's statistics.
#ifndef KAVELIN_STOPPED_PASS_H
#define KAVELIN_STOPPED_PASS_H

#include "distribution/pass_state.h"

// After a stop signal has ended the pass (fail_pass: the writers settled and
// stopped, every record taken written to its tile): each open tile's records
// are accounted in its entry of the run's statistics and its file closed; a
// span tile left without records has no file, and leaves the statistics, as
// at the end of an input.
void keep_stopped_pass(InputPass &pass);

#endif  // KAVELIN_STOPPED_PASS_H
