// The processing engine: one object that turns a block of up to six channels into
// processed audio, in place, and records a meter record per block in its ring.
//
// Channel slots inside the engine (state arrays, meter record) are ordered
// Ls, L, C, R, Rs, LFE; the entry point takes buffers in the order
// L, R, Ls, Rs, C, LFE. Samples are int32 at 16-bit scale (32768 = full scale)
// and are clamped to 16 bits only at the output.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/agc.h"
#include "engine/crossover.h"
#include "engine/fixed.h"
#include "engine/gate.h"
#include "engine/hiss.h"
#include "engine/input_filters.h"
#include "engine/limiter.h"
#include "engine/spatial.h"
#include "params/records.h"

namespace tessel {

inline constexpr int kSlotCount = 6;
inline constexpr int kMainCount = 5;  // every slot but the LFE
inline constexpr int kBandCount = 5;
inline constexpr int kMeterRingSize = 3500;
inline constexpr int kMeterReaders = 4;
inline constexpr int kBufferHeadroom = 100;
inline constexpr int kStartupSamples = 20001;
inline constexpr uint32_t kMeterDelayFromGlobal = 0xFFFFFFFFu;

// Peak meter: the largest absolute value of every fourth sample, held until a
// meter record reads it.
struct PeakMeter {
    int32_t current = 0;
    int32_t held = 0;
};

// DC blocker, Q8 state.
struct DcBlockerState {
    int32_t s = 0;
};

// Conditioning filter: two one-pole high-pass sections plus 12/64 of the input.
struct ConditioningState {
    int32_t s1 = 0;
    int32_t s2 = 0;
};

// The second filter on the conditioned signal: three sections of two one-poles.
struct SecondFilterState {
    int32_t la[3] = {};
    int32_t lb[3] = {};
};

// Third-order one-pole low-pass of the bass enhancement.
struct BassEnhanceState {
    int32_t s1 = 0;
    int32_t s2 = 0;
    int32_t s3 = 0;
    int32_t mix = 0;  // B, from the two bassenhancement_mixlevel fields
};

// The current Preset directly followed by the GlobalData record, as the
// controller reads and writes them in place.
struct EngineRecords {
    Preset preset;
    GlobalData global;
};
static_assert(sizeof(EngineRecords) == kPresetSize + kGlobalDataSize);
static_assert(offsetof(EngineRecords, global) == kPresetSize);

// Everything the stages take from the records at one sample rate, worked out on
// the thread that changed the records: scalar settings, the limiters' gain
// tables, the AGCs' release tables and the low-pass taps. The stage structs in
// here only carry settings; their running state is never used.
struct EngineSettings {
    EngineRecords records{};
    int sampleRate = 0;  // 0: nothing built yet
    int bandsKey = -1;   // bands_enum read as a signed byte
    int design = 1;      // crossover design
    int lowpassKey = -1;
    int lowpassRate = 0;  // rate the low-pass taps were designed for
    int smoothReleaseKey = -1;
    AgcState inputAgc{};
    AgcState bandAgc[kBandCount]{};
    int32_t gatingLevel = 0;
    int32_t freezeLevel = 0;
    LimiterState bandLimiter[kBandCount]{};  // set-up and preset threshold of each band
    ClipperState clipper{};
    LimiterState finalLimiter{};
    int32_t bandMixGain[kBandCount] = {};
    int32_t gateThreshold[kBandCount] = {};
    int32_t outputGain[kSlotCount] = {};
    int32_t drive[kBandCount] = {};
    int32_t bassMix = 0;
    SpatialState spatial{};
    int32_t highPassCoefficient = 1;
    int32_t hissAggressiveness = 0;
    LowPassFilter lowPass{};
};

// Hand-over of settings from the threads that change records to the audio
// thread: three sets, one being built (back, the writers' under writerMutex),
// one published (middle, with the fresh bit while the audio thread has not
// taken it) and one in use (front, the audio thread's). Publishing swaps back
// and middle, taking swaps middle and front; neither side waits, a burst of
// changes skips the sets in between and the last one always arrives.
struct SettingsExchange {
    static constexpr uint32_t kFresh = 4;
    static constexpr uint32_t kIndex = 3;
    EngineSettings sets[3];
    std::atomic<uint32_t> middle{2};
    uint32_t back = 1;
    uint32_t front = 0;
    std::mutex writerMutex;
};

// One meter record of the ring with its version: odd while the audio thread
// writes it. Readers copy the words and keep the copy only when the version was
// even and unchanged around it.
inline constexpr int kMeterWords = kMeterRecordSize / 4;
struct MeterSlot {
    std::atomic<uint32_t> version{0};
    std::atomic<uint32_t> words[kMeterWords] = {};
};

struct Engine {
    bool initialised = false;
    int sampleRate = 44100;
    int channelCount = 0;
    bool active[kSlotCount] = {};
    int32_t* host[kSlotCount] = {};  // host buffers of the current block, slot order

