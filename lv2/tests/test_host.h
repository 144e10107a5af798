// A small LV2 host for the tests: URID map, a worker whose jobs wait until the test
// runs them (as a real-time host's worker thread would run them later), a state
// store, and one instance with every port connected to its own buffer.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "live/block_worker.h"
#include "lv2/plugin.h"
#include "lv2/ports.h"

namespace tessel::lv2::test {

// Gives out IDs in order of first request, starting at 1, so 0 is never handed out. A repeated URI
// gets its earlier ID back: mapping "a", "b", "a" yields 1, 2, 1.
class UridMap {
public:
    LV2_URID Map(const char* uri) {
        auto it = ids_.find(uri);
        if (it != ids_.end()) return it->second;
        const auto id = static_cast<LV2_URID>(ids_.size() + 1);
        ids_.emplace(uri, id);
        return id;
    }
    // The returned feature carries this object as its handle, so the UridMap must stay at the same
    // address while any plug-in holds it.
    LV2_URID_Map* feature() { return &map_; }

private:
    static LV2_URID MapFn(LV2_URID_Map_Handle handle, const char* uri) {
        return static_cast<UridMap*>(handle)->Map(uri);
    }
    // Keys are copied into std::string, so the caller's uri pointer need not outlive the call.
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_{this, &UridMap::MapFn};
};

// Saved state: key -> (type, bytes).
struct SavedState {
    // One entry per key; storing the same key again through Store replaces the type and bytes.
    std::map<LV2_URID, std::pair<uint32_t, std::vector<unsigned char>>> values;
};

// Chooses which features the constructor passes to instantiate().
struct HostOptions {
    bool map = true;
    bool worker = true;  // a deferred worker; false: no worker feature at all
    int period = 0;      // > 0: the options feature names this nominal block length
    live::WorkerGate* gate = nullptr;  // the block worker asks it before each block
};

class TestInstance {
public:
    // If instantiate() returns null, the constructor stops at once: nothing is connected or
    // activated, and ok() is false. The other members then have no instance to act on.
    TestInstance(int variantIndex, double rate, HostOptions options = {})
        : variant_(kVariants[variantIndex]), layout_(LayoutOf(variant_)) {
        descriptor_ = Descriptor(static_cast<uint32_t>(variantIndex));
        std::vector<const LV2_Feature*> features;
        if (options.map) features.push_back(&mapFeature_);
        if (options.worker) features.push_back(&scheduleFeature_);
        // The data pointer is always set, but the feature is listed only for a non-null gate.
        gateFeature_.data = options.gate;
        if (options.gate != nullptr) features.push_back(&gateFeature_);
        // The option's value points at period_, not at options, so the number lives as long as the
        // instance.
        period_ = options.period;
        if (options.period > 0) {
            // Only the first slot is filled; options_[1] stays zeroed and ends the list.
            options_[0] = LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0,
                                             urids_.Map(LV2_BUF_SIZE__nominalBlockLength),
                                             sizeof(int32_t), urids_.Map(LV2_ATOM__Int), &period_};
            features.push_back(&optionsFeature_);
        }
        // LV2 feature arrays end with a null pointer.
        features.push_back(nullptr);
        handle_ = descriptor_->instantiate(descriptor_, rate, "", features.data());
        if (handle_ == nullptr) return;
        // extension_data may return null for either interface when the plug-in does not provide
        // it.
        const auto* worker = static_cast<const LV2_Worker_Interface*>(
            descriptor_->extension_data(LV2_WORKER__interface));
        workerInterface_ = worker;
        stateInterface_ = static_cast<const LV2_State_Interface*>(
            descriptor_->extension_data(LV2_STATE__interface));
        // Each audio buffer holds kMaxFrames frames, so Run() and Process() blocks must not exceed
        // 8192 frames.
        in_.assign(static_cast<size_t>(layout_.channels), std::vector<float>(kMaxFrames));
        out_.assign(static_cast<size_t>(layout_.channels), std::vector<float>(kMaxFrames));
        for (int c = 0; c < layout_.channels; ++c) {
            Connect(layout_.audioIn + c, in_[static_cast<size_t>(c)].data());
            Connect(layout_.audioOut + c, out_[static_cast<size_t>(c)].data());
        }
        // controls_ is sized once, and the plug-in keeps pointers into it. Resizing it later would
        // leave those ports pointing at freed storage.
        controls_.resize(static_cast<size_t>(layout_.controlCount));
        const auto& ports = ControlPorts(variant_);
        for (int i = 0; i < layout_.controlCount; ++i) {
            controls_[static_cast<size_t>(i)] =
                static_cast<float>(ports[static_cast<size_t>(i)].defaultValue);
            Connect(layout_.firstControl + i, &controls_[static_cast<size_t>(i)]);
        }
        // Meters read -1000 until run() writes them.
        meters_.assign(static_cast<size_t>(layout_.meterCount), -1000.0f);
        for (int i = 0; i < layout_.meterCount; ++i) {
            Connect(layout_.firstMeter + i, &meters_[static_cast<size_t>(i)]);
        }
        Connect(layout_.latency, &latency_);
        Connect(layout_.enabled, &enabled_);
        Connect(layout_.lateBlocks, &lateBlocks_);
        // Both atom ports get 8192-byte buffers.
        controlBuffer_.assign(8192, 0);
        notifyBuffer_.assign(8192, 0);
        Connect(layout_.control, controlBuffer_.data());
        Connect(layout_.notify, notifyBuffer_.data());
        lv2_atom_forge_init(&forge_, urids_.feature());
        sequenceType_ = urids_.Map(LV2_ATOM__Sequence);
        chunkType_ = urids_.Map(LV2_ATOM__Chunk);
        // An empty control sequence means the first run() sees no events.
        ClearControl();
        ClearNotify();
        descriptor_->activate(handle_);
    }
    // cleanup() is skipped when instantiation failed.
    ~TestInstance() {
        if (handle_ != nullptr) descriptor_->cleanup(handle_);
    }
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;

