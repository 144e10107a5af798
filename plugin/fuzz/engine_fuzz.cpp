// libFuzzer target: arbitrary Preset and GlobalData images, sample rates, channel
// counts, block lengths and audio through the whole processing chain, the way the
// block adapter drives it (the controller's Process on work buffers of 32-bit
// samples at 16-bit scale). Checks:
//   - every output sample lies in the 16-bit range (the engine's promise to the
//     adapter, which writes back only the low 16 bits);
//   - once the reference preset and the default global record are applied again,
//     the engine recovers: a test tone comes through (not silent, not stuck) and
//     stays inside the range. Its level is not compared with a fresh engine's:
//     settings that drove the AGCs' gain down or up leave it to return at the
//     reference release and attack rates (measured: an input at 1 Hz with zeroed
//     dynamics settings left the tone 19 dB down after half a second and back
//     within 1 dB of a fresh engine after about 7.5 s; another left it 7.7 dB up
//     after half a second).
// A fresh controller per input keeps every finding reproducible from its input
// alone (state carried over from earlier inputs would make the recovery check
// depend on them). Crashes and sanitizer reports (AddressSanitizer, UBSan) are
// findings too.
//
// Input layout (missing bytes keep the reference values; extra bytes are audio):
//   [0, 152)    Preset image laid over the reference preset
//   [152, 212)  GlobalData image laid over the defaults
//   [212, 216)  sample rate, little-endian: with the top bit clear mapped to
//               1000 ... 384000 Hz (what the native tool accepts), with it set to
//               any positive rate (what a player may announce)
//   216         channel count, mapped to 1 ... 6
//   [217, 219)  block length, mapped to 1 ... 2048 frames
//   [219, ...)  audio: 16-bit little-endian samples, repeated over three blocks
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "params/records.h"
#include "params/reference.h"
#include "plugin/controller.h"

