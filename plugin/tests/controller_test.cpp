/*
 * Drives a DravenaController directly, without the plug-in shell. Each fixture test opens it on a
 * settings file in a temporary directory, pushes interleaved 16-bit blocks through
 * ProcessHostBlock and checks the output. Audio checks compare the controller's output with
 * ReferenceRun, which feeds a fresh engine the same samples with the engine inputs wired by hand,
 * so what is tested is the channel mapping and the cutting of host blocks. The remaining tests
 * cover the status block tables, records by kind and size, sends to a RecordingWindow, the
 * identify packet, and the settings and preset files that Open reads and SaveState writes.
 */
#include "plugin/controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "params/detmath.h"
#include "params/fields.h"
#include "params/reference.h"
#include "persistence/ini.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::TempDir;
using testing_util::WriteBytes;

// A deterministic test tone with some level in every channel.
std::vector<int16_t> Tone(int frames, int channels, int seed = 0) {
    // Interleaved layout: frame f, channel c sits at f * channels + c, the same layout that
    // ProcessHostBlock and ReferenceRun use.
    std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
    uint32_t state = 12345u + static_cast<uint32_t>(seed);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // A linear congruential step with unsigned wraparound modulo 2^32, so the same seed
            // always gives the same samples.
            state = state * 1103515245u + 12345u;
            // Ten bits from the middle of the state give noise in -512..511.
            const int noise = static_cast<int>((state >> 16) & 0x3FF) - 512;
            // A ±9000 square wave whose period shrinks as the channel index grows (about 67 frames
            // for channel 0, 40 for channel 2), so the channels differ. With the noise added the
            // sum stays within ±9511 and fits int16_t.
            const int tone = ((f * (c + 3)) % 200 < 100) ? 9000 : -9000;
            samples[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(tone + noise);
        }
    }
    return samples;
}

// Appends every Deliver call to a log owned by the test, so the test can check what the controller
// sends; the log pointer must stay valid while the window can receive calls.
class RecordingWindow : public ControlWindow {
public:
    struct Delivery {
        int code;
        std::vector<unsigned char> data;
    };
    explicit RecordingWindow(std::vector<Delivery>* log) : log_(log) {}
    void Deliver(int code, const void* data, int length) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The bytes are copied into the log entry, so later checks do not depend on the sender's
        // buffer.
        log_->push_back({code, std::vector<unsigned char>(bytes, bytes + length)});
    }

private:
    std::vector<Delivery>* log_;
};

class ControllerTest : public ::testing::Test {
protected:
    // Every fixture test starts from an open controller; the ASSERT in SetUp stops the test if
    // Open does not return 1.
    void SetUp() override { ASSERT_EQ(Open(controller_), 1); }
    int Open(DravenaController& c) {
        // The settings file sits in the temporary directory, which is also passed as the preset
        // directory.
        return c.Open("Test Context", dir_.File("Tessel51 test.ini").c_str(), dir_.Dir().c_str(),
                      0);
    }
    int Run(std::vector<int16_t>& samples, int channels, int rate) {
        // Integer division drops any trailing partial frame; only the interleaved sample pointer
        // is passed, and the other three buffers are null.
        const int frames = static_cast<int>(samples.size()) / channels;
        return controller_.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, frames,
                                            channels, rate);
    }

    TempDir dir_;
    DravenaController controller_;
};

TEST_F(ControllerTest, HostBlocksAreCutIntoEngineCalls) {
    const struct {
        int frames;
        int calls;
        int lastStart;
        int lastLength;
    } cases[] = {
        {576, 1, 0, 576}, {2048, 1, 0, 2048}, {4096, 3, 2730, 1366}, {2049, 2, 1024, 1025}};
    // The cases expect one engine call for up to 2048 frames. 4096 frames become three calls, the
    // last starting at 2730 and running 1366 frames (1365 + 1365 + 1366). 2049 frames become 1024
    // + 1025. The pieces are equal, with the remainder on the last.
    for (const auto& c : cases) {
        std::vector<int16_t> samples = Tone(c.frames, 2);
        const uint32_t before = controller_.GetMeterSequence();
        EXPECT_EQ(Run(samples, 2, 44100), c.frames);
        // The meter sequence is expected to rise by one per engine call, so its difference counts
        // the calls apart from the adapter's own counter.
        EXPECT_EQ(controller_.GetMeterSequence() - before, static_cast<uint32_t>(c.calls));
        EXPECT_EQ(controller_.adapter().lastBlockCount(), c.calls);
        EXPECT_EQ(controller_.adapter().splitter().start, c.lastStart);
        EXPECT_EQ(controller_.adapter().splitter().length, c.lastLength);
    }
    // Stereo runs the left and right inputs only.
    const Engine* e = controller_.engine();
    // The engine keeps the channel count of the last block it ran.
    EXPECT_EQ(e->channelCount, 2);
    const bool expected[kSlotCount] = {false, true, false, true, false, false};  // Ls L C R Rs LFE
    for (int s = 0; s < kSlotCount; ++s) EXPECT_EQ(e->active[s], expected[s]) << s;
}