    static constexpr int kMaxFrames = 8192;

    bool ok() const { return handle_ != nullptr; }
    const PortLayout& layout() const { return layout_; }
    UridMap& urids() { return urids_; }

    // Finds the port by linear search over the variant's control list. The list index is also the
    // index into controls_, as in the constructor. The value is read at the next run(). An unknown
    // symbol throws std::runtime_error.
    void SetControl(const std::string& symbol, float value) {
        const auto& ports = ControlPorts(variant_);
        for (size_t i = 0; i < ports.size(); ++i) {
            if (ports[i].symbol == symbol) {
                controls_[i] = value;
                return;
            }
        }
        throw std::runtime_error("no port " + symbol);
    }
    // Meter symbols index meters_ in the same order as they were connected.
    float Meter(const std::string& symbol) const {
        const auto meters = MeterPorts(variant_);
        for (size_t i = 0; i < meters.size(); ++i) {
            if (meters[i].symbol == symbol) return meters_[i];
        }
        throw std::runtime_error("no meter " + symbol);
    }
    float latency() const { return latency_; }
    // Connects the true-peak ceiling port (left unconnected otherwise).
    void ConnectTruePeak(float* value) { Connect(layout_.truePeak, value); }
    float lateBlocks() const { return lateBlocks_; }
    // The host's own on/off switch (lv2:enabled).
    void SetEnabled(bool on) { enabled_ = on ? 1.0f : 0.0f; }
    // Every control port takes the other instance's value, as a host sets the
    // ports it saved along with the state it restores.
    void CopyControlsFrom(const TestInstance& other) { controls_ = other.controls_; }
    // The buffer connected to audio input c (kMaxFrames frames).
    float* input(int c) { return in_[static_cast<size_t>(c)].data(); }

    // Runs the plug-in over planar input (channel-major), in host blocks of `block`
    // frames; returns the planar output.
    std::vector<std::vector<float>> Process(const std::vector<std::vector<float>>& input,
                                            int block) {
        // Every input channel must hold as many frames as channel 0, and input.size() must not
        // exceed the layout's channel count. A block of 0 would never advance done.
        const size_t frames = input[0].size();
        std::vector<std::vector<float>> output(input.size(), std::vector<float>(frames));
        for (size_t done = 0; done < frames;) {
            // With frames 1000 and block 256, the blocks are 256, 256, 256 and 232.
            const size_t n = std::min<size_t>(static_cast<size_t>(block), frames - done);
            for (size_t c = 0; c < input.size(); ++c) {
                std::memcpy(in_[c].data(), input[c].data() + done, n * sizeof(float));
            }
            Run(static_cast<uint32_t>(n));
            for (size_t c = 0; c < input.size(); ++c) {
                std::memcpy(output[c].data() + done, out_[c].data(), n * sizeof(float));
            }
            done += n;
        }
        return output;
    }

