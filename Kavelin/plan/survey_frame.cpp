// The frame of the survey's stored coordinates (see survey_frame.h).
#include "plan/survey_frame.h"

#include <charconv>
#include <cinttypes>
#include <cstring>

namespace {

// The extent of a header on each axis: X, Y, Z minimum, then maximum.
void header_extent(const LAS12Header &h, double low[3], double high[3]) {
    const double lows[3] = {h.MinX, h.MinY, h.MinZ};
    const double highs[3] = {h.MaxX, h.MaxY, h.MaxZ};
    memcpy(low, lows, sizeof lows);
    memcpy(high, highs, sizeof highs);
}

// Whether the header's extent, in its stored values moved by the shift,
// stays within 32 bits on every axis.
bool extent_stays_in_range(const LAS12Header &h, const StepShift &shift) {
    double low[3];
    double high[3];
    header_extent(h, low, high);
    const double scale[3] = {h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor};
    const double offset[3] = {h.XOffset, h.YOffset, h.ZOffset};
    for (int k = 0; k < 3; ++k) {
        for (const double v : {low[k], high[k]}) {
            int64_t stored = 0;
            int32_t moved = 0;
            if (stored_value(v, scale[k], offset[k], &stored) &&
                !shift_stored(stored, shift.steps[k], &moved))
                return false;
        }
    }
    return true;
}

}  // namespace

std::string three_numbers(const double values[3]) {
    std::string text;
    for (int k = 0; k < 3; ++k) {
        char number[400];  // the longest fixed form of a double
        const auto end =
            std::to_chars(number, number + sizeof number, values[k], std::chars_format::fixed).ptr;
        if (k > 0) text += ' ';
        text.append(number, end);
    }
    return text;
}

InputFrame input_frame(const LAS12Header &h, const double frame[6]) {
    const double scale[3] = {h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor};
    const double offset[3] = {h.XOffset, h.YOffset, h.ZOffset};
    InputFrame fit;
    for (int k = 0; k < 3; ++k) {
        if (scale[k] != frame[k]) {
            fit.fit = FrameFit::other_scale;
            return fit;
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (offset[k] == frame[3 + k]) continue;
        if (!whole_steps(frame[3 + k], offset[k], scale[k], &fit.shift.steps[k])) {
            fit.fit = FrameFit::fraction;
            return fit;
        }
    }
    if (!fit.shift.any()) return fit;
    fit.fit = extent_stays_in_range(h, fit.shift) ? FrameFit::shifted : FrameFit::beyond_range;
    return fit;
}

RunStatus frame_refusal(const std::string &name, const LAS12Header &h, const double frame[6],
                        const InputFrame &fit) {
    const double scale[3] = {h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor};
    const double offset[3] = {h.XOffset, h.YOffset, h.ZOffset};
    const char *file = name.c_str();
    switch (fit.fit) {
        case FrameFit::other_scale:
            return RunStatus::failure("Scale factors of %s (%s) differ from the survey's (%s)\n",
                                      file, three_numbers(scale).c_str(),
                                      three_numbers(frame).c_str());
        case FrameFit::fraction:
            return RunStatus::failure(
                "Offsets of %s (%s) differ from the survey's (%s) by a fraction of a scale "
                "step\n",
                file, three_numbers(offset).c_str(), three_numbers(frame + 3).c_str());
        case FrameFit::beyond_range:
            return RunStatus::failure(
                "Offsets of %s (%s) lie %" PRId64 " %" PRId64 " %" PRId64
                " scale steps from the survey's (%s): its coordinates shifted by them leave "
                "their 32 bits\n",
                file, three_numbers(offset).c_str(), fit.shift.steps[0], fit.shift.steps[1],
                fit.shift.steps[2], three_numbers(frame + 3).c_str());
        case FrameFit::same:
        case FrameFit::shifted:
            break;
    }
    return {};
}

StepShift survey_shift(const LAS12Header &h, const SurveyResult &survey) {
    if (!survey.extended) return {};
    const InputFrame fit = input_frame(h, survey.scale_offset);
    return fit.fit == FrameFit::shifted ? fit.shift : StepShift{};
}

void to_survey_frame(LAS12Header *h, const SurveyResult &survey) {
    const StepShift shift = survey_shift(*h, survey);
    if (!shift.any()) return;
    const double *frame = survey.scale_offset;
    const double scale[3] = {h->XScaleFactor, h->YScaleFactor, h->ZScaleFactor};
    const double offset[3] = {h->XOffset, h->YOffset, h->ZOffset};
    double low[3];
    double high[3];
    header_extent(*h, low, high);
    for (int k = 0; k < 3; ++k) {
        low[k] = value_in_frame(low[k], scale[k], offset[k], frame[3 + k], shift.steps[k]);
        high[k] = value_in_frame(high[k], scale[k], offset[k], frame[3 + k], shift.steps[k]);
    }
    h->MinX = low[0];
    h->MinY = low[1];
    h->MinZ = low[2];
    h->MaxX = high[0];
    h->MaxY = high[1];
    h->MaxZ = high[2];
    h->XOffset = frame[3];
    h->YOffset = frame[4];
    h->ZOffset = frame[5];
}
