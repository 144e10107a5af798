// Renders the test programme through the engine under a set of settings and
// prints one CRC-32 of the output per case. The native and the Windows builds
// must print the same lines: scripts/cross-check.sh compares them.
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/programme/programme.h"
#include "params/crc32.h"
#include "plugin/block_adapter.h"
#include "plugin/engine_processor.h"

namespace {

using namespace tessel;

// One rendered configuration: channel count, sample rate, and a function that edits the preset and
// global records before ApplyPreset takes them.
struct Case {
    const char* name;
    int channels;
    int rate;
    void (*configure)(Preset&, GlobalData&);
};

// Leaves the records as InitEngine set them, the baseline the other cases are compared against.
void Reference(Preset&, GlobalData&) {}
void FourBands(Preset& p, GlobalData&) {
    p.bands_enum = 0;
}
void LinearPhase(Preset& p, GlobalData&) {
    p.bands_enum = 2;
}
void InputStages(Preset& p, GlobalData&) {
    p.highpass_filter_cutoff = 60;
    p.lowpass_filter_cutoff = 70;
    p.hiss_reduction_aggressiveness = 3;
    p.spatial_enabled = 1;
}
void OutputTouches(Preset& p, GlobalData& g) {
    p.output_level = -3;
    g.bassenhancement = 1;
    g.outlevel_rf = 40;
    g.outlevel_sw = 70;
    g.band_mute[1] = 1;
}
void SkipMultiband(Preset&, GlobalData& g) {
    g.skip_multiband = 1;
}

constexpr Case kCases[] = {
    {"stereo-reference", 2, 44100, Reference},
    {"mono-reference", 1, 44100, Reference},
    {"5.1-reference", 6, 44100, Reference},
    {"stereo-48k", 2, 48000, Reference},
    {"stereo-four-bands", 2, 44100, FourBands},
    {"5.1-linear-phase", 6, 44100, LinearPhase},
    {"stereo-input-stages", 2, 44100, InputStages},
    {"mono-input-stages", 1, 44100, InputStages},
    {"5.1-output-touches", 6, 44100, OutputTouches},
    {"stereo-skip-multiband", 2, 44100, SkipMultiband},
};

}  // namespace

int main() {
    for (const Case& c : kCases) {
        // A fresh engine for each case, so nothing carried over from an earlier case can change
        // its hashes.
        EnginePtr engine = CreateEngine(kControllerBlockConfig.maxBlock);
        if (!engine) return 1;
        InitEngine(engine.get());
        c.configure(engine->records.preset, engine->records.global);
        // The edits are written straight into the engine's records; ApplyPreset is what makes them
        // take effect.
        ApplyPreset(engine.get(), engine->records.preset);
        EngineProcessor processor(engine.get());
        BlockAdapter adapter;
        // On a failure to create or configure, main returns 1 and the remaining cases print
        // nothing.
        if (!adapter.Configure(kControllerBlockConfig, &processor)) return 1;

        ProgrammeOptions o;
        o.channels = c.channels;
        o.sampleRate = c.rate;
        o.seconds = 3.0;
        std::vector<int16_t> samples = SynthesizeProgramme(o);
        const int64_t frames = static_cast<int64_t>(samples.size()) / c.channels;
        // Frames go to the adapter in pieces of 576; the last piece holds whatever is left.
        for (int64_t done = 0; done < frames; done += 576) {
            const int n = static_cast<int>(frames - done < 576 ? frames - done : 576);
            adapter.ProcessInterleaved(samples.data() + done * c.channels, c.channels, kSampleInt16,
                                       n, c.rate);
        }
        dravenaMeterData meter;
        GetMeterRecord(engine.get(), &meter, 2, 0);
        // Cleared before hashing, so the meter CRC does not depend on this field.
        meter.milliseconds = 0;
        // The audio CRC covers the bytes of samples after the adapter has processed it.
        std::printf("%-24s audio %08x meters %08x\n", c.name,
                    static_cast<unsigned>(Crc32(samples.data(), samples.size() * sizeof(int16_t))),
                    static_cast<unsigned>(Crc32(&meter, sizeof meter)));
    }
    return 0;
}
