// tessel51 serve --jack: the controller as a JACK client.
//
// One input and one output port per channel, named for the channel in the order
// the tool uses everywhere (in_C alone; in_L, in_R; in_L, in_R, in_C, in_LFE,
// in_Ls, in_Rs). JACK's thread only copies: it collects 576-frame blocks and
// hands them to a block worker (live/), which runs the engine on a thread of its
// own, so that any period, longer or shorter than a block, works and JACK's
// thread never carries a whole block. Blocks are handed over in groups at least a
// period long (one block for periods up to 576 frames, two up to 1152, ...), so
// that the worker has a whole period for each. The engine sees every block in
// order; the output is the processed input two hand-overs (plus the engine's own
// delay, plus the true-peak limiter's) later, which is reported to JACK as the
// ports' latency. A period that grows beyond the hand-over pauses JACK's thread
// for a moment (silence), makes the hand-over longer and restarts the engine.
// A block the worker has not finished when it is due is played as silence and
// counted as late (it is still processed, so the engine's history stays whole).
//
// A change of JACK's sample rate restarts the engine from silence at the new
// rate; a shorter period, or a longer one the hand-over still holds, needs
// nothing (a longer one is above). When the server goes away the client says
// so; Close() and a later Open() reconnect it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/serve.h"
#include "delivery/true_peak_limiter.h"
#include "live/block_worker.h"
#include "plugin/block_adapter.h"

namespace tessel {

class DravenaController;

// The engine's blocks here are the host blocks of every other front end.
inline constexpr int kJackBlockFrames = kServeBlockFrames;

struct JackOptions {
    std::string clientName = "tessel51";
    int channels = 2;  // 1, 2 or 6
    // Ports to connect ours to at every (re)connection, in channel order: a port's
    // full name, or a pattern (a regular expression, as jack_get_ports takes it)
    // whose matches are taken in order.
    std::vector<std::string> connectIn;
    std::vector<std::string> connectOut;
    double truePeakDbtp = 0.0;
    bool limitTruePeak = false;
    bool trace = false;  // libjack's own messages on standard error
};

// What the status line and the page show. Counters run from the first Open().
struct JackStatus {
    bool connected = false;
    std::string server;
    std::string clientName;  // as the server granted it
    int rate = 0;
    int period = 0;
    int latency = 0;  // frames from an input port to the output ports
    uint64_t xruns = 0;
    uint64_t lateBlocks = 0;
    uint64_t skippedBlocks = 0;
    uint64_t rateChanges = 0;
    int64_t worstBlockNs = 0;  // the longest the engine took for one 576-frame block
    // JACK's frame time at the start of the first cycle since the last Open():
    // frame 0 of the engine's input (for the trace).
    bool started = false;
    uint32_t firstFrameTime = 0;
};

// The port names for a channel count (1, 2 or 6): "L", "R", ... (empty otherwise).
std::vector<std::string> JackChannelNames(int channels);

class JackAudio final : private live::BlockProcessor {
public:
    JackAudio(DravenaController& controller, const JackOptions& options);
    ~JackAudio();
    JackAudio(const JackAudio&) = delete;
    JackAudio& operator=(const JackAudio&) = delete;

    // Opens the client on the running server (never starts one), registers the
    // ports, starts the worker, activates and connects. False with a message
    // naming what to start when no server runs. Port names that match nothing
    // go into warnings (one line each); the client then runs unconnected there.
    bool Open(std::string& error, std::vector<std::string>& warnings);
    // Deactivates (the ports are disconnected) and closes the client, then stops
    // the worker. Bounded; also right after the server went away.
    void Close();
    bool open() const { return client_ != nullptr; }

    // Main thread, a few times a second: publishes a changed engine latency to
    // JACK. True once the server has gone away (Close(), then Open() again).
    bool Poll();
    // Rate changes not yet told (each a restart of the engine).
    uint64_t TakeRateChanges();
    // The new hand-over length in frames when Poll() made it longer since the
    // last call (a restart of the engine), else 0.
    int TakeHandoverChange();
    JackStatus Status() const;

private:
    static int OnProcess(uint32_t frames, void* self);
    static int OnBufferSize(uint32_t frames, void* self);
    static int OnSampleRate(uint32_t rate, void* self);
    static int OnXrun(void* self);
    static void OnLatency(int mode, void* self);
    static void OnShutdown(int code, const char* reason, void* self);

    static int HandoverFrames(int period);
    bool StartWorker(int rate, int period);
    void Process(uint32_t frames);
    void ProcessBlock(const float* const* in, float* const* out) override;
    void ResetHistory() override;
    int ComputeLatency();
    void ConnectPorts(std::vector<std::string>& warnings);

    DravenaController& controller_;
    const JackOptions options_;
    const int channels_;

    void* client_ = nullptr;  // jack_client_t
    std::vector<void*> inPorts_;
    std::vector<void*> outPorts_;
    std::string server_;
    std::string grantedName_;

    // The hand-over's length and buffers: set while JACK's thread keeps away
    // from them (before activation, or paused through swap_).
    int handoverFrames_ = kJackBlockFrames;
    uint64_t handoverChanges_ = 0;  // main thread
    uint64_t handoverChangesTold_ = 0;
    // JACK's thread (and the main thread while JACK's keeps away).
    std::vector<std::vector<float>> inFifo_;
    std::vector<std::vector<float>> outFifo_;
    int fifoPos_ = 0;
    int engineRate_ = 0;  // the rate the blocks handed over run at

    // The worker's thread.
    BlockAdapter adapter_;
    std::vector<std::vector<int32_t>> left_;
    delivery::TruePeakLimiter limiter_;
    bool limiting_ = false;
    int limiterRate_ = 0;
    live::BlockWorker worker_;

    // Shared between threads.
    std::atomic<int> rate_{0};        // JACK's rate (callback) and the worker's
    std::atomic<int> workerRate_{0};  // the rate of the blocks being handed over
    std::atomic<int> period_{0};
    std::atomic<int> latency_{0};
    std::atomic<int> limiterLatency_{0};  // set by Open() and the worker
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> late_{0};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> rateChanges_{0};
    std::atomic<uint64_t> rateChangesTold_{0};
    std::atomic<bool> gone_{false};
    // The main thread's pause of JACK's thread: asked (main), taken (JACK's
    // thread, which then plays silence), back to running (main).
    static constexpr int kRunning = 0;
    static constexpr int kPauseAsked = 1;
    static constexpr int kPaused = 2;
    std::atomic<int> swap_{kRunning};
    std::atomic<int64_t> worstBlockNs_{0};  // written by the worker only
    std::atomic<bool> started_{false};
    std::atomic<uint32_t> firstFrameTime_{0};  // published before started_
};

}  // namespace tessel