// Runs a fresh engine over the same input with the buffers given by hand: the
// reference for the controller's channel mapping.
std::vector<int16_t> ReferenceRun(const std::vector<int16_t>& input, int channels, int rate,
                                  int hostForInput[kInputCount]) {
    // Built with the controller's maximum block size and, below, its default meter delay, so a
    // single ProcessBlock here is comparable to the controller's single call for a short block.
    EnginePtr engine = CreateEngine(kControllerMaxBlock);
    InitEngine(engine.get());
    engine->records.global.meterdelay = kDefaultMeterDelay;
    const int frames = static_cast<int>(input.size()) / channels;
    // De-interleaves into one int32 buffer per host channel; ProcessBlock works on these buffers
    // in place, and they are read back below.
    std::vector<std::vector<int32_t>> buffers(static_cast<size_t>(channels),
                                              std::vector<int32_t>(static_cast<size_t>(frames)));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            buffers[c][f] = input[static_cast<size_t>(f) * channels + c];
        }
    }
    int32_t* in[kInputCount];
    for (int i = 0; i < kInputCount; ++i) {
        // Engine input i reads host channel hostForInput[i]; -1 leaves that input null.
        in[i] = hostForInput[i] >= 0 ? buffers[hostForInput[i]].data() : nullptr;
    }
    // All frames go in one call, so the comparison holds only for blocks the controller also
    // handles in one call; the callers use 1000 frames or fewer.
    ProcessBlock(engine.get(), in[kInL], in[kInR], in[kInLs], in[kInRs], in[kInC], in[kInLfe],
                 channels, rate, frames);
    std::vector<int16_t> out(input.size());
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Re-interleaves the engine's int32 results with a narrowing cast to int16_t.
            out[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(buffers[c][f]);
        }
    }
    return out;
}

TEST_F(ControllerTest, MonoIsTheCentreInputAndComesBackFromTheCentreOutput) {
    const std::vector<int16_t> input = Tone(1000, 1);
    std::vector<int16_t> samples = input;
    Run(samples, 1, 44100);
    // Index 4 is the centre input in the engine order L R Ls Rs C LFE, so the single host channel
    // feeds only the centre.
    int centreOnly[kInputCount] = {-1, -1, -1, -1, 0, -1};
    EXPECT_EQ(samples, ReferenceRun(input, 1, 44100, centreOnly));
    // Rules out a pass-through controller, which would match a reference that changed nothing.
    EXPECT_NE(samples, input);
}

TEST_F(ControllerTest, SixChannelsMapToTheEngineOrder) {
    const std::vector<int16_t> input = Tone(700, 6);
    std::vector<int16_t> samples = input;
    Run(samples, 6, 48000);
    // Host L R C LFE Ls Rs; engine inputs L R Ls Rs C LFE.
    int map[kInputCount] = {0, 1, 4, 5, 2, 3};
    EXPECT_EQ(samples, ReferenceRun(input, 6, 48000, map));
}

TEST_F(ControllerTest, ChannelsBeyondSixPassThroughUntouched) {
    const std::vector<int16_t> input = Tone(576, 8);
    std::vector<int16_t> samples = input;
    EXPECT_EQ(Run(samples, 8, 44100), 576);
    bool firstSixChanged = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Channels 6 and 7 of each 8-channel frame must come back exactly; at least one sample
        // among the first six must change.
        if (i % 8 >= 6) {
            ASSERT_EQ(samples[i], input[i]) << i;
        } else if (samples[i] != input[i]) {
            firstSixChanged = true;
        }
    }
    EXPECT_TRUE(firstSixChanged);
}

