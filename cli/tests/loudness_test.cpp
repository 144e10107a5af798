// Integrated loudness and loudness range measured by GatedLoudness against
// libebur128 itself (histogram mode, the reference it follows) on programme
// material, processed programme, noise and tone steps, over channel layouts,
// sample rates, lengths around the block sizes, and blocks of awkward sizes.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cli/loudness.h"
#include "engine/programme/programme.h"

namespace tessel {
namespace {

// Each figure is held in the units the two sides report: integrated loudness in LUFS and loudness
// range in LU.
struct Figures {
    double integrated, range;
};

// The reference takes the whole signal in a single call, so its figures never depend on block
// size; silence leaves its integrated figure infinite, which the callers check for separately.
Figures Reference(const std::vector<int16_t>& s, int channels, int rate) {
    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
    ebur128_add_frames_short(st, s.data(), s.size() / static_cast<size_t>(channels));
    Figures f{};
    ebur128_loudness_global(st, &f.integrated);
    ebur128_loudness_range(st, &f.range);
    ebur128_destroy(&st);
    return f;
}

// The meter takes the signal in chunks of `block` frames, with a shorter chunk at the end. For
// example, 3 s at 48 kHz in 4800-frame blocks makes 30 calls. If Open fails, the test is marked
// failed but measuring still goes on.
Figures Measured(const std::vector<int16_t>& s, int channels, int rate, size_t block) {
    GatedLoudness meter;
    EXPECT_TRUE(meter.Open(channels, rate));
    const size_t frames = s.size() / static_cast<size_t>(channels);
    for (size_t done = 0; done < frames; done += block) {
        const size_t n = std::min(block, frames - done);
        meter.Add(s.data() + done * static_cast<size_t>(channels), static_cast<int64_t>(n));
    }
    return {meter.IntegratedLufs(), meter.RangeLu()};
}

std::vector<int16_t> Programme(int channels, int rate, double seconds, double gainDb) {
    ProgrammeOptions o;
    o.channels = channels;
    o.sampleRate = rate;
    o.seconds = seconds;
    o.gainDb = gainDb;
    return SynthesizeProgramme(o);
}

// Pink-ish noise whose level steps every few seconds, one seed per channel.
std::vector<int16_t> NoiseSteps(int channels, int rate, double seconds) {
    // The fixed seed makes every run produce the same noise. One generator feeds every channel in
    // turn, so the channels differ from each other.
    std::mt19937 rng(3);
    std::normal_distribution<double> white(0.0, 1.0);
    const auto n = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> s(n * static_cast<size_t>(channels));
    std::vector<double> low(static_cast<size_t>(channels), 0.0);
    for (size_t i = 0; i < n; ++i) {
        // `i / rate / 4` counts whole 4-second spans, and `% 4` cycles through -12, -18, -24 and
        // -30 dB. A sample at 9 s gives 9 / 4 = 2, so -24 dB, an amplitude of about 0.063.
        const double level = std::pow(10.0, (-12.0 - 6.0 * static_cast<double>((i / rate / 4) % 4)) / 20.0);
        for (int c = 0; c < channels; ++c) {
            double& l = low[static_cast<size_t>(c)];
            // This one-pole low-pass keeps state per channel, which makes the low band of each
            // channel its own random walk.
            l = 0.97 * l + 0.03 * white(rng);
            const double v = (4.0 * l + 0.3 * white(rng)) * level * 8000.0;
            s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::clamp(std::lrint(v), -32768L, 32767L));
        }
    }
    return s;
}

TEST(GatedLoudness, AgreesWithLibebur128) {
    std::vector<int16_t> clipped = Programme(2, 44100, 20.0, 0.0);
    // A gain of 6 (about +15.6 dB), clamped, flattens the programme's peaks into hard clipping.
    for (int16_t& v : clipped) v = static_cast<int16_t>(std::clamp(v * 6, -32768, 32767));
    struct Case {
        std::string name;
        std::vector<int16_t> s;
        int channels;
        int rate;
    } cases[] = {
        {"programme", Programme(2, 44100, 30.0, 0.0), 2, 44100},
        {"quiet programme", Programme(2, 44100, 12.0, -30.0), 2, 44100},
        {"clipped programme", clipped, 2, 44100},
        {"noise steps", NoiseSteps(2, 44100, 40.0), 2, 44100},
        {"mono 48 kHz", Programme(1, 48000, 10.0, -6.0), 1, 48000},
        {"5.1", Programme(6, 48000, 10.0, 0.0), 6, 48000},
        {"five channels", NoiseSteps(5, 44100, 9.0), 5, 44100},
        {"four channels", NoiseSteps(4, 32000, 9.0), 4, 32000},
        {"three channels 96 kHz", NoiseSteps(3, 96000, 5.0), 3, 96000},
        {"22.05 kHz", Programme(2, 22050, 15.0, 0.0), 2, 22050},
        {"2.5 s", Programme(2, 44100, 2.5, 0.0), 2, 44100},
        {"0.39 s, no block", Programme(2, 44100, 0.39, 0.0), 2, 44100},
        {"silence", std::vector<int16_t>(44100 * 2 * 5, 0), 2, 44100},
    };
    for (const Case& c : cases) {
        const Figures reference = Reference(c.s, c.channels, c.rate);
        // Chunk sizes: 4608, then 4410 (0.1 s at 44.1 kHz), then an odd 333, then single frames to
        // test every boundary.
        for (size_t block : {4608u, 4410u, 333u, 1u}) {
            // Single-frame feeding is skipped above 1,058,400 samples, which is 12 s of stereo at
            // 44.1 kHz. So the 30 s programme skips it, while the 10 s mono at 48 kHz (480,000
            // samples) keeps it.
            if (block == 1 && c.s.size() > 44100u * 2 * 12) continue;  // long enough in 333s
            const Figures measured = Measured(c.s, c.channels, c.rate, block);
            const std::string what = c.name + ", blocks of " + std::to_string(block);
            // Infinite readings are checked by sign, because EXPECT_NEAR on two infinities
            // subtracts them to NaN and would fail.
            if (std::isinf(reference.integrated)) {
                EXPECT_TRUE(std::isinf(measured.integrated) && measured.integrated < 0) << what;
            } else {
                EXPECT_NEAR(measured.integrated, reference.integrated, 0.1) << what;
            }
            EXPECT_NEAR(measured.range, reference.range, 0.1) << what;
        }
    }
}

// Channel weighting, one channel alone at a time: a 1 kHz tone reads the same on
// L, R and C, 10 log10(1.41) = 1.49 dB more on a surround, and nothing on the
// LFE of 5.1 (-inf), as libebur128 reads it with its default channel map.
TEST(GatedLoudness, WeighsEachChannelAsLibebur128Does) {
    struct Case {
        int channels;
        // These are the indices expected to carry the 1.41 weight.
        std::vector<int> surrounds;  // channels that weigh 1.41
        int lfe;                     // unmeasured channel, -1 for none
    };
    // The 5.1 layout puts the LFE at index 3 and the surrounds at 4 and 5. The five- and
    // four-channel layouts have no LFE, and their surrounds are the last two channels.
    const Case cases[] = {{6, {4, 5}, 3}, {5, {3, 4}, -1}, {4, {2, 3}, -1}};
    const int rate = 48000;
    const auto frames = static_cast<size_t>(rate * 3);
    for (const Case& c : cases) {
        double front = 0.0;
        for (int alone = 0; alone < c.channels; ++alone) {
            std::vector<int16_t> s(frames * static_cast<size_t>(c.channels), 0);
            for (size_t i = 0; i < frames; ++i) {
                // Only channel `alone` carries the 8000-peak tone; every other channel stays zero.
                s[i * static_cast<size_t>(c.channels) + static_cast<size_t>(alone)] =
                    static_cast<int16_t>(std::lrint(
                        8000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * static_cast<double>(i) /
                                          rate)));
            }
            const Figures reference = Reference(s, c.channels, rate);
            const Figures measured = Measured(s, c.channels, rate, 4800);
            const std::string what =
                std::to_string(c.channels) + " channels, tone on " + std::to_string(alone);
            if (alone == c.lfe) {
                EXPECT_TRUE(std::isinf(reference.integrated)) << what;
                EXPECT_TRUE(std::isinf(measured.integrated) && measured.integrated < 0) << what;
                continue;
            }
            EXPECT_NEAR(measured.integrated, reference.integrated, 0.05) << what;
            // Channel 0 is measured first, so `front` is already set before any later channel is
            // compared against it.
            if (alone == 0) front = measured.integrated;
            const bool surround =
                std::find(c.surrounds.begin(), c.surrounds.end(), alone) != c.surrounds.end();
            // The tolerance of 0.02 dB is tight enough to tell the 1.49 dB surround weight from
            // unity.
            EXPECT_NEAR(measured.integrated - front, surround ? 1.49 : 0.0, 0.02) << what;
        }
    }
}

// The figures are not constants: louder programme reads louder by the gain, and
// level steps give a range.
TEST(GatedLoudness, FollowsLevelAndRange) {
    const Figures a = Measured(Programme(2, 44100, 20.0, -10.0), 2, 44100, 4608);
    const Figures b = Measured(Programme(2, 44100, 20.0, -4.0), 2, 44100, 4608);
    // A 6 dB difference in synthesis gain should move the integrated reading by the same 6 LU.
    EXPECT_NEAR(b.integrated - a.integrated, 6.0, 0.3);
    const Figures steps = Measured(NoiseSteps(2, 44100, 40.0), 2, 44100, 4608);
    // The four levels, 6 dB apart, should spread the range beyond a single step.
    EXPECT_GT(steps.range, 6.0);
}

TEST(GatedLoudness, RefusesWhatCannotBeMeasured) {
    GatedLoudness m;
    // Open must reject zero channels, 65 channels and a 15 Hz rate, and must accept 8 kHz stereo.
    EXPECT_FALSE(m.Open(0, 44100));
    EXPECT_FALSE(m.Open(65, 44100));
    EXPECT_FALSE(m.Open(2, 15));
    EXPECT_TRUE(m.Open(2, 8000));
}

}  // namespace
}  // namespace tessel
