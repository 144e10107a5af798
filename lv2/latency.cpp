#include "lv2/latency.h"

#include "engine/crossover.h"
#include "engine/hiss.h"
#include "engine/input_filters.h"
#include "engine/limiter.h"

namespace tessel::lv2 {

int EngineLatency(const Engine& e, int channels) {
    const Preset& p = e.records.preset;
    const GlobalData& g = e.records.global;
    const int finalDelay = LimiterDelay(e.finalLimiter[kOutL]);
    // A set bypass byte returns the input as it came.
    if (g.bypass != 0) return 0;
    // The alternative routing limits the host input itself, and only with six
    // channels; otherwise the input passes untouched.
    if (g.alt_output_routing != 0) return channels == 6 ? finalDelay : 0;
    int delay = finalDelay;
    // Input stages: the linear-phase low-pass when it is on, the hiss reducer's dry
    // path on mono and stereo input.
    if (p.lowpass_filter_cutoff != 100) delay += kLowPassLatency;
    if (p.hiss_reduction_aggressiveness != 0 && channels <= 2) delay += kHissLatency;
    if (g.skip_multiband != 0) return delay;
    if (e.crossoverDesign == 2) delay += kLinearPhaseLatency;
    if (g.band_limiters_enabled != 0) delay += LimiterDelay(e.bandLimiter[0][0]);
    return delay;
}

}  // namespace tessel::lv2