TEST_F(ControllerTest, BlocksWithoutUsableShapeComeBackUntouched) {
    const struct {
        int frames;
        int channels;
        int rate;
    } cases[] = {{0, 2, 44100}, {576, 0, 44100}, {576, -3, 44100}, {576, 2, 0}, {-5, 2, 44100}};
    // Zero or negative frames or channels, or a zero rate: each call must return the frame count
    // it was given, even a negative one, and leave the buffer as it was.
    for (const auto& c : cases) {
        // The buffer always holds 600 frames, more than any case names.
        std::vector<int16_t> samples = Tone(600, 2);
        const std::vector<int16_t> before = samples;
        EXPECT_EQ(controller_.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, c.frames,
                                               c.channels, c.rate),
                  c.frames);
        EXPECT_EQ(samples, before);
    }
}

TEST_F(ControllerTest, AnyRateIsProcessed) {
    // Rates down to 1 are processed, and each becomes the controller's reported sample rate.
    for (int rate : {1, 8000, 22050, 96000, 192000, 384000}) {
        std::vector<int16_t> samples = Tone(576, 2);
        EXPECT_EQ(Run(samples, 2, rate), 576) << rate;
        EXPECT_EQ(controller_.sampleRate(), rate);
    }
}

TEST_F(ControllerTest, NullSamplesFlushTheEngine) {
    std::vector<int16_t> samples = Tone(4096, 2);
    Run(samples, 2, 48000);
    // Four thousand frames have advanced the engine's millisecond counter beyond zero.
    ASSERT_GT(controller_.engine()->milliseconds, 0.0);
    // A null sample pointer with a valid shape still returns the frame count, resets the counter
    // to 0 and keeps the 48 kHz rate.
    EXPECT_EQ(controller_.ProcessHostBlock(nullptr, nullptr, nullptr, nullptr, 576, 2, 48000), 576);
    EXPECT_EQ(controller_.engine()->milliseconds, 0.0);
    EXPECT_EQ(controller_.engine()->sampleRate, 48000);
}

TEST_F(ControllerTest, BypassReturnsTheInputBitForBit) {
    // GetBypass reads back the value just set. The blocks of 4096 frames are long enough to be cut
    // into several engine calls, and each must still return unchanged.
    controller_.SetBypass(1);
    EXPECT_EQ(controller_.GetBypass(), 1);
    for (int channels : {1, 2, 6}) {
        const std::vector<int16_t> input = Tone(4096, channels, channels);
        std::vector<int16_t> samples = input;
        Run(samples, channels, 44100);
        EXPECT_EQ(samples, input) << channels;
    }
    controller_.SetBypass(0);
    std::vector<int16_t> samples = Tone(4096, 2);
    const std::vector<int16_t> input = samples;
    Run(samples, 2, 44100);
    EXPECT_NE(samples, input);
}

TEST_F(ControllerTest, TestSignalAt48kHzRunsItsFivePhases) {
    std::vector<int16_t> warm = Tone(480, 2);
    Run(warm, 2, 48000);
    // The warm-up block runs the controller at 48 kHz before StartTestSignal loads the five phase
    // counters.
    controller_.StartTestSignal();
    const int32_t lengths[kTestPhaseCount] = {12000, 36000, 12000, 36000, 12000};
    for (int p = 0; p < kTestPhaseCount; ++p) EXPECT_EQ(controller_.pingCounter(p), lengths[p]);

    const double k[3] = {0.00033898305084745765, 0.0002666666666666667, 0.00022727272727272727};
    std::vector<int16_t> all;
    uint32_t sequenceAtNoiseEnd = 0;
    int64_t produced = 0;
    // Runs two blocks past the 108000 test samples, so the output after the signal can be checked.
    // Every block is stereo, filled with 1000, and the signal replaces that.
    while (produced < 108000 + 2 * 576) {
        std::vector<int16_t> block(576 * 2, 1000);
        Run(block, 2, 48000);
        all.insert(all.end(), block.begin(), block.end());
        produced += 576;
        // The block in which the second noise phase (ending at sample 96000) ends.
        if (produced >= 96000 && produced - 576 < 96000) {
            sequenceAtNoiseEnd = controller_.GetMeterSequence();
        }
    }
    // Every phase counter has run down to zero.
    for (int p = 0; p < kTestPhaseCount; ++p) EXPECT_EQ(controller_.pingCounter(p), 0);
    // Tones with a running phase, noise of -2..2, left equal to right.
    double phase = 0.0;
    int64_t n = 0;
    // phase advances only during tone phases, so each tone continues where the previous one
    // stopped; p / 2 picks k[0], k[1] and k[2] for phases 0, 2 and 4.
    for (int p = 0; p < kTestPhaseCount; ++p) {
        for (int32_t i = 0; i < lengths[p]; ++i, ++n) {
            const int16_t left = all[static_cast<size_t>(2 * n)];
            ASSERT_EQ(all[static_cast<size_t>(2 * n + 1)], left) << n;
            if (p % 2 == 0) {
                const int expected =
                    detmath::TruncToInt(32767.0 * detmath::Sin(phase / (48000.0 * k[p / 2])));
                ASSERT_EQ(left, expected) << "phase " << p << " sample " << i;
                phase += 1.0;
            } else {
                ASSERT_GE(left, -2);
                ASSERT_LE(left, 2);
            }
        }
    }
    // After 108000 samples the engine's own output is back.
    bool engineOutput = false;
    // Any value outside -2..2 after the first 2 × 108000 interleaved values shows that the
    // engine's output is back.
    for (size_t i = 2 * 108000; i < all.size(); ++i) engineOutput |= (all[i] < -2 || all[i] > 2);
    EXPECT_TRUE(engineOutput);
    // The ping result is the meter sequence when the second noise phase ended.
    EXPECT_EQ(static_cast<uint32_t>(controller_.pingResult()), sequenceAtNoiseEnd);
}

