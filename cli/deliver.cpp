/*
 * Runs the delivery stage after processing: it turns preset names and user figures into checked
 * DeliveryOptions, and picks where the processed audio waits as a W64 intermediate file.
 * DeliverToTarget then reads that finished file back through RunPass, each pass applying one
 * constant gain, the true-peak limiter (FileLimiter) and a loudness meter. Passes that only
 * measure refine the gain, and one final pass writes and commits the output. The resulting
 * DeliveryReport is then rendered either as summary lines or as a JSON member.
 */
#include "cli/deliver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/audio_job.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

// Frames read from the intermediate per chunk; the read buffer holds this many frames of every
// channel.
constexpr int64_t kPassChunkFrames = 4608;
// Cap on measuring-only passes; when it runs out short of the tolerance, the last gain is used and
// the final check decides the shortfall.
constexpr int kMaxMeasuringPasses = 8;

// Amplitude factor of a level in dB, e.g. +6 dB gives about 1.995 and -6 dB about 0.501.
double DbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}

// With the given number of decimals; a sign always with showSign.
// A value that rounds to zero prints as 0.0, never -0.0.
std::string Number(double v, int decimals = 1, bool showSign = false) {
    // Infinite levels (such as silence in dB) print as words instead of snprintf's own spelling.
    if (!std::isfinite(v)) return v < 0 ? "-inf" : "inf";
    // Anything that would round to zero is forced to +0; with one decimal the limit is 0.05, so
    // -0.04 prints "0.0" rather than "-0.0".
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0.0;
    char text[40];
    if (showSign) {
        std::snprintf(text, sizeof text, "%+.*f", decimals, v);
    } else {
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
    }
    return text;
}

// JSON has no infinities, so a non-finite figure becomes null; finite ones get two decimals.
std::string JsonNumber(double v) {
    return std::isfinite(v) ? Number(v, 2) : "null";
}

}  // namespace

// Exact, case-sensitive match against the table; on no match options are left untouched, and on a
// match both the target and the ceiling are overwritten.
bool ParseDeliveryName(const std::string& name, DeliveryOptions& options) {
    static constexpr struct {
        const char* name;
        double lufs, dbtp;
    } kTargets[] = {{"ebu-r128", -23.0, -1.0},
                    {"atsc", -24.0, -2.0},
                    {"podcast", -16.0, -1.0},
                    {"streaming", -14.0, -1.0}};
    for (const auto& t : kTargets) {
        if (name == t.name) {
            options.targetLufs = t.lufs;
            options.ceilingDbtp = t.dbtp;
            return true;
        }
    }
    return false;
}

bool ResolveDelivery(DeliveryOptions& options, std::string& error) {
    // The default ceiling is filled in first so that it goes through the same range check as a
    // given one.
    if (options.HasTarget() && !options.HasCeiling()) {
        options.ceilingDbtp = kDefaultTargetCeilingDbtp;
    }
    if (options.HasCeiling() && !(options.ceilingDbtp >= delivery::TruePeakLimiter::kMinCeilingDb &&
                                  options.ceilingDbtp <= delivery::TruePeakLimiter::kMaxCeilingDb)) {
        error = "--true-peak takes -20 to 0 dBTP";
        return false;
    }
    if (options.HasTarget() && !(options.targetLufs >= -60.0 && options.targetLufs <= 0.0)) {
        error = "--target-lufs takes -60 to 0 LUFS";
        return false;
    }
    return true;
}

bool FileLimiter::Open(int channels, int rate, double ceilingDbtp, std::string& error) {
    if (!limiter_.Configure(channels, rate, ceilingDbtp)) {
        error = "the true-peak limiter takes 8000 to 384000 Hz";
        return false;
    }
    channels_ = channels;
    // The limiter delays its output by its latency, so that many leading frames of output are to
    // be dropped.
    toSkip_ = limiter_.Latency();
    return true;
}

