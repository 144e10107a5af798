#include "live/engine_latency.h"

#include "engine/crossover.h"
#include "engine/hiss.h"
#include "engine/input_filters.h"
#include "engine/limiter.h"

namespace tessel::live {

int EngineLatency(const Engine& e, int channels) {
    // From the records as last applied (the stages take them at the next block,
    // on the audio thread, whose state is not read here).
    const Preset& p = e.records.preset;
    const GlobalData& g = e.records.global;
    const int design = CrossoverDesignFor(p.bands_enum);
    const int finalDelay = LimiterParamsDelay(FinalLimiterParams(p.lim_smoothrelease != 0));
    // The bypass byte is left out: in bypass the plug-in passes its float input
    // through delayed by the latency of the settings, so that switching keeps time.
    // The alternative routing limits the host input itself, and only with six
    // channels; otherwise the input passes untouched.
    if (g.alt_output_routing != 0) return channels == 6 ? finalDelay : 0;
    int delay = finalDelay;
    // Input stages: the linear-phase low-pass when it is on, the hiss reducer's dry
    // path on mono and stereo input.
    if (p.lowpass_filter_cutoff != 100) delay += kLowPassLatency;
    if (p.hiss_reduction_aggressiveness != 0 && channels <= 2) delay += kHissLatency;
    if (g.skip_multiband != 0) return delay;
    if (design == 2) delay += kLinearPhaseLatency;
    if (g.band_limiters_enabled != 0) {
        delay += LimiterParamsDelay(BandLimiterParams(design == 0 ? 4 : 5, 0));
    }
    return delay;
}

}  // namespace tessel::live