TEST_F(ControllerTest, TestSignalLeavesTheLfeToTheEngine) {
    std::vector<int16_t> block = Tone(576, 6);
    Run(block, 6, 44100);
    // The 6-channel block before StartTestSignal sets the channel count.
    controller_.StartTestSignal();
    std::vector<int16_t> samples(576 * 6, 0);
    Run(samples, 6, 44100);
    // Host channels 1, 2, 4 and 5 must equal channel 0 in every frame, while the LFE at host index
    // 3 must differ in at least one frame.
    for (int f = 0; f < 576; ++f) {
        const int16_t* frame = &samples[static_cast<size_t>(f) * 6];
        for (int c : {1, 2, 4, 5}) ASSERT_EQ(frame[c], frame[0]) << f;
    }
    bool lfeDiffers = false;
    for (int f = 1; f < 576; ++f) lfeDiffers |= samples[f * 6 + 3] != samples[f * 6];
    EXPECT_TRUE(lfeDiffers);
}

// The status block from a meter record whose byte b is pattern(b).
TEST_F(ControllerTest, StatusBlockFollowsTheTwoTables) {
    // Because 37 and 251 are coprime, pattern gives a distinct value to every byte index below
    // 251, so each status byte can be traced to the meter byte it came from.
    auto pattern = [](int b) { return static_cast<uint8_t>((b * 37 + 11) % 251); };
    const struct {
        int status;
        int meter;
    } common[] = {{12, 39},  {13, 39},  {14, 41},  {15, 42},  {16, 43},  {17, 44},  {18, 45},
                  {60, 102}, {61, 103}, {62, 104}, {63, 105}, {64, 106}, {65, 107}, {66, 108},
                  {67, 109}, {68, 110}, {69, 111}, {81, 112}, {82, 113}};
    // Stereo first; mono and six channels share the other table.
    for (int channels : {2, 1, 6}) {
        std::vector<int16_t> samples = Tone(576, channels);
        Run(samples, channels, 44100);
        Engine* e = controller_.engine();
        unsigned char image[kMeterRecordSize];
        for (int b = 0; b < kMeterRecordSize; ++b) image[b] = pattern(b);
        dravenaMeterData record;
        std::memcpy(&record, image, sizeof image);
        // Every ring slot gets the same record, so whichever slot the meter delay selects yields
        // the same image.
        for (uint32_t slot = 0; slot < kMeterRingSize; ++slot) WriteMeterSlot(e, slot, record);

        uint8_t block[kStatusBlockSize];
        // 0xA5 marks bytes that no table names; they must come back as 0xA5.
        std::memset(block, 0xA5, sizeof block);
        controller_.GetMeterSnapshot(block, kMeterDelayGlobal, kShellMeterReader);

        uint8_t expected[kStatusBlockSize];
        std::memset(expected, 0xA5, sizeof expected);
        for (const auto& c : common) expected[c.status] = pattern(c.meter);
        if (channels == 2) {
            const int pairs[][2] = {{8, 21}, {9, 23}, {10, 9}, {11, 11}, {21, 27}, {22, 29}};
            for (const auto& p : pairs) expected[p[0]] = pattern(p[1]);
            // Stereo bytes 23..27 take the smaller of meter bytes 82..86 and 92..96, pairwise.
            for (int i = 0; i < 5; ++i) {
                expected[23 + i] = std::min(pattern(82 + i), pattern(92 + i));
            }
        } else {
            const int pairs[][2] = {{8, 22}, {9, 22}, {10, 10}, {11, 10}, {21, 28}, {22, 28}};
            for (const auto& p : pairs) expected[p[0]] = pattern(p[1]);
            for (int i = 0; i < 5; ++i) expected[23 + i] = pattern(87 + i);
        }
        for (int b = 0; b < kStatusBlockSize; ++b) {
            EXPECT_EQ(block[b], expected[b]) << "channels " << channels << " byte " << b;
        }
    }
    // The min rule really picks from both halves with this pattern.
    int fromFirst = 0;
    // If all five minima came from one side, the test could not tell the min rule from a plain
    // copy of that side.
    for (int i = 0; i < 5; ++i) fromFirst += pattern(82 + i) < pattern(92 + i);
    EXPECT_GT(fromFirst, 0);
    EXPECT_LT(fromFirst, 5);
}

