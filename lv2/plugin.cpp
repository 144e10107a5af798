#include "lv2/plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "delivery/true_peak_limiter.h"
#include "engine/engine.h"
#include "live/block_worker.h"
#include "live/engine_latency.h"
#include "lv2/ports.h"
#include "plugin/block_adapter.h"
#include "plugin/controller.h"
#include "plugin/engine_processor.h"
#include "plugin/sample_convert.h"
#include "transport/debug.h"

namespace tessel::lv2 {
namespace {

constexpr int kMaxChannels = 6;
using Planes = std::array<std::array<float, kEngineBlockFrames>, kMaxChannels>;
constexpr size_t kMaxPath = 4096;
constexpr const char* kContextName = "Tessel 5.1 LV2";
// Frames of host input kept for the bypass path: more than any reported latency.
constexpr int kDryFrames = 4096;
static_assert((kDryFrames & (kDryFrames - 1)) == 0, "a power of two");
// The block worker's hand-over holds the blocks of a stall this long (at the
// instance's rate) before a block finds no room.
constexpr double kWorkerStallSeconds = 0.2;

// The folder of the user's preset files: $XDG_DATA_HOME/tessel51, else
// ~/.local/share/tessel51 (the home folder from $HOME or the password database),
// else the folder the host keeps for this plug-in's state (make-path). Never a
// folder beside the host's executable.
std::string PresetFolder(const LV2_State_Make_Path* makePath) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tessel51/";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/tessel51/";
    if (makePath != nullptr) {
        if (char* made = makePath->path(makePath->handle, "tessel51")) {
            std::string dir = std::string(made) + "/";
            std::free(made);
            if (dir[0] == '/') return dir;
        }
    }
    return {};
}

struct Urids {
    LV2_URID atomPath = 0;
    LV2_URID atomChunk = 0;
    LV2_URID atomSequence = 0;
    LV2_URID atomUrid = 0;
    LV2_URID atomEventTransfer = 0;
    LV2_URID patchSet = 0;
    LV2_URID patchGet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchValue = 0;
    LV2_URID brnFile = 0;
    LV2_URID liveKey = 0;
    LV2_URID backupKey = 0;
    LV2_URID globalKey = 0;

    void Map(LV2_URID_Map* map) {
        auto m = [map](const char* uri) { return map->map(map->handle, uri); };
        atomPath = m(LV2_ATOM__Path);
        atomChunk = m(LV2_ATOM__Chunk);
        atomSequence = m(LV2_ATOM__Sequence);
        atomUrid = m(LV2_ATOM__URID);
        atomEventTransfer = m(LV2_ATOM__eventTransfer);
        patchSet = m(LV2_PATCH__Set);
        patchGet = m(LV2_PATCH__Get);
        patchProperty = m(LV2_PATCH__property);
        patchValue = m(LV2_PATCH__value);
        brnFile = m((std::string(kUriBase) + "brn_file").c_str());
        liveKey = m((std::string(kUriBase) + "live_preset").c_str());
        backupKey = m((std::string(kUriBase) + "backup_preset").c_str());
        globalKey = m((std::string(kUriBase) + "global_record").c_str());
    }
};

// Worker jobs and answers. Jobs are copied by the host into its ring, so they are
// plain records.
enum class JobType : uint32_t { kEdits = 1, kLoadFile = 2 };

struct Edit {
    uint32_t port;  // index into the variant's ControlPorts()
    float value;
};

struct EditsJob {
    JobType type = JobType::kEdits;
    uint32_t count = 0;
    Edit edits[1];  // count entries follow (the job is sized to them)
};
constexpr size_t EditsJobSize(size_t count) {
    return offsetof(EditsJob, edits) + count * sizeof(Edit);
}

struct FileJob {
    JobType type = JobType::kLoadFile;
    uint32_t length = 0;
    char path[kMaxPath] = {};
};

struct Answer {
    JobType type;
    int32_t latency;  // engine samples after the job
    int32_t loaded;   // file jobs: 1 if the file held a preset of this core
    uint32_t length;  // file jobs: path length
    char path[kMaxPath];
};

class Instance final : public live::BlockProcessor {
public:
    Instance(const Variant& variant, double rate) : variant_(variant), layout_(LayoutOf(variant)) {
        rate_ = static_cast<int>(std::lround(rate));
    }

