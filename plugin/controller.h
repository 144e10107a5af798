// The processing controller: the one object through which everything reaches the
// processing core. It owns the engine (live preset and global record inside), the
// backup preset and the block adapter; it converts host blocks, runs the test
// signal, fills the meter snapshot, loads and saves state and presets, and hands
// changed records to the control window and the remote peers.
//
// CoreController is generic over the processing core (presets, state, window link,
// test signal); DravenaController binds it to the Dravena engine, core type 4.
//
// Platform-neutral: no Win32 call here. Host blocks, the meter snapshot and the
// test signal run on the audio thread; record changes come from the window
// thread, the packet worker and the shell's mailbox. Those writers take the
// records mutex among themselves; the audio thread takes no lock: a changed
// record reaches it as a settings set that the engine publishes and the audio
// thread takes at its next block start (see engine.h), meters come back
// through the engine's versioned ring, and the test signal is armed through an
// atomic request. The plug-in shell keeps the audio thread out during shut-down.
//
// Remote peers: the controller is also the packet endpoint (CPacketHost). Opened
// with a non-zero port it starts the packet worker and, in the native build, a TCP
// listener; OnPacket then answers the remote requests on the worker thread (the
// preset list, which reads the preset directory, on the slow-request thread). The
// plug-in opens with port 0 and nothing of this runs. Input from a peer is never
// trusted: a packet shorter than its type needs, or a name not terminated inside
// the packet, is dropped, and preset names go through the preset store's name
// check.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "params/records.h"
#include "persistence/preset_store.h"
#include "plugin/block_adapter.h"
#include "plugin/engine_processor.h"
#include "transport/packet_list.h"
#include "transport/packets.h"
#include "ui/window_link.h"

namespace tessel {

inline constexpr double kControllerVersion = 1.724;
inline constexpr int kStatusBlockSize = 100;  // the shell's status block, 25 words
inline constexpr int kTextSize = 256;         // names and paths (copies limited to 255)
inline constexpr int kControllerMaxBlock = 2048;
inline constexpr int kTestPhaseCount = 5;
inline constexpr int kDefaultMeterDelay = 2;
// Meter delay argument meaning "the global record's meter delay word", and the
// reader number the shell and the window use.
inline constexpr int32_t kMeterDelayGlobal = -1;
inline constexpr int kShellMeterReader = 99;

// Codes under which records are delivered to the control window.
enum DeliveryCode : int {
    kDeliverMeter = 0,
    kDeliverPresetList = 2,
    kDeliverPreset = 4,
    kDeliverBackupPreset = 6,
    kDeliverGlobal = 8,
};

// Send modes of the record sends, the transport's modes: to the peer (to every
// remote peer when the peer is none), to all, to all but the peer.
inline constexpr int kSendToPeer = SEND_REPLY;
inline constexpr int kSendToAll = SEND_ALL;
inline constexpr int kSendToAllButPeer = SEND_OTHERS;

// The peer of a record send: 0 no particular peer, 1 the control window itself (so
// that an edit that came from the window is not echoed back to it), any other
// value a remote session's address. Peers are compared, never dereferenced.
using PeerId = uintptr_t;
inline constexpr PeerId kPeerNone = 0;
inline constexpr PeerId kPeerWindow = 1;
inline PeerId PeerOf(CClientTCPSession* session) {
    return reinterpret_cast<PeerId>(session);
}

// A preset set by a remote peer is re-sent to the other peers with the first meter
// reply after this many milliseconds.
inline constexpr uint32_t kRemoteResendDelayMs = 250;

// Size of the window that ShowControlWindow opens, and where it opens: centred on
// the mouse pointer horizontally, just below it.
inline constexpr int kControlWindowWidth = 426;
inline constexpr int kControlWindowHeight = 352;
inline constexpr int kControlWindowMouseLeft = 213;
inline constexpr int kControlWindowMouseUp = 10;

// Arguments of OpenWithParams. One static instance, handed out by GetOpenParams.
struct OpenParams {
    const char* name;
    const char* settingsPath;
    const char* presetDir;  // null or empty: find it
    int32_t portBase;       // 0: no listener
    void* instance;         // module handle used for window creation
};

class CoreController : public AudioProcessor, public CPacketHost {
public:
    explicit CoreController(int coreType);
    ~CoreController() override;
    CoreController(const CoreController&) = delete;
    CoreController& operator=(const CoreController&) = delete;

