#include "cli/jack_audio.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "live/engine_latency.h"
#include "plugin/controller.h"
#include "plugin/engine_processor.h"
#include "plugin/sample_convert.h"

namespace tessel {
namespace {

// Blocks the hand-over holds: enough that a worker held up this long skips none.
constexpr double kWorkerStallSeconds = 0.5;
// Blocks between a frame coming in and the same frame going out, beside the
// engine's own delay: the one being collected and the one with the worker.
constexpr int kBufferedBlocks = 2;
// Bound of the main thread's wait for JACK's thread to pause.
constexpr int kPauseWaitMs = 2000;

jack_client_t* Client(void* client) { return static_cast<jack_client_t*>(client); }
jack_port_t* Port(void* port) { return static_cast<jack_port_t*>(port); }

void Quiet(const char*) {}
void ToStandardError(const char* line) { std::fprintf(stderr, "jack: %s\n", line); }

std::string StatusText(jack_status_t status) {
    std::string text;
    const auto add = [&](int bit, const char* what) {
        if ((status & bit) == 0) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(JackServerFailed, "cannot connect to the server");
    add(JackServerError, "server error");
    add(JackNameNotUnique, "client name taken");
    add(JackInitFailure, "cannot initialise the client");
    add(JackVersionError, "client and server versions differ");
    add(JackShmFailure, "no shared memory");
    if (text.empty()) text = "status " + std::to_string(static_cast<int>(status));
    return text;
}

// Ports of the other direction matching one --connect-* entry: the port of that
// name, else the matches of the entry as a pattern, in JACK's order.
std::vector<std::string> Matches(jack_client_t* client, const std::string& entry,
                                 unsigned long flags) {
    std::vector<std::string> found;
    if (jack_port_t* port = jack_port_by_name(client, entry.c_str())) {
        if ((jack_port_flags(port) & flags) != 0) found.push_back(entry);
        return found;
    }
    if (const char** names = jack_get_ports(client, entry.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags)) {
        for (int i = 0; names[i] != nullptr; ++i) found.emplace_back(names[i]);
        jack_free(names);
    }
    return found;
}

}  // namespace

std::vector<std::string> JackChannelNames(int channels) {
    switch (channels) {
        case 1: return {"C"};
        case 2: return {"L", "R"};
        case 6: return {"L", "R", "C", "LFE", "Ls", "Rs"};
        default: return {};
    }
}

JackAudio::JackAudio(DravenaController& controller, const JackOptions& options)
    : controller_(controller), options_(options), channels_(options.channels) {}

JackAudio::~JackAudio() { Close(); }

bool JackAudio::Open(std::string& error, std::vector<std::string>& warnings) {
    Close();
    jack_set_error_function(options_.trace ? &ToStandardError : &Quiet);
    jack_set_info_function(options_.trace ? &ToStandardError : &Quiet);
    const std::vector<std::string> names = JackChannelNames(channels_);
    if (names.empty()) {
        error = "--channels must be 1, 2 or 6 with --jack";
        return false;
    }
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(options_.clientName.c_str(), JackNoStartServer, &status);
    const char* serverName = std::getenv("JACK_DEFAULT_SERVER");
    server_ = serverName != nullptr && serverName[0] != '\0' ? serverName : "default";
    if (client == nullptr) {
        if ((status & JackServerFailed) != 0) {
            error = "no JACK server \"" + server_ +
                    "\" is running: start one (jackd -d alsa, or qjackctl), or run under "
                    "PipeWire with pw-jack tessel51 serve ...";
        } else {
            error = "cannot open a JACK client as " + options_.clientName + ": " +
                    StatusText(status);
        }
        return false;
    }
    client_ = client;
    grantedName_ = jack_get_client_name(client);
    gone_.store(false);
    started_.store(false);

    for (const std::string& name : names) {
        jack_port_t* in = jack_port_register(client, ("in_" + name).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_port_t* out = jack_port_register(client, ("out_" + name).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (in == nullptr || out == nullptr) {
            error = "cannot register the JACK port in_" + name + " or out_" + name;
            Close();
            return false;
        }
        inPorts_.push_back(in);
        outPorts_.push_back(out);
    }

    const int rate = static_cast<int>(jack_get_sample_rate(client));
    rate_.store(rate);
    workerRate_.store(rate);
    engineRate_ = rate;
    period_.store(static_cast<int>(jack_get_buffer_size(client)));
    swap_.store(kRunning);
    if (!adapter_.Configure(kControllerBlockConfig, &controller_)) {
        error = "out of memory for the work buffers";
        Close();
        return false;
    }
    limiting_ = options_.limitTruePeak &&
                limiter_.Configure(channels_, rate, options_.truePeakDbtp);
    limiterRate_ = rate;
    limiterLatency_.store(limiting_ ? limiter_.Latency() : 0);
    if (options_.limitTruePeak && !limiting_) {
        warnings.push_back("the true-peak ceiling does not run at " + std::to_string(rate) +
                           " Hz: the output is not limited");
    }
    if (!StartWorker(rate, period_.load())) {
        error = "cannot start the block worker";
        Close();
        return false;
    }
    latency_.store(ComputeLatency());

    jack_set_process_callback(client, &JackAudio::OnProcess, this);
    jack_set_buffer_size_callback(client, &JackAudio::OnBufferSize, this);
    jack_set_sample_rate_callback(client, &JackAudio::OnSampleRate, this);
    jack_set_xrun_callback(client, &JackAudio::OnXrun, this);
    jack_set_latency_callback(
        client, [](jack_latency_callback_mode_t mode, void* self) {
            OnLatency(static_cast<int>(mode), self);
        },
        this);
    jack_on_info_shutdown(
        client, [](jack_status_t code, const char* reason, void* self) {
            OnShutdown(static_cast<int>(code), reason, self);
        },
        this);
    if (jack_activate(client) != 0) {
        error = "cannot activate the JACK client";
        Close();
        return false;
    }
    ConnectPorts(warnings);
    return true;
}

// Hand-overs of whole blocks, at least one period long: then JACK's thread hands
// over at most one per cycle, and the worker always has a period for it.
int JackAudio::HandoverFrames(int period) {
    const int blocks = std::max(1, (period + kJackBlockFrames - 1) / kJackBlockFrames);
    return blocks * kJackBlockFrames;
}

// With JACK's thread away from the hand-over (before activation, or paused).
bool JackAudio::StartWorker(int rate, int period) {
    worker_.Stop();
    handoverFrames_ = HandoverFrames(period);
    const auto frames = static_cast<size_t>(handoverFrames_);
    inFifo_.assign(static_cast<size_t>(channels_), std::vector<float>(frames, 0.0f));
    outFifo_.assign(static_cast<size_t>(channels_), std::vector<float>(frames, 0.0f));
    left_.assign(static_cast<size_t>(channels_), std::vector<int32_t>(frames, 0));
    fifoPos_ = 0;
    live::BlockWorkerConfig config;
    config.channels = channels_;
    config.frames = handoverFrames_;
    config.capacity = live::CapacityFor(rate, handoverFrames_, kWorkerStallSeconds);
    if (!worker_.Start(config, this)) return false;
    // The engine may still hold audio from before (a reconnection, a longer
    // period): its history is reset on the worker before the first new block.
    worker_.Restart();
    return true;
}

void JackAudio::ConnectPorts(std::vector<std::string>& warnings) {
    const auto connect = [&](const std::vector<std::string>& entries, bool inputs) {
        std::vector<std::string> peers;
        for (const std::string& entry : entries) {
            const std::vector<std::string> found =
                Matches(Client(client_), entry, inputs ? JackPortIsOutput : JackPortIsInput);
            if (found.empty()) {
                warnings.push_back(std::string("--connect-") + (inputs ? "in" : "out") + " " +
                                   entry + ": no such " + (inputs ? "output" : "input") +
                                   " port: left unconnected");
            }
            peers.insert(peers.end(), found.begin(), found.end());
        }
        const std::vector<void*>& ours = inputs ? inPorts_ : outPorts_;
        for (size_t c = 0; c < ours.size() && c < peers.size(); ++c) {
            const char* own = jack_port_name(Port(ours[c]));
            const int rc = inputs ? jack_connect(Client(client_), peers[c].c_str(), own)
                                  : jack_connect(Client(client_), own, peers[c].c_str());
            if (rc != 0 && rc != EEXIST) {
                warnings.push_back(std::string("cannot connect ") + own + " and " + peers[c]);
            }
        }
    };
    connect(options_.connectIn, true);
    connect(options_.connectOut, false);
}

void JackAudio::Close() {
    if (client_ != nullptr) {
        // After the server has gone the client is closed all the same (the library
        // frees what it holds without waiting for the server).
        if (!gone_.load()) jack_deactivate(Client(client_));
        jack_client_close(Client(client_));
        client_ = nullptr;
    }
    inPorts_.clear();
    outPorts_.clear();
    worker_.Stop();
}

bool JackAudio::Poll() {
    if (client_ == nullptr) return false;
    if (gone_.load()) return true;
    if (period_.load() > handoverFrames_) {
        // A period longer than a hand-over would give the worker no time for
        // every other block: JACK's thread is paused (it plays silence), the
        // hand-over made longer, and the engine restarted. The wait for the
        // pause is bounded; a server that runs no cycle is asked again later.
        int expected = kRunning;
        swap_.compare_exchange_strong(expected, kPauseAsked);
        for (int i = 0; i < kPauseWaitMs && swap_.load() != kPaused; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        expected = kPauseAsked;
        if (swap_.compare_exchange_strong(expected, kRunning)) return false;
        StartWorker(workerRate_.load(), period_.load());
        ++handoverChanges_;
        swap_.store(kRunning, std::memory_order_release);
    }
    const int latency = ComputeLatency();
    if (latency != latency_.load()) {
        latency_.store(latency);
        jack_recompute_total_latencies(Client(client_));
    }
    return false;
}

int JackAudio::TakeHandoverChange() {
    const bool changed = handoverChanges_ != handoverChangesTold_;
    handoverChangesTold_ = handoverChanges_;
    return changed ? handoverFrames_ : 0;
}

uint64_t JackAudio::TakeRateChanges() {
    const uint64_t now = rateChanges_.load();
    return now - rateChangesTold_.exchange(now);
}

JackStatus JackAudio::Status() const {
    JackStatus s;
    s.connected = client_ != nullptr && !gone_.load();
    s.server = server_;
    s.clientName = grantedName_;
    s.rate = rate_.load();
    s.period = period_.load();
    s.latency = latency_.load();
    s.xruns = xruns_.load();
    s.lateBlocks = late_.load();
    s.skippedBlocks = skipped_.load();
    s.rateChanges = rateChanges_.load();
    s.worstBlockNs = worstBlockNs_.load();
    s.started = started_.load();
    s.firstFrameTime = s.started ? firstFrameTime_.load() : 0;
    return s;
}

// The engine's delay as its records stand now, read where they are changed.
int JackAudio::ComputeLatency() {
    int engine = 0;
    {
        const auto lock = controller_.LockRecords();
        if (controller_.engine() != nullptr) {
            engine = live::EngineLatency(*controller_.engine(), channels_);
        }
    }
    return kBufferedBlocks * handoverFrames_ + engine + limiterLatency_.load();
}

int JackAudio::OnProcess(uint32_t frames, void* self) {
    static_cast<JackAudio*>(self)->Process(frames);
    return 0;
}

int JackAudio::OnBufferSize(uint32_t frames, void* self) {
    static_cast<JackAudio*>(self)->period_.store(static_cast<int>(frames));
    return 0;
}

int JackAudio::OnSampleRate(uint32_t rate, void* self) {
    static_cast<JackAudio*>(self)->rate_.store(static_cast<int>(rate));
    return 0;
}

int JackAudio::OnXrun(void* self) {
    static_cast<JackAudio*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Capture latency flows downstream (each output is its inputs' plus ours),
// playback latency upstream (each input is its outputs' plus ours).
void JackAudio::OnLatency(int mode, void* selfPointer) {
    auto* self = static_cast<JackAudio*>(selfPointer);
    const auto ours = static_cast<jack_nframes_t>(self->latency_.load());
    const bool capture = mode == static_cast<int>(JackCaptureLatency);
    const std::vector<void*>& from = capture ? self->inPorts_ : self->outPorts_;
    const std::vector<void*>& to = capture ? self->outPorts_ : self->inPorts_;
    const auto jackMode = capture ? JackCaptureLatency : JackPlaybackLatency;
    jack_latency_range_t range{UINT32_MAX, 0};
    for (void* port : from) {
        jack_latency_range_t r{};
        jack_port_get_latency_range(Port(port), jackMode, &r);
        range.min = std::min(range.min, r.min);
        range.max = std::max(range.max, r.max);
    }
    if (from.empty()) range = {0, 0};
    range.min += ours;
    range.max += ours;
    for (void* port : to) jack_port_set_latency_range(Port(port), jackMode, &range);
}

void JackAudio::OnShutdown(int, const char*, void* self) {
    static_cast<JackAudio*>(self)->gone_.store(true);
}

// JACK's thread: copies only. Frames go into the block being collected while the
// output is read from the block being played, both at fifoPos_; a full block is
// exchanged for the one the worker was given before.
void JackAudio::Process(uint32_t frames) {
    const float* in[live::kMaxChannels] = {};
    float* out[live::kMaxChannels] = {};
    for (int c = 0; c < channels_; ++c) {
        in[c] = static_cast<const float*>(jack_port_get_buffer(Port(inPorts_[c]), frames));
        out[c] = static_cast<float*>(jack_port_get_buffer(Port(outPorts_[c]), frames));
    }
    int expected = kPauseAsked;
    swap_.compare_exchange_strong(expected, kPaused, std::memory_order_acq_rel);
    if (swap_.load(std::memory_order_acquire) == kPaused) {
        for (int c = 0; c < channels_; ++c) std::fill(out[c], out[c] + frames, 0.0f);
        return;
    }
    if (!started_.load(std::memory_order_relaxed)) {
        firstFrameTime_.store(jack_last_frame_time(Client(client_)), std::memory_order_relaxed);
        started_.store(true, std::memory_order_release);
    }
    const int rate = rate_.load(std::memory_order_relaxed);
    if (rate != engineRate_) {
        // Start afresh at the new rate: nothing of the old audio comes out.
        engineRate_ = rate;
        workerRate_.store(rate);
        worker_.Restart();
        for (auto& ch : inFifo_) std::fill(ch.begin(), ch.end(), 0.0f);
        for (auto& ch : outFifo_) std::fill(ch.begin(), ch.end(), 0.0f);
        fifoPos_ = 0;
        rateChanges_.fetch_add(1, std::memory_order_relaxed);
    }
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n =
            std::min(static_cast<uint32_t>(handoverFrames_ - fifoPos_), frames - done);
        // Input first: JACK may hand the same buffer both ways.
        for (int c = 0; c < channels_; ++c) {
            std::memcpy(inFifo_[c].data() + fifoPos_, in[c] + done, n * sizeof(float));
            std::memcpy(out[c] + done, outFifo_[c].data() + fifoPos_, n * sizeof(float));
        }
        fifoPos_ += static_cast<int>(n);
        done += n;
        if (fifoPos_ == handoverFrames_) {
            fifoPos_ = 0;
            const float* blockIn[live::kMaxChannels] = {};
            float* blockOut[live::kMaxChannels] = {};
            for (int c = 0; c < channels_; ++c) {
                blockIn[c] = inFifo_[c].data();
                blockOut[c] = outFifo_[c].data();
            }
            if (worker_.Exchange(blockIn, blockOut) == live::Result::kLate) {
                for (auto& ch : outFifo_) std::fill(ch.begin(), ch.end(), 0.0f);
                late_.fetch_add(1, std::memory_order_relaxed);
            }
            skipped_.store(worker_.skippedBlocks(), std::memory_order_relaxed);
        }
    }
}

// The worker's thread: one block through the controller, as the LV2 plug-in runs
// it (float to left-justified 32-bit, so that 16-bit material comes through
// exactly as `tessel51 process` takes it from a file).
void JackAudio::ProcessBlock(const float* const* in, float* const* out) {
    const SampleConverter toLeft = GetSampleConverter(kSampleFloat32, kSampleInt32Left, false);
    const int rate = workerRate_.load(std::memory_order_relaxed);
    // The engine takes the hand-over in blocks of kJackBlockFrames, in order.
    for (int at = 0; at < handoverFrames_; at += kJackBlockFrames) {
        const void* inputs[live::kMaxChannels] = {};
        void* outputs[live::kMaxChannels] = {};
        for (int c = 0; c < channels_; ++c) {
            int32_t* left = left_[static_cast<size_t>(c)].data() + at;
            toLeft(in[c] + at, 1, left, 1, kJackBlockFrames);
            inputs[c] = left;
            outputs[c] = out[c] + at;
        }
        const auto begin = std::chrono::steady_clock::now();
        adapter_.ProcessSeparate(inputs, outputs, channels_, kSampleInt32Left, kSampleFloat32,
                                 kJackBlockFrames, rate);
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - begin)
                              .count();
        if (took > worstBlockNs_.load(std::memory_order_relaxed)) {
            worstBlockNs_.store(took, std::memory_order_relaxed);
        }
    }
    if (limiting_) limiter_.Process(out, handoverFrames_);
}

// The worker's thread, before the first block after a start or a rate change.
void JackAudio::ResetHistory() {
    tessel::ResetHistory(controller_.engine());
    const int rate = workerRate_.load();
    if (options_.limitTruePeak && rate != limiterRate_) {
        // A rare event, away from JACK's thread: the limiter is made anew.
        limiting_ = limiter_.Configure(channels_, rate, options_.truePeakDbtp);
        limiterRate_ = rate;
        limiterLatency_.store(limiting_ ? limiter_.Latency() : 0);
    } else if (limiting_) {
        limiter_.Reset();
    }
}

}  // namespace tessel