    bool Init(const LV2_Feature* const* features) {
        LV2_State_Make_Path* makePath = nullptr;
        const LV2_Options_Option* options = nullptr;
        for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
            if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) {
                map_ = static_cast<LV2_URID_Map*>(features[i]->data);
            } else if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0) {
                schedule_ = static_cast<LV2_Worker_Schedule*>(features[i]->data);
            } else if (std::strcmp(features[i]->URI, LV2_STATE__makePath) == 0) {
                makePath = static_cast<LV2_State_Make_Path*>(features[i]->data);
            } else if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0) {
                options = static_cast<const LV2_Options_Option*>(features[i]->data);
            } else if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0) {
                log_ = static_cast<LV2_Log_Log*>(features[i]->data);
            } else if (std::strcmp(features[i]->URI, kBlockWorkerGateUri) == 0) {
                gate_ = static_cast<live::WorkerGate*>(features[i]->data);
            }
        }
        if (map_ != nullptr) {
            uris_.Map(map_);
            logWarning_ = map_->map(map_->handle, LV2_LOG__Warning);
            lv2_atom_forge_init(&forge_, map_);
        }
        if (rate_ < 1) return false;
        // Relative .brn paths and the preset link file are looked up in the user's
        // preset folder; without one (no home folder, no host folder) a path that
        // names no file, so that nothing is read from the host's own folder.
        std::string presets = PresetFolder(makePath);
        if (presets.empty()) presets = "/nonexistent/";
        if (controller_.Open(kContextName, "", presets.c_str(), 0) != 1) return false;
        // The host's rate from the start, so that the first block does not have to
        // redesign the filters.
        SetSampleRate(controller_.engine(), rate_);
        if (!adapter_.Configure(kControllerBlockConfig, &controller_)) return false;
        ports_ = &ControlPorts(variant_);
        meterPorts_ = MeterPorts(variant_);
        controls_.assign(ports_->size(), nullptr);
        for (size_t i = 0; i < ports_->size(); ++i) {
            if ((*ports_)[i].symbol == "bypass") bypassPort_ = static_cast<int>(i);
        }
        meters_.assign(meterPorts_.size(), nullptr);
        lastSeen_.assign(ports_->size(), 0.0f);
        restored_.assign(ports_->size(), 0.0f);
        edits_.reset(new (std::nothrow) unsigned char[EditsJobSize(ports_->size())]);
        if (!edits_) return false;
        RecordValues(lastSeen_);
        latency_.store(live::EngineLatency(*controller_.engine(), variant_.channels));
        // The true-peak limiter is made here and used while its port asks for it
        // (rates it does not take leave it off).
        limiterReady_ = limiter_.Configure(variant_.channels, rate_, kTruePeakHighest);
        // A real-time host (one with a worker) whose periods are shorter than a
        // block gets the block worker, so that no run() carries a whole block.
        const int period = HostPeriod(options);
        if (schedule_ != nullptr && period > 0 && period < kEngineBlockFrames) {
            live::BlockWorkerConfig config;
            config.channels = variant_.channels;
            config.frames = kEngineBlockFrames;
            config.capacity = live::CapacityFor(rate_, kEngineBlockFrames, kWorkerStallSeconds);
            config.gate = gate_;
            config.trace = &Instance::TraceFromWorker;
            config.traceContext = this;
            if (!worker_.Start(config, this)) return false;
            ahead_ = true;
        }
        return true;
    }

    ~Instance() { worker_.Stop(); }

    void Connect(uint32_t port, void* data) {
        const int p = static_cast<int>(port);
        if (p >= layout_.audioIn && p < layout_.audioIn + layout_.channels) {
            in_[p - layout_.audioIn] = static_cast<const float*>(data);
        } else if (p >= layout_.audioOut && p < layout_.audioOut + layout_.channels) {
            out_[p - layout_.audioOut] = static_cast<float*>(data);
        } else if (p == layout_.control) {
            control_ = static_cast<const LV2_Atom_Sequence*>(data);
        } else if (p == layout_.notify) {
            notify_ = static_cast<LV2_Atom_Sequence*>(data);
        } else if (p == layout_.latency) {
            latencyPort_ = static_cast<float*>(data);
        } else if (p == layout_.enabled) {
            enabledPort_ = static_cast<const float*>(data);
        } else if (p == layout_.lateBlocks) {
            lateBlocksPort_ = static_cast<float*>(data);
        } else if (p >= layout_.firstControl && p < layout_.firstControl + layout_.controlCount) {
            controls_[static_cast<size_t>(p - layout_.firstControl)] =
                static_cast<const float*>(data);
        } else if (p >= layout_.firstMeter && p < layout_.firstMeter + layout_.meterCount) {
            meters_[static_cast<size_t>(p - layout_.firstMeter)] = static_cast<float*>(data);
        } else if (p == layout_.truePeak) {
            truePeakPort_ = static_cast<const float*>(data);
        }
    }

    // Starts from silence: nothing of the audio before a deactivate() comes out
    // after it. The engine's history (filters, delay lines, AGC, gate and limiter
    // states) is reset where the engine runs: here, or on the block worker before
    // its next block; the settings stay.
    void Activate() {
        if (ahead_) {
            worker_.Restart();
        } else {
            ResetHistory();
        }
        playDry_ = false;
        for (auto& ch : inFifo_) ch.fill(0.0f);
        for (auto& ch : outFifo_) ch.fill(0.0f);
        for (auto& ch : dry_) ch.fill(0.0f);
        fifoPos_ = 0;
        limiter_.Reset();
        dryPos_ = 0;
    }

    // ---- Audio thread ----

    void Run(uint32_t frames) {
        ReadControlMessages();
        CollectEdits();
        FollowTruePeakPort();
        ProcessAudio(frames);
        if (latencyPort_ != nullptr) {
            *latencyPort_ = static_cast<float>(ReportedLatency() + (limiterOn_ ? limiter_.Latency() : 0));
        }
        if (lateBlocksPort_ != nullptr) *lateBlocksPort_ = static_cast<float>(worker_.lateBlocks());
        WriteNotifications();
    }

    // ---- Worker thread (or inside run() without a worker) ----

    LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           uint32_t size, const void* data) {
        if (size < sizeof(JobType)) return LV2_WORKER_ERR_UNKNOWN;
        JobType type;
        std::memcpy(&type, data, sizeof type);
        std::lock_guard<std::mutex> lock(recordsMutex_);
        Answer& answer = answer_;
        answer.type = type;
        answer.loaded = 0;
        answer.length = 0;
        // The host's copy of a job need not be aligned: fields are copied out.
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (type == JobType::kEdits && size >= EditsJobSize(0)) {
            uint32_t count = 0;
            std::memcpy(&count, bytes + offsetof(EditsJob, count), sizeof count);
            count = std::min<uint32_t>(
                count, static_cast<uint32_t>((size - EditsJobSize(0)) / sizeof(Edit)));
            ApplyEdits(bytes + EditsJobSize(0), count);
        } else if (type == JobType::kLoadFile && size >= offsetof(FileJob, path)) {
            uint32_t declared = 0;
            std::memcpy(&declared, bytes + offsetof(FileJob, length), sizeof declared);
            const size_t length =
                std::min<size_t>({declared, kMaxPath - 1, size - offsetof(FileJob, path)});
            std::memcpy(answer.path, bytes + offsetof(FileJob, path), length);
            answer.path[length] = '\0';
            answer.length = static_cast<uint32_t>(length);
            answer.loaded = controller_.LoadPresetFile(answer.path);
        } else {
            return LV2_WORKER_ERR_UNKNOWN;
        }
        answer.latency = live::EngineLatency(*controller_.engine(), variant_.channels);
        const uint32_t answerSize =
            static_cast<uint32_t>(offsetof(Answer, path) + answer.length + 1);
        return respond(handle, answerSize, &answer);
    }

    // Audio thread, between run() calls.
    LV2_Worker_Status WorkResponse(uint32_t size, const void* data) {
        if (size < offsetof(Answer, path)) return LV2_WORKER_ERR_UNKNOWN;
        Answer head;
        std::memcpy(&head, data, offsetof(Answer, path));
        latency_.store(head.latency);
        if (head.type == JobType::kLoadFile && head.loaded == 1) {
            const size_t length =
                std::min<size_t>({head.length, kMaxPath - 1, size - offsetof(Answer, path)});
            std::memcpy(presetPath_,
                        static_cast<const unsigned char*>(data) + offsetof(Answer, path), length);
            presetPath_[length] = '\0';
            presetPathLength_ = length;
            notifyPath_ = true;
        }
        return LV2_WORKER_SUCCESS;
    }

    // ---- State (never concurrently with the worker's job) ----

    LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle) {
        if (map_ == nullptr) return LV2_STATE_ERR_NO_FEATURE;
        Preset live{};
        Preset backup{};
        GlobalData global{};
        {
            std::lock_guard<std::mutex> lock(recordsMutex_);
            controller_.ReadPreset(&live);
            std::memcpy(&backup, &controller_.backupPreset(), sizeof backup);
            controller_.GetGlobalData(&global);
        }
        const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        LV2_State_Status status =
            store(handle, uris_.liveKey, &live, sizeof live, uris_.atomChunk, flags);
        if (status == LV2_STATE_SUCCESS) {
            status = store(handle, uris_.backupKey, &backup, sizeof backup, uris_.atomChunk, flags);
        }
        if (status == LV2_STATE_SUCCESS) {
            status = store(handle, uris_.globalKey, &global, sizeof global, uris_.atomChunk, flags);
        }
        return status;
    }

    LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
        if (map_ == nullptr) return LV2_STATE_ERR_NO_FEATURE;
        // A record of the wrong type or size is left out; the others are restored.
        auto fetch = [&](LV2_URID key, void* out, size_t expected) {
            size_t size = 0;
            uint32_t type = 0;
            uint32_t flags = 0;
            const void* value = retrieve(handle, key, &size, &type, &flags);
            if (value == nullptr || type != uris_.atomChunk || size != expected) return false;
            std::memcpy(out, value, expected);
            return true;
        };
        Preset live{};
        Preset backup{};
        GlobalData global{};
        const bool haveLive = fetch(uris_.liveKey, &live, sizeof live);
        const bool haveBackup = fetch(uris_.backupKey, &backup, sizeof backup);
        const bool haveGlobal = fetch(uris_.globalKey, &global, sizeof global);
        {
            std::lock_guard<std::mutex> lock(recordsMutex_);
            if (haveBackup) {
                std::memcpy(controller_.GetRecord(kKindBackupPreset, nullptr), &backup,
                            sizeof backup);
            }
            if (haveGlobal) {
                std::memcpy(controller_.GetRecord(kKindGlobal, nullptr), &global, sizeof global);
            }
            if (haveLive) {
                controller_.WritePreset(&live);
            } else {
                controller_.ApplyPreset();
            }
            latency_.store(live::EngineLatency(*controller_.engine(), variant_.channels));
            RecordValues(restored_);
        }
        // The next run() compares the ports with the restored records: a port the
        // host sets to another value (a preset of port values, a start-up option, a
        // state without records) is applied like any edit, one that matches is not.
        resync_.store(true, std::memory_order_release);
        return haveLive || haveBackup || haveGlobal ? LV2_STATE_SUCCESS : LV2_STATE_ERR_NO_PROPERTY;
    }