void FileLimiter::Process(const int16_t* in, int64_t frames, double gain,
                          std::vector<int16_t>& out) {
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    // The path is chosen per call from the gain, and Emit follows it; exactly 1.0 takes the 16-bit
    // path, anything else the float one.
    integer_ = gain == 1.0;
    if (integer_) {
        if (samples_.size() < count) samples_.resize(count);
        std::copy_n(in, count, samples_.begin());
    } else {
        if (work_.size() < count) work_.resize(count);
        // Scaling to floats and applying the gain in one multiply: with gain 2.0, a sample of
        // 16384 becomes 1.0f. Buffers only grow, never shrink.
        const auto scale = static_cast<float>(gain / 32768.0);
        for (size_t i = 0; i < count; ++i) work_[i] = in[i] * scale;
    }
    Emit(frames, out);
}

// Feeds one latency's worth of silence so the frames still held inside the limiter come out; the
// output then has as many frames as went in.
void FileLimiter::Flush(std::vector<int16_t>& out) {
    const int64_t frames = limiter_.Latency();
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    if (work_.size() < count) work_.resize(count);
    if (samples_.size() < count) samples_.resize(count);
    // Both buffers are zeroed because Emit reads whichever one the last Process call selected.
    std::fill_n(work_.begin(), count, 0.0f);
    std::fill_n(samples_.begin(), count, int16_t{0});
    Emit(frames, out);
}

void FileLimiter::Emit(int64_t frames, std::vector<int16_t>& out) {
    // Drops the leading latency frames across chunks. With a latency of 64 and a first stereo
    // chunk of 4608 frames, from is 128 and 9088 samples are appended; a chunk shorter than the
    // remaining skip appends nothing.
    const int64_t skip = std::min(toSkip_, frames);
    toSkip_ -= skip;
    const size_t from = static_cast<size_t>(skip) * static_cast<size_t>(channels_);
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    const size_t old = out.size();
    out.resize(old + count - from);
    if (integer_) {
        // The whole chunk, skipped frames included, goes through the limiter in place so its
        // internal state keeps advancing.
        limiter_.ProcessInt16(samples_.data(), static_cast<int>(frames));
        std::copy(samples_.begin() + static_cast<std::ptrdiff_t>(from),
                  samples_.begin() + static_cast<std::ptrdiff_t>(count),
                  out.begin() + static_cast<std::ptrdiff_t>(old));
    } else {
        limiter_.ProcessInterleaved(work_.data(), static_cast<int>(frames));
        // Only the part past the skipped frames is converted and appended.
        FloatToInt16(work_.data() + from, out.data() + old, count - from);
    }
}

bool OpenIntermediate(AudioWriter& writer, const std::string& output, int channels, int rate,
                      std::string& error) {
    // Beside a file output; for standard output, a device or a pipe (which cannot
    // hold a file beside them) in the temporary folder, under a fresh name.
    struct stat st {};
    // Standard output, or an existing path that is not a regular file (a device or FIFO), takes
    // the temporary-directory route; a path that does not exist yet counts as a file output.
    if (output != kStdStream && (stat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode))) {
        return writer.Open(output, OutputFormat::kW64, channels, rate, -1, error);
    }
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    // A fixed fallback when the system cannot report its temporary directory.
    if (ec) dir = "/tmp";
    return writer.OpenScratch(dir.string(), OutputFormat::kW64, channels, rate, error);
}