TEST_F(ControllerTest, MeterDataCarriesHeaderSequenceAndPingResult) {
    std::vector<int16_t> samples = Tone(4096, 2);
    Run(samples, 2, 44100);
    unsigned char meter[kMeterRecordSize];
    // The packet header gives a length of 140 and a type of 119.
    controller_.GetMeterData(meter, kMeterDelayGlobal, kShellMeterReader);
    EXPECT_EQ(ReadPacketLength(meter, sizeof meter), 140);
    EXPECT_EQ(ReadPacketType(meter, sizeof meter), 119);
    uint32_t sequence;
    // The sequence sits at offset 116; memcpy reads it without an unaligned load.
    std::memcpy(&sequence, meter + 116, 4);
    EXPECT_EQ(sequence, controller_.GetMeterSequence());
    int size = 0;
    // Kind kKindMeter returns the same 140-byte record through GetRecord.
    EXPECT_NE(controller_.GetRecord(kKindMeter, &size), nullptr);
    EXPECT_EQ(size, 140);
}

TEST_F(ControllerTest, FixedAnswers) {
    EXPECT_EQ(controller_.GetVersion(), 1.724);
    EXPECT_STREQ(controller_.GetDisplayName(), "Dravena");
    EXPECT_STREQ(controller_.GetString(3), "SOFTWARE\\Brenlo\\Tessel51\\Presetdir");
    EXPECT_STREQ(controller_.GetString(2), "Presets\\");
    EXPECT_STREQ(controller_.GetString(0), "REFERENCE SETTINGS");
    EXPECT_EQ(controller_.GetCoreType(), 4);
    EXPECT_STREQ(controller_.GetPresetSectionName(), "Dravena_preset");
    BlockConfig config{};
    controller_.GetBlockConfig(&config);
    // BlockConfig is compared as six consecutive int32 values from its start.
    const int32_t expected[6] = {1, 80, 2048, 100, 6, 0};
    EXPECT_EQ(std::memcmp(&config, expected, sizeof expected), 0);
    // Read through the class, GetOpenParams gives defaults here, not the values the fixture passed
    // to Open.
    const OpenParams* params = CoreController::GetOpenParams();
    EXPECT_STREQ(params->name, "Unknown Context");
    EXPECT_EQ(params->settingsPath, nullptr);
    EXPECT_EQ(params->presetDir, nullptr);
    EXPECT_EQ(params->portBase, 0);
    EXPECT_EQ(params->instance, nullptr);
    // Meter delay 2 is the global record's value right after Open.
    EXPECT_EQ(controller_.engine()->records.global.meterdelay, 2);
    EXPECT_EQ(controller_.IsOpen(), 1);
}

TEST_F(ControllerTest, RecordsByKind) {
    const struct {
        int kind;
        int size;
        const void* where;
    } cases[] = {{1, 152, &controller_.engine()->records.preset},
                 {2, 152, &controller_.engine()->records.preset},
                 {3, 152, &controller_.backupPreset()},
                 {4, 60, &controller_.engine()->records.global},
                 {5, 0, nullptr},
                 {-1, 0, nullptr}};
    for (const auto& c : cases) {
        // size starts at -7, so the checks show that every kind, even an unknown one, writes
        // either 0 or the record size.
        int size = -7;
        EXPECT_EQ(controller_.GetRecord(c.kind, &size), c.where) << c.kind;
        EXPECT_EQ(size, c.size) << c.kind;
    }
    // A null size pointer is accepted.
    EXPECT_NE(controller_.GetRecord(1, nullptr), nullptr);
}