    // ---- Controller interface (generic part) ----

    // Stops the packet endpoint, closes the control window, then destroys the engine.
    virtual void Close();
    virtual double GetVersion() const { return kControllerVersion; }
    // Opens the control window at the mouse pointer, or moves an open one there and
    // brings it to the front; a window the user closed is replaced by a new one.
    // Without a window factory this does nothing.
    virtual void ShowControlWindow(int flags);
    // Open steps: names and paths (a null or empty settings path: no settings file), preset
    // directory and its link file, engine, stored state, adapter. Returns 1, or 0 if the engine or
    // the adapter's work buffers could not be created (the controller then stays closed).
    virtual int Open(const char* name, const char* settingsPath, const char* presetDir,
                     int portBase);
    // In place on an interleaved 16-bit host block. All four pointers null: Flush.
    // Returns frames in every case.
    virtual int ProcessHostBlock(void* samples, void* a2, void* a3, void* a4, int frames,
                                 int channels, int rate);
    // The port the listener is bound to, 0 without one.
    virtual int GetTcpPort() const { return CPacketHost::GetTcpPort(); }
    // The text is not used.
    virtual void SetHostName(const char* text);
    // Fills the 100-byte status block from the meters (see the .cpp for the byte map).
    virtual void GetMeterSnapshot(uint8_t* block, int32_t delay, int reader) = 0;
    // Copies the live preset's name into out (64 bytes). Returns 0.
    virtual int GetPresetName(char* out);
    void SaveAndClose();
    // Size-tested record access (wrong sizes are ignored).
    virtual void SetPreset(const void* record, int size);
    virtual void GetPreset(void* out, int size);
    int IsOpen() const { return opened_; }
    virtual void SetGlobalDataSized(const void* record, int size);
    virtual void GetGlobalDataSized(void* out, int size);
    int GetCoreTypeViaSlot() { return GetCoreType(); }
    // Arms the five test-signal phases at the current sample rate; the audio
    // thread starts them with its next block.
    void StartTestSignal();
    virtual void GetDefaultPresetSized(void* out, int size);
    // Resets the static open-parameters record and returns it.
    static OpenParams* GetOpenParams();
    int OpenWithParams(const OpenParams& params);
    // "<core>_preset" in a static buffer.
    const char* GetPresetSectionName();

    // ---- Core-specific operations ----
    virtual bool CreateEngine() = 0;
    virtual void DestroyEngine() = 0;
    // 1 on success, 0 if the file holds no preset section of this core.
    virtual int LoadPresetFile(const char* path) = 0;
    virtual void LoadPresetByName(const char* name) = 0;
    virtual void ApplyPreset() = 0;
    virtual int GetCoreType() = 0;
    virtual void SetProcessingActive(int flag) = 0;
    virtual void ReadPreset(void* out) = 0;
    virtual void SetGlobalData(const void* record) = 0;
    virtual void GetGlobalData(void* out) = 0;
    virtual uint8_t GetBypass() = 0;
    virtual void SetBypass(uint8_t value) = 0;
    virtual void GetDefaultPreset(void* out) = 0;
    virtual void SetTestMeters(uint8_t value) = 0;
    // Writes the descriptor words (offsets 12..22) and the format name of an
    // identification record. Returns 5.
    virtual int GetCoreInfo(unsigned char* record) = 0;
    // The record of a kind (0 meter, 1/2 live preset, 3 backup, 4 global) and its
    // size, or null for another kind or without engine.
    virtual void* GetRecord(int kind, int* size) = 0;
    // 0 live preset name, 1 backup name, 2 the preset sub-directory, 3 the registry key.
    virtual const char* GetString(int kind) = 0;
    virtual void GetMeterData(void* out, int32_t delay, int reader) = 0;
    virtual uint32_t GetMeterSequence() = 0;
    // 0 after copying the live preset into the backup (the record is the first
    // modified version " (M)" of the live preset), else 1.
    int CheckPresetForBackup(const void* record);
    virtual void WritePreset(const void* record) = 0;
    virtual void WriteGlobalData(const void* record) = 0;
    virtual void SwapPresets() = 0;
    virtual void GetBlockConfig(BlockConfig* out) = 0;
    virtual void Flush() = 0;
    virtual const char* GetDisplayName() = 0;
    virtual void SetMeterDelay(uint16_t value) = 0;
    virtual void SetEmbedded(int flag) = 0;

