#include "cli/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessel {

LoudnessMeter::~LoudnessMeter() {
    if (state_ != nullptr) ebur128_destroy(&state_);
}

bool LoudnessMeter::Open(int channels, int sampleRate) {
    truePeak_.Open(channels, sampleRate);
    state_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                          EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
    return state_ != nullptr;
}

void LoudnessMeter::Add(const int16_t* samples, int64_t frames) {
    if (state_ != nullptr && frames > 0) {
        ebur128_add_frames_short(state_, samples, static_cast<size_t>(frames));
        truePeak_.Add(samples, frames);
    }
}

double LoudnessMeter::ShortTerm() const {
    double value = -std::numeric_limits<double>::infinity();
    if (state_ != nullptr && ebur128_loudness_shortterm(state_, &value) != EBUR128_SUCCESS) {
        value = -std::numeric_limits<double>::infinity();
    }
    return value;
}

LoudnessFigures LoudnessMeter::Figures() const {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    LoudnessFigures f{-kInf, 0.0, -kInf};
    if (state_ == nullptr) return f;
    double v = 0.0;
    if (ebur128_loudness_global(state_, &v) == EBUR128_SUCCESS) f.integratedLufs = v;
    if (ebur128_loudness_range(state_, &v) == EBUR128_SUCCESS && std::isfinite(v)) f.rangeLu = v;
    const double peak = truePeak_.Peak();
    if (peak > 0.0) f.truePeakDbtp = 20.0 * std::log10(peak);
    return f;
}

}  // namespace tessel