namespace {

// One second pass: gain and limiter over the intermediate file, measured, and
// written when writer is given.
int RunPass(const std::string& intermediate, int channels, int rate, double gainDb,
            double ceilingDbtp, AudioWriter* writer, std::vector<int32_t>& peak,
            LoudnessFigures& figures, double& limitingDb, std::string& error) {
    // Each pass reopens the intermediate and builds a fresh limiter and meter, so passes are
    // independent and a measuring pass leaves no state behind for the writing one.
    AudioReader reader;
    if (!reader.Open(intermediate, error)) return 1;
    FileLimiter limiter;
    if (!limiter.Open(channels, rate, ceilingDbtp, error)) return 1;
    LoudnessMeter meter;
    if (!meter.Open(channels, rate)) {
        error = "cannot measure loudness at " + std::to_string(rate) + " Hz";
        return 1;
    }
    // Peaks are reset per pass, so after the writing pass they describe the output alone.
    peak.assign(static_cast<size_t>(channels), 0);
    std::vector<int16_t> in(static_cast<size_t>(kPassChunkFrames) * static_cast<size_t>(channels));
    std::vector<int16_t> out;
    const double gain = DbToGain(gainDb);
    // Hands whatever the limiter produced to the peak tracker, the meter and, if given, the
    // writer, then empties out so the next chunk appends from zero; it fails only when the write
    // fails.
    auto emit = [&] {
        const int64_t frames = static_cast<int64_t>(out.size()) / channels;
        UpdatePeaks(out.data(), frames, channels, peak);
        meter.Add(out.data(), frames);
        const bool ok = writer == nullptr || writer->Write(out.data(), frames, error);
        out.clear();
        return ok;
    };
    for (;;) {
        const int64_t n = reader.Read(in.data(), kPassChunkFrames);
        if (n < 0) {
            error = "cannot read back the processed audio";
            return 1;
        }
        if (n == 0) break;
        limiter.Process(in.data(), n, gain, out);
        if (!emit()) return 1;
    }
    // The limiter's held-back tail must be flushed and emitted too, or the last latency frames
    // would be missing.
    limiter.Flush(out);
    if (!emit()) return 1;
    figures = meter.Figures();
    limitingDb = limiter.TakeMaxReductionDb();
    return 0;
}

}  // namespace

