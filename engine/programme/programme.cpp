#include "engine/programme/programme.h"

#include <algorithm>
#include <cmath>

#include "params/detmath.h"

namespace tessel {
namespace {

// Small linear congruential generator: the same sequence on every platform.
struct Noise {
    uint32_t state = 0x12345678u;
    double Next() {  // uniform in [-1, 1)
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<int32_t>(state)) / 2147483648.0;
    }
};

double DbToGain(double db) {
    return detmath::Exp(db / 20.0 * detmath::kLn10);
}

// Loudness envelope over the programme: a quiet verse, a loud chorus, a
// fade-down, and short breaks, in dB relative to full level.
double SectionDb(double t, double total) {
    double x = t / total;
    if (x < 0.25) return -30.0;  // quiet passage
    if (x < 0.30) return -30.0 + (x - 0.25) / 0.05 * 26.0;
    if (x < 0.60) return -4.0;   // loud passage
    if (x < 0.65) return -50.0;  // near silence
    if (x < 0.85) return -14.0;
    return -14.0 - (x - 0.85) / 0.15 * 20.0;
}

}  // namespace

std::vector<int16_t> SynthesizeProgramme(const ProgrammeOptions& o) {
    const int channels = std::max(1, o.channels);
    const int rate = std::max(1000, o.sampleRate);
    const int64_t frames = static_cast<int64_t>(o.seconds * rate);
    std::vector<int16_t> out(static_cast<size_t>(frames * channels));
    Noise noise;
    const double twoPi = 2.0 * detmath::kPi;
    // A slow chord progression: root frequencies in Hz, one per half second.
    constexpr double kRoots[8] = {110.0, 146.83, 130.81, 98.0, 110.0, 164.81, 146.83, 123.47};
    double hiss = 0.0;
    double drum = 0.0;
    const double level = DbToGain(o.gainDb);
    for (int64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double root = kRoots[static_cast<int>(t * 2.0) % 8];
        const double env = DbToGain(SectionDb(t, o.seconds));
        // Kick every half second: a decaying low sine with a noise click.
        const double beat = t * 2.0 - static_cast<double>(static_cast<int64_t>(t * 2.0));
        drum = detmath::Exp(-beat * 18.0) *
               detmath::Sin(twoPi * 55.0 * beat * (1.0 + 2.0 * (1.0 - beat)));
        const double click = beat < 0.01 ? noise.Next() * 0.5 : 0.0;
        // Hi-hat-like treble that moves: filtered noise gated in eighths.
        const double white = noise.Next();
        hiss = hiss * 0.3 + white * 0.7;
        const double eighth = t * 8.0 - static_cast<double>(static_cast<int64_t>(t * 8.0));
        const double hat = (white - hiss) * detmath::Exp(-eighth * 30.0) * 0.25;
        const double bass = 0.35 * detmath::Sin(twoPi * root * 0.5 * t);
        for (int c = 0; c < channels; ++c) {
            // Each channel voices the chord a little differently and pans the hat.
            const double spread = 1.0 + 0.003 * c;
            const double chord = 0.18 * (detmath::Sin(twoPi * root * 2.0 * spread * t) +
                                         detmath::Sin(twoPi * root * 2.5198 * t + c) +
                                         detmath::Sin(twoPi * root * 2.9966 / spread * t));
            const double pan = (c % 2 == 0) ? 0.8 : 0.4;
            double v = env * (bass + chord + 0.5 * drum + click) + env * hat * pan;
            v *= level * 0.6;
            const double s = std::clamp(v * 32767.0, -32768.0, 32767.0);
            out[static_cast<size_t>(n * channels + c)] = static_cast<int16_t>(s);
        }
    }
    return out;
}

}  // namespace tessel