TEST_F(ControllerTest, SizeTestedOperationsIgnoreWrongSizes) {
    Preset preset{};
    controller_.GetPreset(&preset, kPresetSize);
    std::snprintf(preset.presetname, sizeof preset.presetname, "Rock");
    // One byte short: SetPreset ignores the call, and the live name stays at the reference.
    controller_.SetPreset(&preset, kPresetSize - 1);
    EXPECT_STREQ(controller_.GetString(0), "REFERENCE SETTINGS");
    controller_.SetPreset(&preset, kPresetSize);
    EXPECT_STREQ(controller_.GetString(0), "Rock");

    GlobalData global{};
    controller_.GetGlobalDataSized(&global, kGlobalDataSize);
    global.outlevel_ls = 77;
    // One byte over is ignored as well.
    controller_.SetGlobalDataSized(&global, kGlobalDataSize + 1);
    EXPECT_NE(controller_.engine()->records.global.outlevel_ls, 77);
    controller_.SetGlobalDataSized(&global, kGlobalDataSize);
    EXPECT_EQ(controller_.engine()->records.global.outlevel_ls, 77);

    GlobalData untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    // With size 59 the getter writes nothing, so the 0x5A fill survives.
    controller_.GetGlobalDataSized(&untouched, 59);
    EXPECT_EQ(untouched.outlevel_ls, 0x5A);
    Preset defaults;
    std::memset(&defaults, 0x5A, sizeof defaults);
    // With size 151 nothing is written either; 152 fills in the defaults.
    controller_.GetDefaultPresetSized(&defaults, 151);
    EXPECT_EQ(defaults.mbrange, 0x5A);
    controller_.GetDefaultPresetSized(&defaults, 152);
    EXPECT_STREQ(defaults.presetname, "REFERENCE SETTINGS");
}

TEST_F(ControllerTest, SendsReachTheWindowUnlessTheEditCameFromIt) {
    std::vector<RecordingWindow::Delivery> log;
    // The controller takes the window, but the log it writes to stays in the test.
    controller_.SetControlWindow(std::make_unique<RecordingWindow>(&log));
    const struct {
        int peer;
        int mode;
        bool delivered;
    } cases[] = {{0, 0, false}, {3, 0, false}, {0, 1, true}, {1, 1, true},
                 {1, 2, false}, {2, 2, true},  {0, 2, true}};
    // Mode 0 never reaches the window. Mode 1 reaches it for peers 0 and 1. Mode 2 reaches it for
    // peers 0 and 2 but not for peer 1.
    for (const auto& c : cases) {
        log.clear();
        controller_.SendGlobalData(c.peer, c.mode);
        controller_.SendPreset(c.peer, c.mode);
        controller_.SendBackupPreset(c.peer, c.mode);
        // The three sends either all reach the window or none do.
        ASSERT_EQ(log.size(), c.delivered ? 3u : 0u) << c.peer << "," << c.mode;
        if (!c.delivered) continue;
        const struct {
            int code;
            int length;
            int type;
        } expected[] = {{8, 60, 102}, {4, 152, 107}, {6, 152, 112}};
        // Global, preset and backup preset arrive with codes 8, 4 and 6, and each packet's length
        // field equals the number of bytes delivered.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(log[i].code, expected[i].code);
            ASSERT_EQ(static_cast<int>(log[i].data.size()), expected[i].length);
            EXPECT_EQ(ReadPacketLength(log[i].data.data(), log[i].data.size()), expected[i].length);
            EXPECT_EQ(ReadPacketType(log[i].data.data(), log[i].data.size()), expected[i].type);
        }
    }
    // The mailbox's bypass path: SetBypass delivers the changed global record.
    log.clear();
    controller_.SetBypass(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, 8);
    // Byte 24 of the delivered global record holds the new bypass value.
    EXPECT_EQ(log[0].data[24], 1);
}