    // ---- Non-virtual operations ----

    // The three state sections of the settings file: global record, live preset,
    // backup preset. Returns 0 if they were written, -1 if the write failed or there
    // is no settings file.
    int SaveState();
    // Header fields, then the remote peers (when a listener runs) with the same peer
    // and mode, and the window (mode 1, or mode 2 with a peer other than the
    // window).
    void SendPreset(PeerId peer, int mode);
    void SendBackupPreset(PeerId peer, int mode);
    void SendGlobalData(PeerId peer, int mode);
    // The preset list for filter as one PresetList packet to a remote peer; to the
    // window (delivery code 2, the joined text) when the peer is the window.
    void SendPresetList(PeerId peer, int filter);
    void BuildIdentify(unsigned char (&out)[kIdentifyPacketSize]);

    // ---- Preset store (files and directory handled by PresetStore) ----
    void SaveLivePreset();
    void DeletePreset(const char* name);
    // REFERENCE SETTINGS, then every preset file of this core. False (no list) for
    // a non-zero filter.
    bool BuildPresetList(std::vector<std::string>& list, int filter);
    const PresetStore& presetStore() const { return store_; }

    // ---- Records ----
    // Serialises the threads that read or write the records (window, packet
    // worker, mailbox). Code that writes through a GetRecord pointer holds it
    // from the write until the record has been applied. Never the audio thread.
    std::unique_lock<std::recursive_mutex> LockRecords() {
        return std::unique_lock<std::recursive_mutex>(recordsMutex_);
    }

    // ---- Window link ----
    // Installs (or with null removes) the control window; it receives deliveries.
    void SetControlWindow(std::unique_ptr<ControlWindow> window);
    ControlWindow* controlWindow() const { return ui_.get(); }
    // The factory ShowControlWindow makes windows with (not owned; null: none).
    void SetWindowFactory(ControlWindowFactory* factory) { windowFactory_ = factory; }
    // A request from the control window (codes 1 to 21; a: the record, name or list
    // number, b: the record's size). Ignored while no window exists.
    void OnWindowRequest(int code, intptr_t a, intptr_t b);
    static void WindowRequestCallback(void* controller, int code, intptr_t a, intptr_t b,
                                      intptr_t c, intptr_t d);

    // ---- Remote requests (packet endpoint) ----

    // One packet from a remote peer, on the packet worker thread. Unknown types,
    // and packets shorter than their type needs, are dropped without an answer.
    void OnPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) override;
    // Packets still queued from a session that ends are dropped with it, so that no
    // answer meant for it reaches a later session at the same address.
    void OnSessionDisconnected(CClientTCPSession* session) override;
    // The preset list request is slow (it reads the preset directory): it is
    // answered on the slow-request thread, never holding up the meters.
    bool IsSlowPacket(const uint8_t* packet, uint32_t size) override;
    void OnSlowPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) override;
    // Packets being handled right now.
    int remoteInFlight() const { return remoteInFlight_.load(); }

    // ---- Audio processor ----
    void AfterProcess(BlockAdapter&, void* const*, int32_t, int32_t*, int32_t, int32_t*) override {}

    // ---- Observers for the shell and tests ----
    const char* name() const { return name_; }
    const char* settingsPath() const { return settingsPath_; }
    const std::string& presetDir() const { return store_.PresetDir(); }
    int sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    int channelCount() const { return channelCount_.load(std::memory_order_relaxed); }
    int32_t pingResult() const { return pingResult_.load(std::memory_order_relaxed); }
    // Samples left in a test-signal phase, counting a run that is armed and
    // starts with the next block.
    int32_t pingCounter(int phase) const;
    const BlockAdapter& adapter() const { return adapter_; }
    void* instance() const { return instance_; }