int DeliverToTarget(const std::string& intermediate, const std::string& output,
                    OutputFormat format, int channels, int rate, const DeliveryOptions& options,
                    const LoudnessFigures& processed, DeliveryReport& report,
                    std::vector<int32_t>& outputPeak, LoudnessFigures& outputLoudness,
                    std::string& error) {
    report.active = true;
    report.target = true;
    report.targetLufs = options.targetLufs;
    report.ceilingDbtp = options.ceilingDbtp;
    report.processedLufs = processed.integratedLufs;
    report.shortfall = TargetShortfall::kNone;
    // Audio below the absolute gate has no loudness to bring anywhere: it gets
    // no gain (silence stays silence, a noise floor stays where it is).
    const bool measurable = std::isfinite(processed.integratedLufs);
    // Gain is the distance to the target, capped: processed -30 LUFS to a -14 target gives 16 dB,
    // while -50 LUFS would need 36 and gets 30.
    double gain = measurable
                      ? std::min(options.targetLufs - processed.integratedLufs, kMaxTargetGainDb)
                      : 0.0;
    // Where the limiter will work, it lowers the loudness a little: passes that
    // only measure find the gain that makes up for it before the one that writes.
    const bool limits = measurable && std::isfinite(processed.truePeakDbtp) &&
                        processed.truePeakDbtp + gain > options.ceilingDbtp - 0.1;
    // Each dB of gain gives less than a dB of loudness once the limiter works:
    // the next gains follow the slope measured from the last gain kept. A gain
    // whose extra dB gave less than kMinLoudnessPerGainDb each only squashes the
    // programme (and lifts its quiet parts): the search then halves the way back
    // to the last gain kept, to within a dB, and ends short of the target there.
    double limitingDb = 0.0;
    if (limits) {
        struct Point {
            double gainDb, lufs;
        };
        // The gain at which the true peak meets the ceiling: up to there the
        // limiter does nothing and the loudness follows the gain exactly.
        const double touching = options.ceilingDbtp - processed.truePeakDbtp;
        // The search starts from the touching point: a ceiling of -1 and a peak of -3 give a 2 dB
        // gain known to reach processed + 2 LUFS exactly.
        Point kept{touching, processed.integratedLufs + touching};
        bool tooFar = false;  // an inefficient gain was found
        double farGain = 0.0;
        for (int pass = 0; pass < kMaxMeasuringPasses; ++pass) {
            LoudnessFigures measured;
            if (RunPass(intermediate, channels, rate, gain, options.ceilingDbtp, nullptr,
                        outputPeak, measured, limitingDb, error) != 0) {
                return 1;
            }
            const double miss = options.targetLufs - measured.integratedLufs;
            // Within 0.2 LU, or when the measurement is not finite, the current gain is the one
            // written.
            if (!std::isfinite(miss) || std::fabs(miss) <= kTargetToleranceLu) break;
            // Loudness gained per dB since the last gain kept: kept at 2 dB / -28 LUFS, a 16 dB
            // pass measured at -16.5 gives 11.5 / 14, about 0.82; with no higher gain yet it
            // assumes 1.
            const double slope = gain > kept.gainDb
                                     ? (measured.integratedLufs - kept.lufs) / (gain - kept.gainDb)
                                     : 1.0;
            // A gain that still falls short but climbs too slowly marks the upper bound; one that
            // falls short efficiently becomes the new kept point, and an overshoot changes
            // neither.
            if (miss > 0.0 && gain > kept.gainDb && slope < kMinLoudnessPerGainDb) {
                tooFar = true;
                farGain = gain;
            } else if (miss > 0.0) {
                kept = {gain, measured.integratedLufs};
                if (gain >= kMaxTargetGainDb) {
                    report.shortfall = TargetShortfall::kGainLimit;
                    break;
                }
            }
            if (tooFar) {
                // Once an upper bound exists, the gain bisects between kept and far until they are
                // within 1 dB.
                if (farGain - kept.gainDb <= 1.0) break;
                gain = 0.5 * (kept.gainDb + farGain);
                continue;
            }
            // Newton-like step: a 2.5 LU miss at slope 0.5 asks for 5 dB; at slope 0.2 it asks for
            // 10, clipped to 6. The result never exceeds the gain cap.
            const double step = miss / std::clamp(slope, kMinLoudnessPerGainDb, 1.0);
            gain = std::min(gain + std::clamp(step, -6.0, 6.0), kMaxTargetGainDb);
        }
        // Falls back to the last efficient gain rather than squashing harder for the last fraction
        // of an LU.
        if (tooFar) {
            gain = kept.gainDb;
            report.shortfall = TargetShortfall::kLimiting;
        }
    }
    AudioWriter writer;
    // The output is opened only after the search, so a failed measuring pass leaves no output;
    // Commit after the pass is what makes it appear.
    if (!writer.Open(output, format, channels, rate, -1, error)) return 1;
    if (RunPass(intermediate, channels, rate, gain, options.ceilingDbtp, &writer, outputPeak,
                outputLoudness, limitingDb, error) != 0) {
        return 1;
    }
    if (!writer.Commit(error)) return 1;
    report.gainDb = gain;
    report.truePeakDbtp = outputLoudness.truePeakDbtp;
    report.limitingDb = limitingDb;
    report.heavyLimiting = limitingDb > kHeavyLimitingDb;
    report.reachedLufs = outputLoudness.integratedLufs;
    // The final verdict uses the written output: silence is always unmeasurable, a miss over 0.5
    // LU keeps the search's reason or picks one, and a hit clears any earlier reason.
    if (!measurable) {
        report.shortfall = TargetShortfall::kUnmeasurable;
    } else if (!(std::fabs(report.reachedLufs - options.targetLufs) <= kTargetReachedLu)) {
        if (report.shortfall == TargetShortfall::kNone) {
            report.shortfall = gain >= kMaxTargetGainDb ? TargetShortfall::kGainLimit
                                                        : TargetShortfall::kOther;
        }
    } else {
        report.shortfall = TargetShortfall::kNone;
    }
    // RunPass's limiter is local, so a separate limiter opened with the same settings supplies the
    // latency for the report.
    FileLimiter probe;
    if (probe.Open(channels, rate, options.ceilingDbtp, error)) report.latencyFrames = probe.Latency();
    return 0;
}

