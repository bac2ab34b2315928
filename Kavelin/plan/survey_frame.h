// The frame of the survey's stored coordinates: the scale factors and
// offsets of its first input, which its tiles take. With -x, an input whose
// scale factors are the same and whose offsets lie whole scale steps from
// the survey's is taken too: its records' X, Y and Z are shifted into the
// frame by those steps, and its header's extent read in the frame.
#ifndef KAVELIN_SURVEY_FRAME_H
#define KAVELIN_SURVEY_FRAME_H

#include <string>

#include "Vostrel_LiDAR.h"
#include "base/base.h"
#include "las/las.h"
#include "plan/list_survey.h"

// How an input's scale factors and offsets stand to the survey's frame.
enum class FrameFit {
    same,          // the same scale factors and offsets
    shifted,       // the same scale factors, offsets whole steps away (-x takes it)
    other_scale,   // a scale factor differs
    fraction,      // an offset lies a fraction of a step away
    beyond_range,  // whole steps, but the header's extent, shifted, leaves 32 bits
};
struct InputFrame {
    FrameFit fit = FrameFit::same;
    StepShift shift;  // with FrameFit::shifted and beyond_range
};
// The fit of the input with header `h` to the frame `frame` (X, Y, Z scale
// factors, then X, Y, Z offsets), compared exactly as stored.
InputFrame input_frame(const LAS12Header &h, const double frame[6]);
// The refusal of an input that does not fit the frame, with the values (-x).
RunStatus frame_refusal(const std::string &name, const LAS12Header &h, const double frame[6],
                        const InputFrame &fit);

// The shift of an input's records into the survey's frame; none for an input
// of the survey's offsets, or of a survey taken without -x.
StepShift survey_shift(const LAS12Header &h, const SurveyResult &survey);
// A header read in the survey's frame: for an input whose records are
// shifted, its extent in the frame's steps and the frame's offsets.
void to_survey_frame(LAS12Header *h, const SurveyResult &survey);

// Three numbers as the messages give them: each the shortest decimal that
// reads back as the same double, separated by blanks.
std::string three_numbers(const double values[3]);

#endif  // KAVELIN_SURVEY_FRAME_H