private:
    // The value every control port's field holds now, as the port shows it.
    // Caller holds recordsMutex_ or is the only thread (instantiate).
    void RecordValues(std::vector<float>& out) {
        Preset preset{};
        GlobalData global{};
        controller_.ReadPreset(&preset);
        controller_.GetGlobalData(&global);
        for (size_t i = 0; i < ports_->size(); ++i) {
            const ControlPort& port = (*ports_)[i];
            const auto* record = port.record == RecordId::kPreset
                                     ? reinterpret_cast<const unsigned char*>(&preset)
                                     : reinterpret_cast<const unsigned char*>(&global);
            out[i] = static_cast<float>(ReadField(port, record));
        }
    }

    // Writes the edited fields into copies of the records and applies them once.
    // Caller holds recordsMutex_.
    void ApplyEdits(const unsigned char* packed, uint32_t count) {
        Preset preset{};
        GlobalData global{};
        controller_.ReadPreset(&preset);
        controller_.GetGlobalData(&global);
        bool globalEdited = false;
        for (uint32_t i = 0; i < count; ++i) {
            Edit edit;
            std::memcpy(&edit, packed + i * sizeof(Edit), sizeof edit);
            if (edit.port >= ports_->size()) continue;
            const ControlPort& port = (*ports_)[edit.port];
            if (port.record == RecordId::kPreset) {
                WriteField(port, reinterpret_cast<unsigned char*>(&preset), edit.value);
            } else {
                WriteField(port, reinterpret_cast<unsigned char*>(&global), edit.value);
                globalEdited = true;
            }
        }
        if (globalEdited) {
            std::memcpy(controller_.GetRecord(kKindGlobal, nullptr), &global, sizeof global);
        }
        controller_.WritePreset(&preset);  // applies the preset with the global record
    }

    void ReadControlMessages() {
        if (control_ == nullptr || map_ == nullptr) return;
        LV2_ATOM_SEQUENCE_FOREACH(control_, ev) {
            if (!lv2_atom_forge_is_object_type(&forge_, ev->body.type)) continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (object->body.otype == uris_.patchGet) {
                notifyPath_ = true;
                continue;
            }
            if (object->body.otype != uris_.patchSet) continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, uris_.patchProperty, &property, uris_.patchValue, &value,
                                0);
            if (property == nullptr || property->type != uris_.atomUrid ||
                reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris_.brnFile) {
                continue;
            }
            if (value == nullptr || value->type != uris_.atomPath || value->size == 0) continue;
            FileJob& job = fileJob_;
            const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
            size_t length = 0;
            while (length < value->size && length < kMaxPath - 1 && text[length] != '\0') ++length;
            std::memcpy(job.path, text, length);
            job.path[length] = '\0';
            job.length = static_cast<uint32_t>(length);
            Schedule(&job, static_cast<uint32_t>(offsetof(FileJob, path) + length + 1));
        }
    }

    void CollectEdits() {
        if (resync_.exchange(false, std::memory_order_acquire)) {
            std::copy(restored_.begin(), restored_.end(), lastSeen_.begin());
        }
        auto* job = reinterpret_cast<EditsJob*>(edits_.get());
        job->type = JobType::kEdits;
        uint32_t count = 0;
        for (size_t i = 0; i < controls_.size(); ++i) {
            if (controls_[i] == nullptr) continue;
            const float v = *controls_[i];
            if (v == lastSeen_[i] || (std::isnan(v) && std::isnan(lastSeen_[i]))) continue;
            Edit edit{static_cast<uint32_t>(i), v};
            std::memcpy(reinterpret_cast<unsigned char*>(job) + EditsJobSize(count), &edit,
                        sizeof edit);
            ++count;
            lastSeen_[i] = v;
        }
        if (count == 0) return;
        job->count = count;
        if (!Schedule(job, static_cast<uint32_t>(EditsJobSize(count)))) {
            // The worker's queue is full: try these ports again at the next run().
            for (uint32_t k = 0; k < count; ++k) {
                Edit edit;
                std::memcpy(&edit, reinterpret_cast<unsigned char*>(job) + EditsJobSize(k),
                            sizeof edit);
                lastSeen_[edit.port] = std::nanf("");
            }
        }
    }

    // Hands a job to the worker; without one (a host that is not real-time) it
    // runs at once. False if the worker could not take it.
    bool Schedule(const void* job, uint32_t size) {
        if (schedule_ != nullptr) {
            return schedule_->schedule_work(schedule_->handle, size, job) == LV2_WORKER_SUCCESS;
        }
        Work(&Instance::RespondDirect, this, size, job);
        return true;
    }

    static LV2_Worker_Status RespondDirect(LV2_Worker_Respond_Handle handle, uint32_t size,
                                           const void* data) {
        return static_cast<Instance*>(handle)->WorkResponse(size, data);
    }

    // Off at kTruePeakOff and above (and unconnected); a limiter turned on
    // starts from silence, so its look-ahead joins the latency.
    void FollowTruePeakPort() {
        const float v = truePeakPort_ != nullptr ? *truePeakPort_ : kTruePeakOff;
        const bool on = limiterReady_ && v < kTruePeakOff;  // NaN: off
        if (on) {
            const double ceiling = std::clamp(v, kTruePeakLowest, kTruePeakHighest);
            if (!limiterOn_) limiter_.Reset();
            if (!limiterOn_ || ceiling != limiterCeiling_) limiter_.SetCeiling(ceiling);
            limiterCeiling_ = ceiling;
        }
        limiterOn_ = on;
    }

    // The delay between a frame entering run() and the same frame leaving the
    // engine: the block being collected, the block with the block worker, the
    // engine's delay. The true-peak limiter, while on, adds its look-ahead after
    // that, to the processed and the bypassed audio alike.
    int ReportedLatency() const {
        return kEngineBlockFrames * (ahead_ ? 2 : 1) + latency_.load();
    }

    // Bypassed by the host's own switch (the enabled port at 0) or by the bypass
    // control: the float input passes through untouched.
    bool Bypassed() const {
        if (enabledPort_ != nullptr && !(*enabledPort_ >= 0.5f)) return true;
        return bypassPort_ >= 0 && controls_[static_cast<size_t>(bypassPort_)] != nullptr &&
               *controls_[static_cast<size_t>(bypassPort_)] >= 0.5f;
    }

    void ProcessAudio(uint32_t frames) {
        const int channels = layout_.channels;
        for (int c = 0; c < channels; ++c) {
            if (in_[c] == nullptr || out_[c] == nullptr) return;  // not connected yet
        }
        // In bypass the input comes out delayed by the latency reported for the
        // settings, so that switching either way keeps the audio in time.
        const bool bypassed = Bypassed();
        bool playInput = bypassed || playDry_;
        const int delay = std::min(ReportedLatency(), kDryFrames - 1);
        uint32_t done = 0;
        bool processed = false;
        while (done < frames) {
            const uint32_t room = static_cast<uint32_t>(kEngineBlockFrames - fifoPos_);
            const uint32_t n = std::min(room, frames - done);
            // Input first: a host may hand the same buffer for input and output.
            for (int c = 0; c < channels; ++c) {
                std::memcpy(&inFifo_[c][fifoPos_], in_[c] + done, n * sizeof(float));
                auto& dry = dry_[static_cast<size_t>(c)];
                for (uint32_t i = 0; i < n; ++i) {
                    dry[(dryPos_ + i) & (kDryFrames - 1)] = in_[c][done + i];
                }
                if (playInput) {
                    for (uint32_t i = 0; i < n; ++i) {
                        out_[c][done + i] =
                            dry[(dryPos_ + i + kDryFrames - static_cast<uint32_t>(delay)) &
                                (kDryFrames - 1)];
                    }
                } else {
                    std::memcpy(out_[c] + done, &outFifo_[c][fifoPos_], n * sizeof(float));
                }
            }
            dryPos_ = (dryPos_ + n) & (kDryFrames - 1);
            fifoPos_ += static_cast<int>(n);
            done += n;
            if (fifoPos_ == kEngineBlockFrames) {
                if (ahead_) {
                    HandOver();
                } else {
                    ProcessEngineBlock(inFifo_, outFifo_);
                }
                playInput = bypassed || playDry_;
                fifoPos_ = 0;
                processed = true;
            }
        }
        if (processed) UpdateMeters();
        if (limiterOn_) limiter_.Process(out_, static_cast<int>(frames));
    }

    // One block through the engine: on the audio thread, or on the block worker
    // when there is one (never both).
    void ProcessBlock(const float* const* in, float* const* out) override {
        const int channels = layout_.channels;
        const SampleConverter toLeft = GetSampleConverter(kSampleFloat32, kSampleInt32Left, false);
        const void* inputs[kMaxChannels] = {};
        void* outputs[kMaxChannels] = {};
        for (int c = 0; c < channels; ++c) {
            toLeft(in[c], 1, left_[c].data(), 1, kEngineBlockFrames);
            inputs[c] = left_[c].data();
            outputs[c] = out[c];
        }
        adapter_.ProcessSeparate(inputs, outputs, channels, kSampleInt32Left, kSampleFloat32,
                                 kEngineBlockFrames, rate_);
    }

    // Where the engine runs, with no block in hand (activate()).
    void ResetHistory() override { tessel::ResetHistory(controller_.engine()); }

    void ProcessEngineBlock(const Planes& in, Planes& out) {
        const float* inputs[kMaxChannels] = {};
        float* outputs[kMaxChannels] = {};
        for (int c = 0; c < layout_.channels; ++c) {
            inputs[c] = in[static_cast<size_t>(c)].data();
            outputs[c] = out[static_cast<size_t>(c)].data();
        }
        ProcessBlock(inputs, outputs);
    }

    // Audio thread, at the end of every block: hands this block to the block
    // worker and takes back the one handed over last time. Nothing waits: a
    // result that is not ready (the worker is late) is replaced by the input of
    // those frames, in time (as in bypass), and counted; the late block is still
    // processed, so the engine sees every block.
    void HandOver() {
        const float* inputs[kMaxChannels] = {};
        float* outputs[kMaxChannels] = {};
        for (int c = 0; c < layout_.channels; ++c) {
            inputs[c] = inFifo_[static_cast<size_t>(c)].data();
            outputs[c] = outFifo_[static_cast<size_t>(c)].data();
        }
        playDry_ = worker_.Exchange(inputs, outputs) == live::Result::kLate;
    }

    // The block worker's one line when the system refuses it real-time
    // scheduling (on the worker's thread, which then is not real-time).
    static void TraceFromWorker(void* context, const char* line) {
        auto* self = static_cast<Instance*>(context);
        if (self->log_ != nullptr && self->logWarning_ != 0) {
            self->log_->printf(self->log_->handle, self->logWarning_, "tessel51: %s", line);
        } else {
            DebugPrint("[tessel51 LV2] %s", line);
        }
    }

    // The host's period in frames from its options (nominal, else largest block),
    // 0 when it does not say.
    int HostPeriod(const LV2_Options_Option* options) const {
        if (options == nullptr || map_ == nullptr) return 0;
        const LV2_URID nominal = map_->map(map_->handle, LV2_BUF_SIZE__nominalBlockLength);
        const LV2_URID largest = map_->map(map_->handle, LV2_BUF_SIZE__maxBlockLength);
        const LV2_URID atomInt = map_->map(map_->handle, LV2_ATOM__Int);
        int found = 0;
        for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
            if (o->type != atomInt || o->size != sizeof(int32_t) || o->value == nullptr) continue;
            int32_t v = 0;
            std::memcpy(&v, o->value, sizeof v);
            if (o->key == nominal && v > 0) return v;
            if (o->key == largest && v > 0) found = v;
        }
        return found;
    }

    void UpdateMeters() {
        controller_.GetMeterData(&meter_, kMeterDelayGlobal, 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&meter_);
        for (size_t i = 0; i < meters_.size(); ++i) {
            if (meters_[i] == nullptr) continue;
            const MeterPort& m = meterPorts_[i];
            *meters_[i] = MeterDecibels(m.scale, bytes[m.offset]);
        }
    }

    void WriteNotifications() {
        if (notify_ == nullptr || map_ == nullptr) return;
        const uint32_t capacity = notify_->atom.size;
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(notify_), capacity);
        LV2_Atom_Forge_Frame sequence;
        if (lv2_atom_forge_sequence_head(&forge_, &sequence, 0) == 0) return;
        if (notifyPath_ && presetPathLength_ > 0) {
            LV2_Atom_Forge_Frame object;
            if (lv2_atom_forge_frame_time(&forge_, 0) != 0 &&
                lv2_atom_forge_object(&forge_, &object, 0, uris_.patchSet) != 0) {
                lv2_atom_forge_key(&forge_, uris_.patchProperty);
                lv2_atom_forge_urid(&forge_, uris_.brnFile);
                lv2_atom_forge_key(&forge_, uris_.patchValue);
                lv2_atom_forge_path(&forge_, presetPath_, static_cast<uint32_t>(presetPathLength_));
                lv2_atom_forge_pop(&forge_, &object);
            }
        }
        notifyPath_ = false;
        lv2_atom_forge_pop(&forge_, &sequence);
    }

    const Variant& variant_;
    const PortLayout layout_;
    int rate_ = 0;
    DravenaController controller_;
    BlockAdapter adapter_;
    const std::vector<ControlPort>* ports_ = nullptr;
    std::vector<MeterPort> meterPorts_;

    LV2_URID_Map* map_ = nullptr;
    LV2_Worker_Schedule* schedule_ = nullptr;
    Urids uris_;
    LV2_Atom_Forge forge_{};

    const float* in_[kMaxChannels] = {};
    float* out_[kMaxChannels] = {};
    const LV2_Atom_Sequence* control_ = nullptr;
    LV2_Atom_Sequence* notify_ = nullptr;
    float* latencyPort_ = nullptr;
    const float* truePeakPort_ = nullptr;
    const float* enabledPort_ = nullptr;
    float* lateBlocksPort_ = nullptr;
    int bypassPort_ = -1;  // index of the bypass control in the variant's ControlPorts()
    std::vector<const float*> controls_;
    std::vector<float*> meters_;

    // Audio thread only.
    std::vector<float> lastSeen_;
    std::vector<float> restored_;  // written by restore, taken by the next run()
    std::unique_ptr<unsigned char[]> edits_;  // room for an EditsJob with every port
    FileJob fileJob_;
    Planes inFifo_{};
    Planes outFifo_{};
    std::array<std::array<int32_t, kEngineBlockFrames>, kMaxChannels> left_{};  // engine thread
    int fifoPos_ = 0;
    delivery::TruePeakLimiter limiter_;  // after the engine, while the port asks for it
    bool limiterReady_ = false;
    bool limiterOn_ = false;
    double limiterCeiling_ = 0.0;
    std::array<std::array<float, kDryFrames>, kMaxChannels> dry_{};  // bypass path
    uint32_t dryPos_ = 0;
    dravenaMeterData meter_{};
    char presetPath_[kMaxPath] = {};
    size_t presetPathLength_ = 0;
    bool notifyPath_ = false;

    // The block worker (hosts with a worker and periods shorter than a block).
    bool ahead_ = false;
    live::BlockWorker worker_;
    live::WorkerGate* gate_ = nullptr;  // a test's hand on the worker (host feature)
    LV2_Log_Log* log_ = nullptr;
    LV2_URID logWarning_ = 0;
    bool playDry_ = false;  // the output block being played is the input, in time

    // Shared between threads.
    std::atomic<int> latency_{0};
    std::atomic<bool> resync_{false};
    std::mutex recordsMutex_;  // worker and state calls; never taken by run()
    Answer answer_{};          // worker thread only
};