std::string FormatDeliverySummary(const DeliveryReport& r) {
    // An inactive report gives no lines at all.
    if (!r.active) return {};
    std::string text;
    const bool unmeasurable = r.target && r.shortfall == TargetShortfall::kUnmeasurable;
    if (unmeasurable) {
        text += "  loudness target: " + Number(r.targetLufs) + " LUFS, ceiling " +
                Number(r.ceilingDbtp) +
                " dBTP: the processed audio is too quiet to measure (all of it below the "
                "-70 LUFS gate), so no gain was applied\n";
    } else if (r.target) {
        text += "  loudness target: " + Number(r.targetLufs) + " LUFS, ceiling " +
                Number(r.ceilingDbtp) + " dBTP: gain " + Number(r.gainDb, 1, true) +
                " dB on the processed " + Number(r.processedLufs) + " LUFS\n";
    } else {
        text += "  true-peak ceiling: " + Number(r.ceilingDbtp) + " dBTP\n";
    }
    text += "  true peak reached: " + Number(r.truePeakDbtp, 2) +
            " dBTP, true-peak limiting up to " + Number(r.limitingDb) + " dB\n";
    const std::string missed =
        "  warning: target " + Number(r.targetLufs) + " LUFS not reached: ";
    // Without a target, shortfalls are ignored, so only the heavy-limiting warning can follow.
    switch (r.target ? r.shortfall : TargetShortfall::kNone) {
        case TargetShortfall::kUnmeasurable:
            text += missed + "the loudness could not be measured; the audio was left as it was\n";
            break;
        case TargetShortfall::kLimiting:
            text += missed + Number(r.reachedLufs) + " LUFS at the ceiling with " +
                    Number(r.limitingDb) +
                    " dB of limiting (more gain would only add limiting)\n";
            break;
        case TargetShortfall::kGainLimit:
            text += missed + Number(r.reachedLufs) + " LUFS with the largest gain a target "
                    "applies, " + Number(kMaxTargetGainDb, 0, true) + " dB\n";
            break;
        case TargetShortfall::kOther:
            text += missed + Number(r.reachedLufs) + " LUFS with " + Number(r.limitingDb) +
                    " dB of limiting\n";
            break;
        case TargetShortfall::kNone:
            if (r.heavyLimiting) {
                text += "  warning: this needs " + Number(r.limitingDb) +
                        " dB of true-peak limiting (more than " + Number(kHeavyLimitingDb, 0) +
                        " dB); " +
                        (r.target ? "a lower target or a higher ceiling keeps the peaks intact\n"
                                  : "a higher ceiling keeps the peaks intact\n");
            }
            break;
    }
    if (r.buffered) text += "  the processed audio was buffered in a temporary file first\n";
    return text;
}

std::string DeliveryJson(const DeliveryReport& r) {
    // kNone stays a bare null; the other reasons become quoted strings.
    const char* shortfall = "null";
    switch (r.shortfall) {
        case TargetShortfall::kNone: break;
        case TargetShortfall::kLimiting: shortfall = "\"limiting\""; break;
        case TargetShortfall::kGainLimit: shortfall = "\"gain_limit\""; break;
        case TargetShortfall::kUnmeasurable: shortfall = "\"unmeasurable\""; break;
        case TargetShortfall::kOther: shortfall = "\"other\""; break;
    }
    // Reached means a target run with no shortfall; without a target, target, processed loudness,
    // reached and shortfall are all null in the JSON.
    const bool reached = r.target && r.shortfall == TargetShortfall::kNone;
    return std::string("\"delivery\": {\"target_lufs\": ") +
           (r.target ? JsonNumber(r.targetLufs) : "null") +
           ", \"ceiling_dbtp\": " + JsonNumber(r.ceilingDbtp) +
           ", \"processed_lufs\": " + (r.target ? JsonNumber(r.processedLufs) : "null") +
           ", \"gain_db\": " + JsonNumber(r.gainDb) +
           ", \"true_peak_dbtp\": " + JsonNumber(r.truePeakDbtp) +
           ", \"limiting_db\": " + JsonNumber(r.limitingDb) +
           ", \"heavy_limiting\": " + (r.heavyLimiting ? "true" : "false") +
           ", \"target_reached\": " + (r.target ? (reached ? "true" : "false") : "null") +
           ", \"target_shortfall\": " + (r.target ? shortfall : "null") +
           ", \"buffered\": " + (r.buffered ? "true" : "false") +
           ", \"latency_frames\": " + std::to_string(r.latencyFrames) + "}";
}

}  // namespace tessel