    // Work buffers, each maxBlock + kBufferHeadroom samples, carved out of one
    // allocation: wideband per slot, five bands per main channel (band 1 first
    // carries the conditioned signal), and two for the bass enhancement.
    int maxBlock = 0;
    std::unique_ptr<int32_t[]> storage;
    int32_t* wide[kSlotCount] = {};
    int32_t* band[kMainCount][kBandCount] = {};
    int32_t* bassSum = nullptr;
    int32_t* bassLow = nullptr;

    // The records as the controller's threads read and write them; the audio
    // thread never reads them: it works from the settings it took last (live).
    EngineRecords records{};
    SettingsExchange exchange;
    const EngineSettings* live = nullptr;
    std::atomic<int> writerRate{44100};   // rate the writers build settings for
    std::atomic<uint32_t> meterDelay{2};  // GlobalData meterdelay for the meter readers

    // Stage states.
    PeakMeter inputPeak[kSlotCount];
    PeakMeter conditionedPeak[kMainCount];
    PeakMeter outputPeak[kSlotCount];
    DcBlockerState dcBlocker[kSlotCount];
    ConditioningState conditioning[kMainCount];
    SecondFilterState secondFilter[kMainCount];
    // Input stages: a high-pass and a low-pass per slot, the spatial enhancer on
    // L and R, the hiss reducer, and a noise gate per band of each main channel.
    HighPassState highPass[kSlotCount]{};
    LowPassFilter lowPass[kSlotCount]{};
    SpatialState spatial{};
    HissState hiss{};
    GateState gate[kMainCount][kBandCount]{};
    // Whether these stages ran in the current block (their meter bytes are 0 otherwise).
    bool spatialRan = false;
    bool hissRan = false;
    bool gatesRan = false;
    BassEnhanceState bass;
    // Dynamics: one AGC for the whole input and one per band (all channels of a
    // band share it); a look-ahead limiter per band per main channel, the band 1
    // clipper setting, the LFE's delay line that keeps it aligned with the
    // limited bands, and a final limiter per output slot.
    AgcState inputAgc{};
    AgcState bandAgc[kBandCount]{};
    LimiterState bandLimiter[kMainCount][kBandCount]{};
    ClipperState clipper{};
    DelayLine lfeDelay{};
    LimiterState finalLimiter[kSlotCount]{};
    int32_t outputGain[kSlotCount] = {};   // Q12, slot order; mains capped at 4096
    int32_t bandMixGain[kBandCount] = {};  // Gk, Q12
    // Crossovers: per slot the band table (drives and buffers) and an instance
    // of each of the three designs; the selected design as last applied.
    BandTable bandTable[kSlotCount];
    Crossover crossover[kSlotCount][kCrossoverDesigns];
    int crossoverDesign = 1;

    // Gate state: 0 signal present, 1 gating, 2 freeze.
    int gateState = 0;
    int32_t gatingLevel = 0;
    int32_t freezeLevel = 0;
    bool agcStartup = true;