TEST_F(ControllerTest, IdentifyRecord) {
    unsigned char out[kIdentifyPacketSize];
    controller_.BuildIdentify(out);
    // A 684-byte packet of type 100.
    EXPECT_EQ(ReadPacketLength(out, sizeof out), 684);
    EXPECT_EQ(ReadPacketType(out, sizeof out), 100);
    float version;
    std::memcpy(&version, out + 8, 4);
    EXPECT_EQ(version, 1.724f);
    // Seven int16 values follow the float version and fill bytes 12..25.
    const int16_t words[7] = {4, 6, 2, 5, 5, 1, 0};
    for (int i = 0; i < 7; ++i) {
        int16_t v;
        std::memcpy(&v, out + 12 + 2 * i, 2);
        EXPECT_EQ(v, words[i]) << i;
    }
    // The strings start at 26, 154, 282 and 602; the first three are 128 bytes apart.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 26)), controller_.settingsPath());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 154)), dir_.Dir());
    EXPECT_STREQ(reinterpret_cast<char*>(out + 282), "Test Context");
    EXPECT_STREQ(reinterpret_cast<char*>(out + 602), "int32");
}

TEST_F(ControllerTest, StateRoundTripsThroughTheSettingsFile) {
    // Set directly in the engine's global record; the reopened controller must read 91 back from
    // the file.
    controller_.engine()->records.global.outlevel_rf = 91;
    Preset live{};
    controller_.ReadPreset(&live);
    std::snprintf(live.presetname, sizeof live.presetname, "Evening");
    live.mbrange = 17;
    controller_.WritePreset(&live);
    controller_.SwapPresets();  // live REFERENCE SETTINGS, backup Evening
    // SaveState returns 0 on success, and after Close the same file is opened by a second
    // controller.
    EXPECT_EQ(controller_.SaveState(), 0);
    controller_.Close();
    EXPECT_EQ(controller_.IsOpen(), 0);

    DravenaController reopened;
    ASSERT_EQ(Open(reopened), 1);
    EXPECT_EQ(reopened.engine()->records.global.outlevel_rf, 91);
    EXPECT_STREQ(reopened.GetString(0), "REFERENCE SETTINGS");
    EXPECT_STREQ(reopened.GetString(1), "Evening");
    EXPECT_EQ(reopened.backupPreset().mbrange, 17);

    // Every named field of the three records has its key in the file.
    IniDocument document("check", controller_.settingsPath());
    ASSERT_EQ(document.Load(), 1);
    const struct {
        const char* section;
        int describe;
        int size;
    } sections[] = {{"Dravena_state", kDescribeGlobal, kGlobalDataSize},
                    {"Dravena_saved_preset", kDescribePreset, kPresetSize},
                    {"Dravena_backup_preset", kDescribePreset, kPresetSize}};
    for (const auto& s : sections) {
        // A zeroed buffer of preset size also holds the smaller global record; DescribeRecord is
        // used here for its list of field keys.
        unsigned char record[kPresetSize] = {};
        auto group = DescribeRecord(kDravenaCoreType, s.describe, s.section, record, s.size);
        ASSERT_TRUE(group);
        ASSERT_FALSE(group->nodes.empty());
        for (const FieldNode& node : group->nodes) {
            EXPECT_NE(document.GetValue(s.section, node.key), nullptr)
                << s.section << " " << node.key;
        }
    }
}

TEST_F(ControllerTest, BadSettingsFilesLeaveTheReferenceValues) {
    Preset reference{};
    LoadReferenceSettings(reference);
    const std::string cases[] = {
        "",                                                 // empty
        std::string("\x00\xff\x01garbage\n[[[\n=\n", 16),   // binary garbage
        "[Dravena_state]\noutlevel_ls=",                    // truncated
        "[Dravena_saved_preset]\nmbrange=12\n[Dravena_st",  // truncated mid-section
        "[Other]\nmbrange=1\n",                             // no section of ours
    };
    // Each case overwrites the fixture's settings file before a new controller opens it.
    for (const std::string& text : cases) {
        WriteBytes(dir_.File("Tessel51 test.ini"), text);
        DravenaController c;
        // Open must succeed whatever the file holds.
        ASSERT_EQ(Open(c), 1);
        const Preset& live = c.engine()->records.preset;
        EXPECT_EQ(std::memcmp(&live.presetname, &reference.presetname, sizeof reference.presetname),
                  0);
        // Fields the file lacks keep their reference values.
        EXPECT_EQ(live.inagc_threshold, reference.inagc_threshold);
        EXPECT_EQ(live.lowpass_filter_cutoff, reference.lowpass_filter_cutoff);
        // The controller still processes and SaveState still returns 0.
        EXPECT_EQ(c.engine()->records.global.meterdelay, 2);
        std::vector<int16_t> samples = Tone(576, 2);
        EXPECT_EQ(c.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, 576, 2, 44100),
                  576);
        EXPECT_EQ(c.SaveState(), 0);
    }
}