    // The host's activate() again (after a deactivate(), which does nothing here).
    void Activate() { descriptor_->activate(handle_); }

    // The notify buffer is reset first so the plug-in gets its whole capacity. The control buffer
    // is emptied after run(), so an event from SendBrnPath is seen by exactly one run(). Worker
    // answers are then delivered.
    void Run(uint32_t frames) {
        ClearNotify();
        descriptor_->run(handle_, frames);
        ClearControl();
        // A host delivers worker answers after run().
        DeliverResponses();
    }

    // Runs every queued worker job, as the host's worker thread would.
    int RunWorker() {
        // Jobs and bytes are copied and the queue cleared before any work() call. Anything
        // scheduled while these run stays queued for the next call. These copies allocate, but
        // they happen outside the counted run() in the realtime test.
        const std::vector<std::pair<size_t, size_t>> jobs = jobs_.Take();
        const std::vector<unsigned char> bytes = jobs_.bytes;
        jobs_.Clear();
        for (const auto& [offset, size] : jobs) {
            workerInterface_->work(handle_, &TestInstance::Respond, this,
                                   static_cast<uint32_t>(size), bytes.data() + offset);
        }
        // Answers reach the plug-in before the next run(). The job count returned is what the
        // realtime test sums.
        DeliverResponses();
        return static_cast<int>(jobs.size());
    }
    size_t pendingJobs() const { return jobs_.index.size(); }

    // A patch:Set of the .brn path parameter on the control port, read at the next run().
    void SendBrnPath(const std::string& path) {
        // Forges from the start of the control buffer, replacing any event not yet consumed, so
        // only one message is delivered per run().
        UridMap& u = urids_;
        lv2_atom_forge_set_buffer(&forge_, controlBuffer_.data(), controlBuffer_.size());
        LV2_Atom_Forge_Frame seq;
        // Unit 0 means event times are in frames; the one event sits at frame 0.
        lv2_atom_forge_sequence_head(&forge_, &seq, 0);
        lv2_atom_forge_frame_time(&forge_, 0);
        LV2_Atom_Forge_Frame obj;
        lv2_atom_forge_object(&forge_, &obj, 0, u.Map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge_, u.Map(LV2_PATCH__property));
        // The property URID is kUriBase followed by "brn_file".
        lv2_atom_forge_urid(&forge_, u.Map((std::string(kUriBase) + "brn_file").c_str()));
        lv2_atom_forge_key(&forge_, u.Map(LV2_PATCH__value));
        // The length excludes the terminator; the forge appends the terminating null.
        lv2_atom_forge_path(&forge_, path.c_str(), static_cast<uint32_t>(path.size()));
        // Popping the object and then the sequence writes their final sizes into the headers.
        lv2_atom_forge_pop(&forge_, &obj);
        lv2_atom_forge_pop(&forge_, &seq);
    }

    // The paths the plug-in reported on its notify port during the last run().
    std::vector<std::string> NotifiedPaths() {
        // Each event is read as an object. Events without a patch:value, or whose value is not an
        // atom:Path, are skipped.
        std::vector<std::string> paths;
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notifyBuffer_.data());
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(obj, urids_.Map(LV2_PATCH__value), &value, 0);
            if (value != nullptr && value->type == urids_.Map(LV2_ATOM__Path)) {
                paths.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
            }
        }
        return paths;
    }

    // Passes the SavedState as the store handle, with no flags and no features, and returns the
    // plug-in's status code.
    int Save(SavedState& state) {
        return stateInterface_->save(handle_, &TestInstance::Store, &state, 0, nullptr);
    }
    // Keys absent from state make Retrieve return null.
    int Restore(SavedState& state) {
        return stateInterface_->restore(handle_, &TestInstance::Retrieve, &state, 0, nullptr);
    }