namespace {

using tessel::DravenaController;

constexpr int kMaxBlock = tessel::kControllerMaxBlock;
constexpr int kHeadroom = 100;  // as the block adapter allocates
constexpr int kChannels = 6;
constexpr int kFuzzBlocks = 3;
constexpr int kRecoveryRate = 44100;
constexpr int kRecoveryFrames = 1024;
// Half a second of tone after the valid records are back; the last block is judged.
constexpr int kRecoveryBlocks = 22;

std::filesystem::path g_dir;

void RemoveScratch() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

const std::filesystem::path& ScratchDir() {
    if (g_dir.empty()) {
        g_dir = std::filesystem::temp_directory_path() /
                ("tessel_engine_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_dir);
        std::atexit(RemoveScratch);
    }
    return g_dir;
}

std::unique_ptr<DravenaController> OpenController() {
    auto c = std::make_unique<DravenaController>();
    const std::string presets = (ScratchDir() / "").string();
    if (c->Open("Fuzz", "", presets.c_str(), 0) != 1) std::abort();
    return c;
}

struct WorkBuffers {
    std::vector<int32_t> storage =
        std::vector<int32_t>(static_cast<size_t>(kChannels) * (kMaxBlock + kHeadroom));
    void* pointers[kChannels] = {};
    WorkBuffers() {
        for (int ch = 0; ch < kChannels; ++ch) {
            pointers[ch] = storage.data() + static_cast<size_t>(ch) * (kMaxBlock + kHeadroom);
        }
    }
    int32_t* Channel(int ch) { return static_cast<int32_t*>(pointers[ch]); }
};

void Fail(const char* what, int value) {
    std::fprintf(stderr, "engine_fuzz: %s (%d)\n", what, value);
    std::abort();
}

// Runs one block and checks the range of what comes back. Returns the peak.
int32_t Run(DravenaController& c, WorkBuffers& w, int frames, int channels, int rate) {
    int32_t count = channels;
    int32_t skip = 0;
    c.Process(w.pointers, frames, &count, rate, &skip);
    int32_t peak = 0;
    for (int ch = 0; ch < channels; ++ch) {
        const int32_t* s = w.Channel(ch);
        for (int i = 0; i < frames; ++i) {
            if (s[i] < -32768 || s[i] > 32767) Fail("output outside the 16-bit range", s[i]);
            peak = std::max(peak, s[i] < 0 ? -s[i] : s[i]);
        }
    }
    return peak;
}

// A stereo test tone (1 kHz at -6 dBFS) for the recovery; block b of it.
void Tone(WorkBuffers& w, int b) {
    for (int ch = 0; ch < 2; ++ch) {
        int32_t* s = w.Channel(ch);
        for (int i = 0; i < kRecoveryFrames; ++i) {
            const double t = static_cast<double>(b * kRecoveryFrames + i) / kRecoveryRate;
            s[i] = static_cast<int32_t>(std::lrint(16384.0 * std::sin(2.0 * M_PI * 1000.0 * t)));
        }
    }
}

// Reference preset and default global record back in, then the tone. The peak of
// the last block.
int32_t Recover(DravenaController& c, WorkBuffers& w) {
    tessel::Preset preset{};
    tessel::LoadReferenceSettings(preset);
    tessel::GlobalData global{};
    tessel::LoadGlobalDefaults(global);
    c.SetGlobalDataSized(&global, tessel::kGlobalDataSize);
    c.SetPreset(&preset, tessel::kPresetSize);
    int32_t peak = 0;
    for (int b = 0; b < kRecoveryBlocks; ++b) {
        Tone(w, b);
        peak = Run(c, w, kRecoveryFrames, 2, kRecoveryRate);
    }
    return peak;
}

int32_t FreshPeak() {
    static const int32_t peak = [] {
        auto c = OpenController();
        WorkBuffers w;
        return Recover(*c, w);
    }();
    return peak;
}

uint32_t ReadLe(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t freshPeak = FreshPeak();
    if (freshPeak <= 0) Fail("a fresh engine gives no tone", freshPeak);

    tessel::Preset preset{};
    tessel::LoadReferenceSettings(preset);
    tessel::GlobalData global{};
    tessel::LoadGlobalDefaults(global);
    constexpr size_t kGlobalAt = tessel::kPresetSize;
    constexpr size_t kRateAt = kGlobalAt + tessel::kGlobalDataSize;
    constexpr size_t kChannelsAt = kRateAt + 4;
    constexpr size_t kLengthAt = kChannelsAt + 1;
    constexpr size_t kAudioAt = kLengthAt + 2;
    std::memcpy(&preset, data, std::min<size_t>(size, tessel::kPresetSize));
    if (size > kGlobalAt) {
        std::memcpy(&global, data + kGlobalAt,
                    std::min<size_t>(size - kGlobalAt, tessel::kGlobalDataSize));
    }
    int rate = 44100;
    if (size >= kChannelsAt) {
        const uint32_t raw = ReadLe(data + kRateAt, 4);
        rate = (raw & 0x80000000u) == 0 ? 1000 + static_cast<int>(raw % 383001u)
                                        : 1 + static_cast<int>((raw & 0x7FFFFFFFu) % 0x7FFFFFFFu);
    }
    const int channels = size > kChannelsAt ? 1 + data[kChannelsAt] % kChannels : 2;
    const int frames =
        size >= kAudioAt ? 1 + static_cast<int>(ReadLe(data + kLengthAt, 2) % kMaxBlock) : 576;

    const std::unique_ptr<DravenaController> c = OpenController();
    static WorkBuffers w;
    // The records arrive as from a peer or a file: global record, then preset.
    c->SetGlobalDataSized(&global, tessel::kGlobalDataSize);
    c->SetPreset(&preset, tessel::kPresetSize);

    const uint8_t* audio = data + std::min(size, kAudioAt);
    const size_t audioSamples = (size - std::min(size, kAudioAt)) / 2;
    size_t at = 0;
    for (int b = 0; b < kFuzzBlocks; ++b) {
        for (int ch = 0; ch < channels; ++ch) {
            int32_t* s = w.Channel(ch);
            for (int i = 0; i < frames; ++i) {
                if (audioSamples == 0) {
                    s[i] = ((i / 8) % 2 == 0) ? 32767 : -32768;  // full-scale square
                } else {
                    const uint8_t* p = audio + 2 * (at++ % audioSamples);
                    s[i] = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
                }
            }
        }
        Run(*c, w, frames, channels, rate);
    }

    const int32_t recovered = Recover(*c, w);
    if (recovered <= 0) {
        std::fprintf(stderr, "engine_fuzz: tone peak %d after recovery, %d from a fresh engine\n",
                     recovered, freshPeak);
        std::abort();
    }
    return 0;
}