TEST_F(ControllerTest, PresetFilesLoadOverTheReference) {
    Preset reference{};
    LoadReferenceSettings(reference);
    // Only Alpha is a .brn file with a Dravena_preset section; Beta has another section and Gamma
    // another extension, and the expected list has neither.
    WriteBytes(dir_.File("Alpha.brn"), "[Dravena_preset]\nPresetName=Alpha\nmbrange=33\n");
    WriteBytes(dir_.File("Beta.brn"), "[Vardo_preset]\nPresetName=Beta\n");
    WriteBytes(dir_.File("Gamma.txt"), "[Dravena_preset]\nPresetName=Gamma\n");

    std::vector<std::string> list;
    ASSERT_TRUE(controller_.BuildPresetList(list, 0));
    EXPECT_EQ(list, (std::vector<std::string>{"REFERENCE SETTINGS", "Alpha"}));
    // With argument 1 BuildPresetList returns false.
    EXPECT_FALSE(controller_.BuildPresetList(list, 1));

    // Loading by name lays the file over the reference: mbrange comes from the file,
    // inagc_threshold keeps its reference value, and the previous live preset becomes the backup.
    controller_.LoadPresetByName("Alpha");
    const Preset& live = controller_.engine()->records.preset;
    EXPECT_STREQ(live.presetname, "Alpha");
    EXPECT_EQ(live.mbrange, 33);
    EXPECT_EQ(live.inagc_threshold, reference.inagc_threshold);
    EXPECT_STREQ(controller_.backupPreset().presetname, "REFERENCE SETTINGS");

    // A file without a Dravena_preset section returns 0 and leaves the live preset as it was.
    EXPECT_EQ(controller_.LoadPresetFile(dir_.File("Beta.brn").c_str()), 0);
    EXPECT_STREQ(controller_.engine()->records.preset.presetname, "Alpha");

    // The reference name loads the built-in settings and again moves the old live preset into the
    // backup.
    controller_.LoadPresetByName("REFERENCE SETTINGS");
    EXPECT_STREQ(controller_.engine()->records.preset.presetname, "REFERENCE SETTINGS");
    EXPECT_STREQ(controller_.backupPreset().presetname, "Alpha");
}

TEST_F(ControllerTest, FirstModificationBacksUpTheLivePreset) {
    Preset rock{};
    controller_.ReadPreset(&rock);
    std::snprintf(rock.presetname, sizeof rock.presetname, "Rock");
    controller_.WritePreset(&rock);
    Preset edited = rock;
    std::snprintf(edited.presetname, sizeof edited.presetname, "Rock (M)");
    // The first edited version returns 0 and copies the live Rock preset into the backup.
    EXPECT_EQ(controller_.CheckPresetForBackup(&edited), 0);
    EXPECT_STREQ(controller_.backupPreset().presetname, "Rock");
    controller_.WritePreset(&edited);
    Preset again = edited;
    again.mbrange = 3;
    // Once the edited preset is live, a further edit returns 1 and leaves the backup alone.
    EXPECT_EQ(controller_.CheckPresetForBackup(&again), 1);
    EXPECT_STREQ(controller_.backupPreset().presetname, "Rock");
}

TEST(ControllerLifecycle, ClosedControllerIsHarmless) {
    // Never opened, so every call below must still be answered.
    DravenaController c;
    std::vector<int16_t> samples = Tone(576, 2);
    const std::vector<int16_t> before = samples;
    EXPECT_EQ(c.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, 576, 2, 44100), 576);
    EXPECT_EQ(samples, before);
    EXPECT_EQ(c.GetBypass(), 0);
    // SaveState reports -1 when there is nothing open.
    EXPECT_EQ(c.SaveState(), -1);
    uint8_t block[kStatusBlockSize] = {};
    c.GetMeterSnapshot(block, kMeterDelayGlobal, kShellMeterReader);
    // The snapshot leaves the zeroed block all zero.
    for (uint8_t b : block) EXPECT_EQ(b, 0);
    c.Close();
    EXPECT_EQ(c.IsOpen(), 0);
}

}  // namespace
}  // namespace tessel