private:
    void Connect(int port, void* data) {
        descriptor_->connect_port(handle_, static_cast<uint32_t>(port), data);
    }
    // An empty sequence: its size covers only the body header (unit and pad), so it holds no
    // events.
    void ClearControl() {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(controlBuffer_.data());
        seq->atom.type = sequenceType_;
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
    }
    // The notify port offers its whole buffer to the plug-in.
    void ClearNotify() {
        // The Chunk's size announces the free space: 8192 − 8 = 8184 bytes.
        auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyBuffer_.data());
        notify->atom.type = chunkType_;
        notify->atom.size = static_cast<uint32_t>(notifyBuffer_.size() - sizeof(LV2_Atom));
    }
    // Runs the answers in the audio thread's place, as a host does after run().
    void DeliverResponses() {
        // Answers go back in the order they were queued, then the queue is emptied.
        for (const auto& [offset, size] : responses_.index) {
            workerInterface_->work_response(handle_, static_cast<uint32_t>(size),
                                            responses_.bytes.data() + offset);
        }
        responses_.Clear();
    }
    // Messages copied into storage reserved up front, so that queueing one from
    // run() allocates nothing (as a host's ring buffer).
    struct Queue {
        std::vector<unsigned char> bytes;
        // Each entry gives a message's offset into bytes and its size.
        std::vector<std::pair<size_t, size_t>> index;  // offset, size
        Queue() {
            // Reserves 1 MiB of bytes and 4096 entries.
            bytes.reserve(1 << 20);
            index.reserve(4096);
        }
        bool Push(const void* data, size_t size) {
            // Refuses rather than grow, so insert never reallocates. With 1048570 of 1048576 bytes
            // used, an 8-byte message is refused and the callers report LV2_WORKER_ERR_NO_SPACE.
            if (bytes.size() + size > bytes.capacity() || index.size() == index.capacity()) {
                return false;
            }
            const auto* b = static_cast<const unsigned char*>(data);
            index.emplace_back(bytes.size(), size);
            bytes.insert(bytes.end(), b, b + size);
            return true;
        }
        // Returns a copy, which allocates; RunWorker calls it outside run().
        std::vector<std::pair<size_t, size_t>> Take() const { return index; }
        // clear() keeps the reserved capacity for later pushes.
        void Clear() {
            bytes.clear();
            index.clear();
        }
    };
    // Called by the plug-in, typically from run(). The data is copied because the pointer is only
    // valid during the call.
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                      const void* data) {
        auto* self = static_cast<TestInstance*>(handle);
        return self->jobs_.Push(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }
    // Called from within work() during RunWorker.
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size,
                                     const void* data) {
        auto* self = static_cast<TestInstance*>(handle);
        return self->responses_.Push(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }
    // Copies the value and ignores the flags; it always reports success.
    static LV2_State_Status Store(LV2_State_Handle handle, uint32_t key, const void* value,
                                  size_t size, uint32_t type, uint32_t /*flags*/) {
        auto* state = static_cast<SavedState*>(handle);
        const auto* bytes = static_cast<const unsigned char*>(value);
        state->values[key] = {type, std::vector<unsigned char>(bytes, bytes + size)};
        return LV2_STATE_SUCCESS;
    }
    // The returned pointer stays valid until this key's entry in state is replaced. Flags are
    // reported as POD and portable whatever was stored.
    static const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        auto* state = static_cast<SavedState*>(handle);
        auto it = state->values.find(key);
        if (it == state->values.end()) return nullptr;
        *size = it->second.second.size();
        *type = it->second.first;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.second.data();
    }

    const Variant& variant_;
    // Declared after variant_, so LayoutOf(variant_) sees an initialised reference.
    PortLayout layout_;
    // Declared before mapFeature_, which takes urids_.feature() at initialisation.
    UridMap urids_;
    LV2_Feature mapFeature_{LV2_URID__map, urids_.feature()};
    // The handle is this instance; Schedule recovers it by cast.
    LV2_Worker_Schedule schedule_{this, &TestInstance::Schedule};
    LV2_Feature scheduleFeature_{LV2_WORKER__schedule, &schedule_};
    LV2_Feature gateFeature_{kBlockWorkerGateUri, nullptr};
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* workerInterface_ = nullptr;
    const LV2_State_Interface* stateInterface_ = nullptr;
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<float>> out_;
    std::vector<float> controls_;
    std::vector<float> meters_;
    // Latency and late-block counts read -1 until run() writes them.
    float latency_ = -1.0f;
    float enabled_ = 1.0f;
    float lateBlocks_ = -1.0f;
    int32_t period_ = 0;
    // options_ is what the options feature points at.
    LV2_Options_Option options_[2] = {};  // the second one ends the list
    LV2_Feature optionsFeature_{LV2_OPTIONS__options, options_};
    std::vector<uint8_t> controlBuffer_;
    std::vector<uint8_t> notifyBuffer_;
    LV2_Atom_Forge forge_{};
    LV2_URID sequenceType_ = 0;
    LV2_URID chunkType_ = 0;
    // jobs_ is filled by Schedule; responses_ is filled by Respond.
    Queue jobs_;
    Queue responses_;
};

}  // namespace tessel::lv2::test
