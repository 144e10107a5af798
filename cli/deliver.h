// Delivering processed audio: a true-peak ceiling (the limiter of delivery/
// after the processing) and an integrated loudness target for files. A target
// is met in a second pass over the processed audio, which waits in a temporary
// file beside the output (or in the temporary directory when the output is
// standard output): one constant gain and the true-peak limiter.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/audio_io.h"
#include "cli/loudness.h"
#include "delivery/true_peak_limiter.h"

namespace tessel {

inline constexpr double kDefaultTargetCeilingDbtp = -1.0;
// A target that needs more limiting than this is reported as such.
inline constexpr double kHeavyLimitingDb = 3.0;
// Second passes are repeated (measuring only) until the output is this close.
inline constexpr double kTargetToleranceLu = 0.2;
// A target counts as reached within this (the promise made to the user).
inline constexpr double kTargetReachedLu = 0.5;
// The largest gain a target applies: whatever the target, the noise floor of
// the programme rises by no more than this.
inline constexpr double kMaxTargetGainDb = 30.0;
// Past the point where a dB more gain raises the loudness by less than this
// (LU), more gain only means more limiting: the search stops there.
inline constexpr double kMinLoudnessPerGainDb = 0.15;

struct DeliveryOptions {
    double ceilingDbtp = std::numeric_limits<double>::quiet_NaN();  // NaN: no limiter
    double targetLufs = std::numeric_limits<double>::quiet_NaN();   // NaN: no target
    bool HasCeiling() const { return !std::isnan(ceilingDbtp); }
    bool HasTarget() const { return !std::isnan(targetLufs); }
    bool Active() const { return HasCeiling() || HasTarget(); }
};

// The named targets: "ebu-r128" (-23 LUFS, -1 dBTP), "atsc" (-24, -2),
// "podcast" (-16, -1), "streaming" (-14, -1). False for any other name.
bool ParseDeliveryName(const std::string& name, DeliveryOptions& options);
// Checks the figures (ceiling -20 to 0 dBTP, target -60 to 0 LUFS) and gives a
// target without a ceiling the default one. False with a message.
bool ResolveDelivery(DeliveryOptions& options, std::string& error);

// Why a loudness target was not reached.
enum class TargetShortfall {
    kNone,
    kLimiting,      // more gain would only have added limiting
    kGainLimit,     // the gain stopped at kMaxTargetGainDb
    kUnmeasurable,  // the processed audio is all below the absolute gate
    kOther,         // the measuring passes ran out
};

// What a job with delivery options did.
struct DeliveryReport {
    bool active = false;
    bool target = false;
    double targetLufs = 0.0;
    double ceilingDbtp = 0.0;
    double processedLufs = 0.0;  // the processed audio before the target's gain
    double gainDb = 0.0;         // constant gain of the second pass
    double truePeakDbtp = 0.0;   // reached by the output
    double limitingDb = 0.0;     // largest reduction of the true-peak limiter
    bool heavyLimiting = false;  // more than kHeavyLimitingDb
    double reachedLufs = 0.0;    // integrated loudness of the output (target only)
    TargetShortfall shortfall = TargetShortfall::kNone;
    bool buffered = false;       // standard output held in a temporary file first
    int latencyFrames = 0;       // of the limiter (the output is lined up again)
};

// The limiter over a file: output lined up with the input (the first latency
// frames it gives are dropped and Flush pushes the last ones out).
class FileLimiter {
public:
    bool Open(int channels, int rate, double ceilingDbtp, std::string& error);
    // Takes frames (scaled by gain first) and appends what comes out to out.
    void Process(const int16_t* in, int64_t frames, double gain, std::vector<int16_t>& out);
    void Flush(std::vector<int16_t>& out);
    double TakeMaxReductionDb() { return limiter_.TakeMaxReductionDb(); }
    int Latency() const { return limiter_.Latency(); }

private:
    void Emit(int64_t frames, std::vector<int16_t>& out);

    delivery::TruePeakLimiter limiter_;
    int channels_ = 0;
    int64_t toSkip_ = 0;
    // With a gain of one the 16-bit path of the limiter (the one live audio
    // takes, so both give the same bytes); otherwise floats, rounded at the end.
    bool integer_ = true;
    std::vector<float> work_;
    std::vector<int16_t> samples_;
};

// Opens writer on a temporary file for the processed audio (W64, no size
// limit) beside output, or in the temporary directory for standard output.
bool OpenIntermediate(AudioWriter& writer, const std::string& output, int channels, int rate,
                      std::string& error);

// The second pass: reads the finished intermediate file, applies the gain that
// brings processed (its loudness and true peak) to the target and the
// limiter, and writes output. Output peaks and loudness come back for the
// summary. A target that cannot be reached is written as close as it sensibly
// gets (see kMaxTargetGainDb and kMinLoudnessPerGainDb) and reported as such;
// audio whose loudness cannot be measured gets no gain.
int DeliverToTarget(const std::string& intermediate, const std::string& output,
                    OutputFormat format, int channels, int rate, const DeliveryOptions& options,
                    const LoudnessFigures& processed, DeliveryReport& report,
                    std::vector<int32_t>& outputPeak, LoudnessFigures& outputLoudness,
                    std::string& error);

// Summary lines (each ending in a newline) and the JSON member ("delivery": {...}).
std::string FormatDeliverySummary(const DeliveryReport& report);
std::string DeliveryJson(const DeliveryReport& report);

}  // namespace tessel