// ---- LV2 entry points ----

const Variant* VariantOf(const LV2_Descriptor* descriptor) {
    return descriptor != nullptr ? FindVariant(descriptor->URI) : nullptr;
}

LV2_Handle InstantiateFn(const LV2_Descriptor* descriptor, double rate, const char* /*bundle*/,
                         const LV2_Feature* const* features) {
    const Variant* variant = VariantOf(descriptor);
    if (variant == nullptr) return nullptr;
    std::unique_ptr<Instance> instance(new (std::nothrow) Instance(*variant, rate));
    if (!instance || !instance->Init(features)) return nullptr;
    return instance.release();
}

void ConnectPortFn(LV2_Handle handle, uint32_t port, void* data) {
    static_cast<Instance*>(handle)->Connect(port, data);
}

void ActivateFn(LV2_Handle handle) {
    static_cast<Instance*>(handle)->Activate();
}

void RunFn(LV2_Handle handle, uint32_t frames) {
    static_cast<Instance*>(handle)->Run(frames);
}

void CleanupFn(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

LV2_Worker_Status WorkFn(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                         LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void* data) {
    return static_cast<Instance*>(handle)->Work(respond, respondHandle, size, data);
}

LV2_Worker_Status WorkResponseFn(LV2_Handle handle, uint32_t size, const void* data) {
    return static_cast<Instance*>(handle)->WorkResponse(size, data);
}

LV2_State_Status SaveFn(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                        uint32_t /*flags*/, const LV2_Feature* const* /*features*/) {
    return static_cast<Instance*>(handle)->Save(store, state);
}

LV2_State_Status RestoreFn(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                           LV2_State_Handle state, uint32_t /*flags*/,
                           const LV2_Feature* const* /*features*/) {
    return static_cast<Instance*>(handle)->Restore(retrieve, state);
}

const void* ExtensionDataFn(const char* uri) {
    static const LV2_Worker_Interface worker = {WorkFn, WorkResponseFn, nullptr};
    static const LV2_State_Interface state = {SaveFn, RestoreFn};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

struct Descriptors {
    std::array<std::string, kVariantCount> uris;
    std::array<LV2_Descriptor, kVariantCount> table{};
    Descriptors() {
        for (int i = 0; i < kVariantCount; ++i) {
            const auto idx = static_cast<size_t>(i);
            uris[idx] = PluginUri(kVariants[i]);
            table[idx] =
                LV2_Descriptor{uris[idx].c_str(), InstantiateFn, ConnectPortFn,  ActivateFn, RunFn,
                               nullptr,           CleanupFn,     ExtensionDataFn};
        }
    }
};

}  // namespace

const LV2_Descriptor* Descriptor(uint32_t index) {
    static const Descriptors descriptors;
    return index < static_cast<uint32_t>(kVariantCount) ? &descriptors.table[index] : nullptr;
}

}  // namespace tessel::lv2