protected:
    void SendRecord(int kind, int32_t type, int deliveryCode, PeerId peer, int mode);
    void HandlePacket(CClientTCPSession* session, const uint8_t* packet, uint32_t size);
    // Overwrites the mapped buffers (L, R, Ls, Rs, C; never the LFE) with the test
    // signal while a phase is running. inputs are in engine entry order.
    void RunTestSignal(int32_t* const inputs[kInputCount], int32_t length);
    void Deliver(int code, const void* data, int length);
    // A stored record to the window without sending it to the peers.
    void DeliverRecord(int kind, int32_t type, int deliveryCode);
    // Copies of the three state records (false without engine) and their write-back.
    bool ReadStateRecords(GlobalData& global, Preset& live, Preset& backup);
    void WriteStateRecords(const GlobalData& global, const Preset& live, const Preset& backup);

    // Written by the audio thread, read anywhere.
    std::atomic<int32_t> sampleRate_{44100};
    std::atomic<int32_t> channelCount_{0};
    std::atomic<int32_t> pingResult_{0};
    int32_t defaultMeterDelay_ = kDefaultMeterDelay;
    BlockAdapter adapter_;
    std::unique_ptr<ControlWindow> ui_;
    ControlWindowFactory* windowFactory_ = nullptr;
    std::recursive_mutex recordsMutex_;
    // Test signal: counters and phase belong to the audio thread (the counters
    // are atomic so that observers may read them); a start request carries the
    // rate to arm at, 0 for none.
    std::atomic<int32_t> pingCounters_[kTestPhaseCount] = {};
    std::atomic<int32_t> testSignalRequest_{0};
    double pingPhase_ = 0.0;
    uint32_t noiseState_ = 1;
    PresetStore store_;  // preset directory, preset files, state sections
    char name_[kTextSize] = {};
    char settingsPath_[kTextSize] = {};
    int32_t portBase_ = 0;
    int32_t opened_ = 0;
    // Remote peers (worker thread only, except remoteInFlight_).
    bool pendingResend_ = false;
    uint32_t pendingResendTick_ = 0;  // TickCount() after which the re-send is due
    PeerId pendingResendPeer_ = kPeerNone;
    std::atomic<int> remoteInFlight_{0};
    void* instance_ = nullptr;
};

class DravenaController final : public CoreController {
public:
    DravenaController() : CoreController(kDravenaCoreType) {}
    ~DravenaController() override;

    void Process(void* const* workBuffers, int32_t length, int32_t* channelCount,
                 int32_t sampleRate, int32_t* skipWriteBack) override;

    void GetMeterSnapshot(uint8_t* block, int32_t delay, int reader) override;
    bool CreateEngine() override;
    void DestroyEngine() override;
    int LoadPresetFile(const char* path) override;
    void LoadPresetByName(const char* name) override;
    void ApplyPreset() override;
    int GetCoreType() override { return kDravenaCoreType; }
    void SetProcessingActive(int flag) override;
    void ReadPreset(void* out) override;
    void SetGlobalData(const void* record) override;
    void GetGlobalData(void* out) override;
    uint8_t GetBypass() override;
    void SetBypass(uint8_t value) override;
    void GetDefaultPreset(void* out) override;
    void SetTestMeters(uint8_t value) override;
    int GetCoreInfo(unsigned char* record) override;
    void* GetRecord(int kind, int* size) override;
    const char* GetString(int kind) override;
    void GetMeterData(void* out, int32_t delay, int reader) override;
    uint32_t GetMeterSequence() override;
    void WritePreset(const void* record) override;
    void WriteGlobalData(const void* record) override;
    void SwapPresets() override;
    void GetBlockConfig(BlockConfig* out) override;
    void Flush() override;
    const char* GetDisplayName() override { return "Dravena"; }
    void SetMeterDelay(uint16_t value) override;
    void SetEmbedded(int flag) override { embeddedFlag_ = flag; }

    Engine* engine() const { return engine_.get(); }
    const Preset& backupPreset() const { return backupPreset_; }
    int embeddedFlag() const { return embeddedFlag_; }

private:
    EnginePtr engine_;
    Preset backupPreset_{};
    dravenaMeterData meterRecord_{};  // kind 0, filled on request
    int32_t embeddedFlag_ = 0;
};

}  // namespace tessel