    uint64_t sampleCount = 0;
    double milliseconds = 0.0;

    // Meter ring: written by the audio thread, read from any thread.
    MeterSlot ring[kMeterRingSize];
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint32_t> readerSlot[kMeterReaders] = {};
    bool ringValid = false;

    // Settings as last applied, so that a change can be detected.
    int appliedBands = -1;
    int appliedLowpass = -1;
    int appliedSmoothRelease = -1;

    std::atomic<bool> bypassEnable{false};

    int32_t* WorkBuffer(int index) const;
};

struct EngineDeleter {
    void operator()(Engine* e) const;
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

// Creates a zeroed engine for blocks of at most maxBlock samples, or nothing when
// memory runs out (nothing is leaked then).
EnginePtr CreateEngine(int maxBlock);
void DestroyEngine(Engine* engine);

void InitEngine(Engine* engine);

// Processes one block in place. Buffers in entry order; an inactive slot's
// buffer may be null. count must not exceed the engine's maximum block length.
void ProcessBlock(Engine* engine, int32_t* l, int32_t* r, int32_t* ls, int32_t* rs, int32_t* c,
                  int32_t* lfe, int channels, int sampleRate, int count);

// Converts a Preset (normally the engine's own) with the current GlobalData into
// stage settings and publishes them; the audio thread takes them at the start of
// its next block. A record other than the engine's own is copied in first. Any
// thread but the audio thread; callers are serialised by the exchange's mutex.
void ApplyPreset(Engine* engine, const Preset& preset);
void ResetToReference(Engine* engine);
// The meter delay word of the engine's GlobalData, also for the meter readers.
void SetMeterDelay(Engine* engine, uint16_t delay);

// Audio thread (or, with no audio running, the thread that owns the engine):
// takes the newest published settings, if any, and resets what their design
// changes need. ProcessBlock does this first in every block. True if a set was
// taken.
bool TakePublishedSettings(Engine* engine);
// Audio thread: a new rate, or the same rate again to restart the crossovers,
// low-pass filters and the meter time stamps.
void SetSampleRate(Engine* engine, int sampleRate);
// Audio thread (or the thread that owns the engine while no audio runs): forgets
// what earlier blocks left behind (filter, delay line, AGC, gate, limiter and
// meter states, the start-up period) so that the next block is processed as by
// a new engine with the same settings; the records and settings stay.
void ResetHistory(Engine* engine);

// Works out the settings of records at a rate into out (no allocation). Sets
// are reused: tables and taps are rebuilt only where their inputs changed.
void BuildSettings(EngineSettings& out, const EngineRecords& records, int sampleRate);

// Fills a meter record from the ring, delay blocks back (kMeterDelayFromGlobal:
// the GlobalData meterdelay), merging the levels of the slots that the reader
// has not seen yet.
void GetMeterRecord(Engine* engine, dravenaMeterData* out, uint32_t delay, int reader);
uint32_t GetMeterSequence(const Engine* engine);
// The ring record of a sequence number as it stands (never half-written).
dravenaMeterData ReadMeterSlot(const Engine* engine, uint32_t sequence);
// Audio thread, or with no audio running: overwrites the ring record of a
// sequence number.
void WriteMeterSlot(Engine* engine, uint32_t sequence, const dravenaMeterData& record);
void FillMeterRing(Engine* engine, const dravenaMeterData& pattern);
void SetBypassEnable(Engine* engine, bool on);

// Slot activity by host channel count (1 C; 2 L R; 3 + C; 4 L R Ls Rs; 5 + C; 6 all).
void ActiveSlotsForChannels(int channels, bool active[kSlotCount]);
uint8_t ChannelMask(const bool active[kSlotCount]);

// Meter codes.
uint8_t PeakCode(int32_t peak);  // 80 log10((peak + 1) / 32768) + 249

}  // namespace tessel
