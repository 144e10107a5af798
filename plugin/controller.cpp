/*
 * Connects the host, the control window and remote TCP peers to the processing engine.
 * CoreController opens the instance: it reads the settings file, settles the preset directory,
 * creates the engine, configures the block adapter with itself as processor, and starts the
 * transport last. Requests from packets and from the window become reads and writes of the preset,
 * backup and global records under the records mutex, and every changed record is sent on to the
 * other parties. DravenaController supplies the engine-specific parts: record storage, the
 * processor callback, meter snapshots and preset swapping. Shutdown stops the transport before
 * anything it uses is destroyed, and a test-signal request passes from any thread to the audio
 * thread through one atomic.
 */
#include "plugin/controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "params/core_types.h"
#include "params/crc32.h"
#include "params/detmath.h"
#include "params/fields.h"
#include "params/reference.h"
#include "persistence/ini.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "transport/debug.h"
#include "ui/codes.h"
#include "ui/message_box.h"

namespace tessel {
namespace {

// Handed out as string kind 3 by DravenaController::GetString.
constexpr const char* kRegistryKey = "SOFTWARE\\Brenlo\\Tessel51\\Presetdir";

// Test tone periods: the tone is sin(n / (rate × k)), about 469.5, 596.8 and
// 700.3 Hz for phases 1, 3 and 5 whatever the rate.
constexpr double kToneConstant[kTestPhaseCount] = {
    0.00033898305084745765, 0.0, 0.0002666666666666667, 0.0, 0.00022727272727272727};

// Copies at most 255 characters into a 256-byte buffer; null copies as empty.
void CopyText(char (&out)[kTextSize], const char* text) {
    // The "%s" format means a '%' in the text is copied as it is, and snprintf always ends the
    // buffer with a NUL, cutting longer text at 255 characters.
    std::snprintf(out, sizeof out, "%s", text != nullptr ? text : "");
}

// Byte copies from the meter record into the status block that do not depend on the
// channel count: {status byte, meter byte, count}.
struct ByteRun {
    // Offset of the first destination byte in the status block; meter is the offset in the meter
    // record and count the number of bytes copied.
    int status;
    int meter;
    int count;
};
// Used for every channel count. The first two runs copy the same meter byte into two status bytes.
constexpr ByteRun kCommonRuns[] = {{12, 39, 1},   {13, 39, 1},  {14, 41, 5},
                                   {60, 102, 10}, {81, 112, 1}, {82, 113, 1}};
// Stereo picks the left and right slots (meter slot order Ls, L, C, R, Rs, LFE);
// every other count shows the centre slot twice.
constexpr ByteRun kStereoRuns[] = {{8, 21, 1},  {9, 23, 1},  {10, 9, 1},
                                   {11, 11, 1}, {21, 27, 1}, {22, 29, 1}};
// Status bytes 23..27 come straight from meter bytes 87..91 here, while the stereo path fills them
// with a per-byte minimum instead.
constexpr ByteRun kOtherRuns[] = {{8, 22, 1},  {9, 22, 1},  {10, 10, 1}, {11, 10, 1},
                                  {21, 28, 1}, {22, 28, 1}, {23, 87, 5}};

// Samples of the five test-signal phases at a rate.
void TestPhaseLengths(int32_t rate, int32_t (&out)[kTestPhaseCount]) {
    // Tone phases (0, 2, 4) last a quarter second and noise phases (1, 3) three quarters. At 44100
    // Hz that gives 11025, 33075, 11025, 33075 and 11025 samples.
    out[0] = rate / 4;
    out[1] = detmath::TruncToInt(rate * 0.75);
    out[2] = rate / 4;
    out[3] = detmath::TruncToInt(rate * 0.75);
    out[4] = rate / 4;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CoreController

// No listener factory: a program that serves peers over TCP installs one
// (SetListenerFactory), so that the plug-ins carry no network library.
CoreController::CoreController(int coreType) : store_(coreType) {}

// The worker must be gone before any member it uses is.
CoreController::~CoreController() {
    // The transport worker calls back into this object, so it is stopped before any member is
    // destroyed.
    StopTransport();
}

void CoreController::Close() {
    // The order matters: stopping the transport first means no packet handler can reach the window
    // or the engine while they are being torn down.
    StopTransport();
    ui_.reset();
    DestroyEngine();
    // The instance counts as closed even though the controller object lives on, and a later Open
    // can run again.
    opened_ = 0;
}

// The flags argument is ignored. The window is placed up and to the left of the mouse cursor.
void CoreController::ShowControlWindow(int /*flags*/) {
    if (windowFactory_ == nullptr) return;
    int x = 0;
    int y = 0;
    // With no cursor position the origin is used, and the mouse offsets below are still subtracted
    // from it.
    if (!windowFactory_->CursorPosition(x, y)) x = y = 0;
    x -= kControlWindowMouseLeft;
    y -= kControlWindowMouseUp;
    // The user closed the window: the object is stale and is replaced.
    if (ui_ && !ui_->IsWindowAlive()) ui_.reset();
    // A window that is still alive is only brought forward at the new position; it is not created
    // a second time.
    if (ui_) {
        ui_->MoveToFront(x, y);
        return;
    }
    // The window object is in place before it is opened, so that the requests it
    // sends while it builds its panels are answered.
    ui_ = windowFactory_->Create();
    if (!ui_) return;
    std::string title = GetDisplayName();
    // With a context name the title becomes the display name, then " - ", then the name. Without
    // one it is the display name alone.
    if (name_[0] != '\0') title += std::string(" - ") + name_;
    ui_->Open(instance_, title.c_str(), x, y, kControlWindowWidth, kControlWindowHeight);
    // The callback context is this controller, which WindowRequestCallback casts back to dispatch
    // the request.
    ui_->SetRequestCallback(&CoreController::WindowRequestCallback, this);
    unsigned char identify[kIdentifyPacketSize];
    // The identify packet gives the window the core type, version, port and paths.
    BuildIdentify(identify);
    ui_->SetCoreInfo(GetCoreType(), identify);
}

int CoreController::Open(const char* name, const char* settingsPath, const char* presetDir,
                         int portBase) {
    // Both texts are cut at 255 characters, and a null pointer becomes an empty string.
    CopyText(name_, name);
    CopyText(settingsPath_, settingsPath);
    // An empty path means no settings file (the native tool without --settings).
    if (settingsPath_[0] != '\0' && !platform::HasDirectoryPart(settingsPath_)) {
        // A bare file name is prefixed with the host directory string and copied back into the
        // same 256-byte buffer, so the result is truncated there too.
        const std::string full = platform::HostDirectory() + settingsPath_;
        CopyText(settingsPath_, full.c_str());
    }
    // An explicit preset directory wins; otherwise the store searches for one.
    if (presetDir != nullptr && presetDir[0] != '\0') {
        char dir[kTextSize];
        CopyText(dir, presetDir);
        store_.SetPresetDir(dir);
    } else {
        store_.FindPresetDir();
    }
    // The link file is applied only after the preset directory has been settled.
    store_.ApplyLinkFile();
    portBase_ = portBase;

    // Records only exist once the engine does. On failure nothing else is started and opened_
    // stays 0.
    if (!CreateEngine()) return 0;
    {
        // The lock is held across reading, loading, writing back and applying, so no other thread
        // sees a half-loaded state.
        const auto lock = LockRecords();
        // A settings file that is missing, unreadable or lacks keys leaves the values
        // as they are: the reference preset and the global defaults.
        GlobalData global;
        Preset live;
        Preset backup;
        // ReadStateRecords copies the current records (the reference preset set up by
        // CreateEngine) as starting values. LoadState then changes them from the file, and the
        // result is written back into the live records.
        if (settingsPath_[0] != '\0' && ReadStateRecords(global, live, backup)) {
            store_.LoadState(settingsPath_, global, live, backup);
            WriteStateRecords(global, live, backup);
        }
        // The preset is pushed into the engine whether or not a settings file was read.
        ApplyPreset();
        // A window opened before Open is refreshed with the loaded preset and backup.
        if (ui_) {
            int size = 0;
            if (void* record = GetRecord(kKindPreset, &size)) Deliver(kDeliverPreset, record, size);
            if (void* record = GetRecord(kKindBackupPreset, &size)) {
                Deliver(kDeliverBackupPreset, record, size);
            }
        }
    }
    // Zero-initialised and then filled by GetBlockConfig. This controller is the AudioProcessor
    // the adapter calls for every sub-block.
    BlockConfig config{};
    GetBlockConfig(&config);
    // If the adapter cannot allocate its work buffers, the engine is destroyed as well, so a
    // failed Open keeps no engine.
    if (!adapter_.Configure(config, this)) {
        DestroyEngine();
        return 0;
    }
    // Port 0 (the plug-in) starts nothing.
    StartTransport(portBase_);
    // Set only after every step has succeeded.
    opened_ = 1;
    return 1;
}

// Four null pointers form a flush request. In every case the full frame count is reported back to
// the host.
int CoreController::ProcessHostBlock(void* samples, void* a2, void* a3, void* a4, int frames,
                                     int channels, int rate) {
    if (samples == nullptr && a2 == nullptr && a3 == nullptr && a4 == nullptr) {
        Flush();
        return frames;
    }
    // Nothing to do for an empty block, and no rate or channel count to run the
    // engine with: the host gets its samples back untouched.
    if (samples == nullptr || frames <= 0 || channels < 1 || rate < 1) return frames;
    // The host block is interleaved 16-bit. The adapter's result is ignored, so a refused split
    // leaves the samples untouched and frames is still returned.
    adapter_.ProcessInterleaved(samples, channels, kSampleInt16, frames, rate);
    return frames;
}

void CoreController::SetHostName(const char* /*text*/) {
    ShowControlWindow(0);
}

// Copies the whole name field, so out must hold kPresetNameSize bytes. Its last byte is forced to
// NUL, so an unterminated name is cut at 63 characters.
int CoreController::GetPresetName(char* out) {
    if (out == nullptr) return 0;
    Preset preset{};
    ReadPreset(&preset);  // under the records mutex
    std::memcpy(out, preset.presetname, sizeof preset.presetname);
    out[kPresetNameSize - 1] = '\0';
    return 0;
}

void CoreController::SaveAndClose() {
    // Saving comes first because SaveState reads the records from the engine, which Close
    // destroys.
    SaveState();
    Close();
}

void CoreController::SetPreset(const void* record, int size) {
    // The size must match a preset exactly. A wrong size or a null record leaves everything
    // unchanged.
    if (record == nullptr || size != kPresetSize) return;
    const auto lock = LockRecords();
    WritePreset(record);
    // Peer 0 with send-to-all sends both the preset and the backup to every remote peer and to the
    // window.
    SendPreset(0, kSendToAll);
    SendBackupPreset(0, kSendToAll);
}

void CoreController::GetPreset(void* out, int size) {
    // Size-checked wrapper: with a wrong size or a null pointer, out is left untouched.
    if (out != nullptr && size == kPresetSize) ReadPreset(out);
}

void CoreController::SetGlobalDataSized(const void* record, int size) {
    // Only an exact global-data size is accepted.
    if (record != nullptr && size == kGlobalDataSize) SetGlobalData(record);
}

void CoreController::GetGlobalDataSized(void* out, int size) {
    // Size-checked wrapper: out is left untouched on a mismatch.
    if (out != nullptr && size == kGlobalDataSize) GetGlobalData(out);
}

void CoreController::StartTestSignal() {
    // At least 1 Hz, so that the request is never the "none" value 0.
    testSignalRequest_.store(std::max<int32_t>(sampleRate_.load(std::memory_order_relaxed), 1),
                             std::memory_order_release);
}

// A phase outside 0..4 gives 0.
int32_t CoreController::pingCounter(int phase) const {
    if (phase < 0 || phase >= kTestPhaseCount) return 0;
    // While a request is still pending, the full length of the phase is reported, as if the signal
    // had already restarted. Example: at 44100 Hz, phase 1 reads 33075.
    if (const int32_t rate = testSignalRequest_.load(std::memory_order_acquire); rate != 0) {
        int32_t lengths[kTestPhaseCount];
        TestPhaseLengths(rate, lengths);
        return lengths[phase];
    }
    // Otherwise this is what the last RunTestSignal left for the phase.
    return pingCounters_[phase].load(std::memory_order_relaxed);
}

void CoreController::GetDefaultPresetSized(void* out, int size) {
    if (out != nullptr && size == kPresetSize) GetDefaultPreset(out);
}

OpenParams* CoreController::GetOpenParams() {
    // One static object is reset on every call, so all callers share the pointer and each call
    // discards changes made through an earlier one.
    static OpenParams params;
    params = OpenParams{"Unknown Context", nullptr, nullptr, 0, nullptr};
    return &params;
}

int CoreController::OpenWithParams(const OpenParams& params) {
    // Stored before Open, so ShowControlWindow can hand it to the window.
    instance_ = params.instance;
    return Open(params.name, params.settingsPath, params.presetDir, params.portBase);
}

const char* CoreController::GetPresetSectionName() {
    static char section[kTextSize];
    // The core type name followed by "_preset". The static buffer is shared and rewritten on every
    // call.
    std::snprintf(section, sizeof section, "%s_preset", CoreTypeName(GetCoreType()));
    return section;
}

bool CoreController::ReadStateRecords(GlobalData& global, Preset& live, Preset& backup) {
    const auto lock = LockRecords();
    const void* g = GetRecord(kKindGlobal, nullptr);
    // In DravenaController this kind maps to the same engine preset as kKindPreset.
    const void* l = GetRecord(kKindPresetAlias, nullptr);
    const void* b = GetRecord(kKindBackupPreset, nullptr);
    // All three records must exist. On false the outputs are left as the caller set them.
    if (g == nullptr || l == nullptr || b == nullptr) return false;
    std::memcpy(&global, g, sizeof global);
    std::memcpy(&live, l, sizeof live);
    std::memcpy(&backup, b, sizeof backup);
    return true;
}

void CoreController::WriteStateRecords(const GlobalData& global, const Preset& live,
                                       const Preset& backup) {
    const auto lock = LockRecords();
    // Each record is written back only if it exists.
    if (void* g = GetRecord(kKindGlobal, nullptr)) std::memcpy(g, &global, sizeof global);
    if (void* l = GetRecord(kKindPresetAlias, nullptr)) std::memcpy(l, &live, sizeof live);
    if (void* b = GetRecord(kKindBackupPreset, nullptr)) std::memcpy(b, &backup, sizeof backup);
}

int CoreController::CheckPresetForBackup(const void* record) {
    const auto lock = LockRecords();
    void* backupRecord = GetRecord(kKindBackupPreset, nullptr);
    // 1 means the backup was not touched; it is returned when either record is missing.
    if (record == nullptr || backupRecord == nullptr) return 1;
    Preset incoming;
    // Copies a whole Preset from record, so the caller must pass at least that many bytes.
    std::memcpy(&incoming, record, sizeof incoming);
    Preset live{};
    ReadPreset(&live);
    Preset backup;
    std::memcpy(&backup, backupRecord, sizeof backup);
    // The store compares the incoming preset with the live one and may change the local backup
    // copy. Only when it returns 0 is that copy stored, and callers read 0 as "backup updated".
    const int result = PresetStore::CheckPresetForBackup(incoming, live, backup);
    if (result == 0) std::memcpy(backupRecord, &backup, sizeof backup);
    return result;
}

// Writes the three state sections in one replace of the settings file.
int CoreController::SaveState() {
    GlobalData global;
    Preset live;
    Preset backup;
    // Returns -1 when there is no settings path or a record is missing; otherwise it returns the
    // store's result.
    if (settingsPath_[0] == '\0' || !ReadStateRecords(global, live, backup)) return -1;
    return store_.SaveState(settingsPath_, global, live, backup);
}

void CoreController::Deliver(int code, const void* data, int length) {
    // Without a window this does nothing.
    if (ui_) ui_->Deliver(code, data, length);
}

namespace {
bool ReachesWindow(PeerId peer, int mode) {
    // kSendToPeer never reaches the window here. All-but-peer reaches it unless the excluded peer
    // is the window itself.
    return mode == kSendToAll || (mode == kSendToAllButPeer && peer != kPeerWindow);
}

// The session a peer stands for; none for "no particular peer" and for the window,
// so that mode 2 from the window reaches every remote peer.
CClientTCPSession* SessionOf(PeerId peer) {
    // Ids above kPeerWindow are session pointers, cast back. kPeerNone and kPeerWindow give null,
    // so no remote session is excluded.
    return peer > kPeerWindow ? reinterpret_cast<CClientTCPSession*>(peer) : nullptr;
}
}  // namespace

// One record to the remote peers and the window. The header is written into the
// stored record, which is then sent as it lies.
void CoreController::SendRecord(int kind, int32_t type, int deliveryCode, PeerId peer, int mode) {
    // The lock covers the header write and both sends, so the record cannot change between the
    // peers and the window.
    const auto lock = LockRecords();
    int size = 0;
    void* record = GetRecord(kind, &size);
    if (record == nullptr) return;
    // The header is stamped over the start of the stored record itself, not over a copy.
    WritePacketHeader(record, size, type);
    // With no listener installed, only the window can receive the record.
    if (HasListener()) SendPacket(SessionOf(peer), record, static_cast<uint32_t>(size), mode);
    if (ReachesWindow(peer, mode)) Deliver(deliveryCode, record, size);
}

void CoreController::SendPreset(PeerId peer, int mode) {
    SendRecord(kKindPreset, PACKET_TYPE_PresetData, kDeliverPreset, peer, mode);
}

void CoreController::SendBackupPreset(PeerId peer, int mode) {
    SendRecord(kKindBackupPreset, PACKET_TYPE_BackupPresetData, kDeliverBackupPreset, peer, mode);
}

void CoreController::SendGlobalData(PeerId peer, int mode) {
    SendRecord(kKindGlobal, PACKET_TYPE_GlobalData, kDeliverGlobal, peer, mode);
}

void CoreController::SendPresetList(PeerId peer, int filter) {
    std::vector<std::string> list;
    // The filter picks the list. For the window it also rides in the length argument of Deliver.
    if (!BuildPresetList(list, filter)) return;
    const std::string joined = JoinPresetList(list);
    if (peer == kPeerWindow) {
        // The window learns which list this is from the length argument; the text
        // ends with its terminator.
        Deliver(kDeliverPresetList, joined.c_str(), filter);
        return;
    }
    // Remote peers need a listener; without one the list is built and then dropped.
    if (!HasListener()) return;
    // A list too long for one packet is cut at the last whole name that fits: the
    // packet has no way to say so, and peers read it as it always was.
    std::vector<unsigned char> buffer(kPresetListBufferSize);
    // A length of zero or less means no packet could be built, and nothing is sent.
    const int length = BuildPresetListPacket(buffer.data(), buffer.size(), filter, joined);
    if (length <= 0) return;
    // Names are counted by their newline separators between the text offset and the final byte.
    // Example: 37 newlines for a 40-name list logs "37 of 40".
    const size_t sent = static_cast<size_t>(std::count(buffer.begin() + kPresetListTextOffset,
                                                       buffer.begin() + (length - 1),
                                                       static_cast<unsigned char>('\n')));
    if (sent < list.size()) {
        DebugPrint(
            "[CoreController::SendPresetList] list cut: %u of %u names sent (a preset "
            "list packet holds at most %d bytes of names)\n",
            static_cast<unsigned>(sent), static_cast<unsigned>(list.size()),
            kMaxPacketLength - kPresetListOverhead);
    }
    // The list goes only to the peer that asked for it.
    SendPacket(SessionOf(peer), buffer.data(), static_cast<uint32_t>(length), kSendToPeer);
}

// ---- Remote requests

void CoreController::OnPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) {
    // The counter is raised before waiting for the lock, so a handler still queued on the mutex
    // already counts as in flight.
    remoteInFlight_.fetch_add(1);
    {
        const auto lock = LockRecords();
        // The whole packet is handled under the records mutex; the nested locks taken by the
        // helpers are taken on this same thread.
        HandlePacket(peer, packet, size);
    }
    remoteInFlight_.fetch_sub(1);
}

void CoreController::OnSessionDisconnected(CClientTCPSession* session) {
    // Only packets from this session that are still queued are affected.
    DropPacketsFrom(session);
}

bool CoreController::IsSlowPacket(const uint8_t* packet, uint32_t size) {
    // Only the preset-list request goes to the slow-request path.
    return ReadPacketType(packet, size) == PACKET_TYPE_PresetList_Request;
}

// The preset list reads every file of the preset directory; it needs no record, so
// it is built without the records mutex, on the slow-request thread.
void CoreController::OnSlowPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) {
    remoteInFlight_.fetch_add(1);
    if (packet != nullptr && ReadPacketType(packet, size) == PACKET_TYPE_PresetList_Request &&
        size >= static_cast<uint32_t>(kPresetListRequestSelectorOffset) + 4) {
        int32_t selector;
        // The selector is copied with memcpy, so an unaligned position is fine; it is read in host
        // byte order.
        std::memcpy(&selector, packet + kPresetListRequestSelectorOffset, sizeof selector);
        SendPresetList(PeerOf(peer), selector);
    }
    remoteInFlight_.fetch_sub(1);
}

namespace {

// The 32-bit word at offset of a packet (the caller has checked the size).
int32_t ReadWord(const uint8_t* packet, int offset) {
    int32_t value;
    // memcpy allows any alignment; the word is read in host byte order.
    std::memcpy(&value, packet + offset, sizeof value);
    return value;
}

// The preset name of a 110/111/122 packet: the text from offset 8, which must end
// with its NUL inside the packet. At most 63 characters are used (the name field
// keeps its terminator). False for an unterminated or refused name.
bool ReadPacketName(const uint8_t* packet, uint32_t size, char (&name)[kPresetNameSize]) {
    // At least one byte must follow the offset, or there is no room for a terminator.
    if (size <= static_cast<uint32_t>(kPacketNameOffset)) return false;
    const auto* text = reinterpret_cast<const char*>(packet + kPacketNameOffset);
    const size_t available = size - static_cast<uint32_t>(kPacketNameOffset);
    const void* nul = std::memchr(text, '\0', available);
    if (nul == nullptr) return false;
    // Example: a 100-character name terminated inside the packet keeps its first 63 characters.
    const size_t length =
        std::min<size_t>(static_cast<const char*>(nul) - text, kPresetNameSize - 1);
    std::memcpy(name, text, length);
    name[length] = '\0';
    // Even a name that was cut is then checked by IsValidPresetName.
    return IsValidPresetName(name);
}

}  // namespace

void CoreController::HandlePacket(CClientTCPSession* session, const uint8_t* packet,
                                  uint32_t size) {
    // Anything shorter than a packet header is ignored.
    if (packet == nullptr || size < static_cast<uint32_t>(kPacketHeaderSize)) return;
    const PeerId peer = PeerOf(session);
    // Shared by the three cases that read a preset name.
    char name[kPresetNameSize];
    switch (ReadPacketType(packet, size)) {
        case PACKET_TYPE_IdentifyCore_Request: {
            unsigned char identify[kIdentifyPacketSize];
            BuildIdentify(identify);
            // The reply goes only to the peer that asked.
            SendPacket(session, identify, kIdentifyPacketSize, kSendToPeer);
            break;
        }
        case PACKET_TYPE_GlobalData_Request: SendGlobalData(peer, kSendToPeer); break;
        case PACKET_TYPE_GlobalData_Set:
            // Any size from a whole record up; the first 60 bytes are the record.
            if (size < static_cast<uint32_t>(kGlobalDataSize)) break;
            WriteGlobalData(packet);
            // The sender is excluded, but the window still receives the record.
            SendGlobalData(peer, kSendToAllButPeer);  // mode 2 reaches the window too
            break;
        case PACKET_TYPE_Context_Request: {
            unsigned char context[kContextPacketSize];
            // Carries this instance's context name.
            BuildContextPacket(context, name_);
            SendPacket(session, context, kContextPacketSize, kSendToPeer);
            break;
        }
        case PACKET_TYPE_PresetData_Request: SendPreset(peer, kSendToPeer); break;
        case PACKET_TYPE_PresetData_Set: {
            // Only an exact preset size is accepted. The CRC is then checked on the local copy,
            // and a mismatch is dropped without a reply.
            if (size != static_cast<uint32_t>(kPresetSize)) break;
            Preset incoming;
            std::memcpy(&incoming, packet, sizeof incoming);
            if (incoming.crc != PresetCrc(incoming)) break;
            // When the backup changed, both records go to everyone, including the sender.
            // Otherwise only the preset goes out, and the sender is excluded.
            if (CheckPresetForBackup(&incoming) == 0) {
                DebugPrint("backup updated\n");
                WritePreset(&incoming);
                SendPreset(kPeerNone, kSendToAll);
                SendBackupPreset(kPeerNone, kSendToAll);
            } else {
                WritePreset(&incoming);
                SendPreset(peer, kSendToAllButPeer);
            }
            // Arms a delayed resend to everyone but this peer. The resend runs from the
            // meter-request case below, and a newer set replaces the pending time and peer.
            pendingResend_ = true;
            pendingResendTick_ = platform::TickCount() + kRemoteResendDelayMs;
            pendingResendPeer_ = peer;
            break;
        }
        case PACKET_TYPE_Preset_Save:
            if (!ReadPacketName(packet, size, name)) break;
            if (auto* live = static_cast<Preset*>(GetRecord(kKindPreset, nullptr))) {
                // An existing preset's name in another letter case is that preset.
                const std::string stored = store_.StoredPresetName(name);
                // The field is zero-filled first, and the copy stops one byte short, so the name
                // always ends with a NUL.
                std::memset(live->presetname, 0, sizeof live->presetname);
                std::memcpy(live->presetname, stored.data(),
                            std::min(stored.size(), sizeof live->presetname - 1));
            }
            // SaveLivePreset takes its own snapshot under the lock and hands it to the store.
            SaveLivePreset();
            SendPreset(peer, kSendToAllButPeer);
            break;
        case PACKET_TYPE_Preset_Load:
            if (!ReadPacketName(packet, size, name)) break;
            // Loading may change the backup as well, so both records are sent.
            LoadPresetByName(name);
            SendBackupPreset(peer, kSendToAllButPeer);
            SendPreset(peer, kSendToAllButPeer);
            break;
        case PACKET_TYPE_BackupPresetData_Request: SendBackupPreset(peer, kSendToPeer); break;
        case PACKET_TYPE_BackupPreset_Load:
            // After a swap both records have changed, so everyone gets both, including the sender.
            SwapPresets();
            SendBackupPreset(kPeerNone, kSendToAll);
            SendPreset(kPeerNone, kSendToAll);
            break;
        case PACKET_TYPE_PresetList_Request:
            // Needs the four-byte selector after the offset.
            if (size < static_cast<uint32_t>(kPresetListRequestSelectorOffset) + 4) break;
            SendPresetList(peer, ReadWord(packet, kPresetListRequestSelectorOffset));
            break;
        case PACKET_TYPE_MeterData_Request: {
            unsigned char meter[kMeterRecordSize];
            // Meter data is read for this session's index and sent only to it.
            GetMeterData(meter, kMeterDelayGlobal, SessionIndex(session));
            SendPacket(session, meter, kMeterRecordSize, kSendToPeer);
            // Wrap-safe "the due tick has passed".
            if (pendingResend_ &&
                static_cast<int32_t>(platform::TickCount() - pendingResendTick_) > 0) {
                pendingResend_ = false;
                SendPreset(pendingResendPeer_, kSendToAllButPeer);
            }
            break;
        }
        case PACKET_TYPE_AudioPing: StartTestSignal(); break;
        case PACKET_TYPE_Preset_Delete:
            if (ReadPacketName(packet, size, name)) DeletePreset(name);
            break;
        case PACKET_TYPE_ControllerArg:    // program preset choice: no operation here
        case PACKET_TYPE_ControllerOp124:  // reinitialise I/O: no operation here
            break;
        // The current preset is first kept as the backup and then replaced by the packet's preset.
        case PACKET_TYPE_PresetImage: {
            if (size != static_cast<uint32_t>(kPresetSize)) break;
            if (auto* backup = GetRecord(kKindBackupPreset, nullptr)) ReadPreset(backup);
            WritePreset(packet);
            SendPreset(peer, kSendToAllButPeer);
            SendBackupPreset(kPeerNone, kSendToAll);
            break;
        }
        // Writes the settings file.
        case PACKET_TYPE_ControllerOp126: SaveState(); break;
        default: break;  // not a request of this core
    }
}

void CoreController::BuildIdentify(unsigned char (&out)[kIdentifyPacketSize]) {
    // Zeroed, so whatever GetCoreInfo leaves unwritten reads as zero, including the end of the
    // format name.
    unsigned char info[kIdentifyPacketSize] = {};
    GetCoreInfo(info);
    IdentifyFields fields;
    // The version is narrowed to float for the packet field.
    fields.version = static_cast<float>(GetVersion());
    std::memcpy(fields.descriptor, info + kIdentifyDescriptorOffset, sizeof fields.descriptor);
    fields.port = static_cast<uint16_t>(GetTcpPort());
    fields.settingsPath = settingsPath_;
    fields.presetDir = store_.PresetDir();
    fields.contextName = name_;
    // Read as a C string from the core info record at its fixed offset.
    fields.formatName = reinterpret_cast<const char*>(info + kIdentifyFormatOffset);
    BuildIdentifyPacket(out, fields);
}

// ---- Preset store

void CoreController::SaveLivePreset() {
    // The live preset is snapshotted under the lock before the store writes it.
    const auto lock = LockRecords();
    Preset live{};
    ReadPreset(&live);
    store_.SaveLivePreset(live);
}

void CoreController::DeletePreset(const char* name) {
    if (name != nullptr) store_.DeletePreset(name);
}

bool CoreController::BuildPresetList(std::vector<std::string>& list, int filter) {
    // Only a store result of 1 counts as success.
    return store_.BuildPresetList(list, filter) == 1;
}

void CoreController::SetControlWindow(std::unique_ptr<ControlWindow> window) {
    // Replaces the window; any previous window object is destroyed.
    ui_ = std::move(window);
}

// Like SendRecord, but it delivers only to the window and never to remote peers.
void CoreController::DeliverRecord(int kind, int32_t type, int deliveryCode) {
    int size = 0;
    void* record = GetRecord(kind, &size);
    if (record == nullptr) return;
    WritePacketHeader(record, size, type);
    Deliver(deliveryCode, record, size);
}

void CoreController::WindowRequestCallback(void* controller, int code, intptr_t a, intptr_t b,
                                           intptr_t /*c*/, intptr_t /*d*/) {
    // A static trampoline for the window. A null context is ignored, and the last two arguments
    // are unused.
    if (controller != nullptr)
        static_cast<CoreController*>(controller)->OnWindowRequest(code, a, b);
}

namespace {

// A name from the window: at most limit characters, empty for none.
std::string WindowText(intptr_t a, size_t limit) {
    // strnlen stops the read at limit bytes. Example: with a limit of 63, longer text is cut at 63
    // characters.
    const char* text = reinterpret_cast<const char*>(a);
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, limit));
}

}  // namespace

// Every request arrives on the window thread, from the window's own message
// handling, while the window object exists.
void CoreController::OnWindowRequest(int code, intptr_t a, intptr_t b) {
    // Requests that arrive once the window object is gone are ignored.
    if (!ui_) return;
    const void* data = reinterpret_cast<const void*>(a);
    switch (code) {
        case ui::kRequestMeters: {
            std::vector<unsigned char> meter(kMeterRecordSize);
            // Read as the shell's meter reader, not as a remote session.
            GetMeterData(meter.data(), kMeterDelayGlobal, kShellMeterReader);
            Deliver(kDeliverMeter, meter.data(), kMeterRecordSize);
            break;
        }
        // The filter arrives in the first argument.
        case ui::kRequestPresetList: SendPresetList(kPeerWindow, static_cast<int>(a)); break;
        case ui::kRequestPresetSet:
            // A record of another size is not this core's preset.
            if (data == nullptr || b != kPresetSize) break;
            // Only the backup is broadcast when it changes. The window that set the preset is not
            // sent it back here.
            if (CheckPresetForBackup(data) == 0) {
                DebugPrint("backup updated\n");
                WritePreset(data);
                SendBackupPreset(kPeerNone, kSendToAll);
            } else {
                WritePreset(data);
            }
            break;
        case ui::kRequestPreset:
            DeliverRecord(kKindPreset, PACKET_TYPE_PresetData, kDeliverPreset);
            break;
        case ui::kRequestBackupPreset:
            DeliverRecord(kKindBackupPreset, PACKET_TYPE_BackupPresetData, kDeliverBackupPreset);
            break;
        case ui::kRequestGlobalSet:
            if (data != nullptr && b == kGlobalDataSize) WriteGlobalData(data);
            break;
        case ui::kRequestGlobal:
            DeliverRecord(kKindGlobal, PACKET_TYPE_GlobalData, kDeliverGlobal);
            break;
        case ui::kRequestLoadPreset:
            // The name pointer is in a; a null pointer gives an empty name.
            LoadPresetByName(WindowText(a, kPresetNameSize - 1).c_str());
            SendPreset(kPeerNone, kSendToAll);
            SendBackupPreset(kPeerNone, kSendToAll);
            break;
        case ui::kRequestSwapPresets:
            DebugPrint("sending preset data and backup preset data\n");
            SwapPresets();
            SendPreset(kPeerNone, kSendToAll);
            SendBackupPreset(kPeerNone, kSendToAll);
            break;
        case ui::kRequestSavePreset: {
            if (data == nullptr) break;
            // An existing preset's name in another letter case is that preset.
            const std::string name = store_.StoredPresetName(WindowText(a, kPresetNameSize - 1));
            const auto lock = LockRecords();
            if (auto* live = static_cast<Preset*>(GetRecord(kKindPreset, nullptr))) {
                std::memset(live->presetname, 0, sizeof live->presetname);
                std::memcpy(live->presetname, name.data(),
                            std::min(name.size(), sizeof live->presetname - 1));
            }
            SaveLivePreset();
            // The window is the source, so it is excluded and the remote peers get the preset.
            SendPreset(kPeerWindow, kSendToAllButPeer);
            break;
        }
        case ui::kRequestAudioPing: StartTestSignal(); break;
        // The window reports its own edit, and it is relayed to the remote peers.
        case ui::kRequestPresetChanged: SendPreset(kPeerWindow, kSendToAllButPeer); break;
        case ui::kRequestGlobalChanged: SendGlobalData(kPeerWindow, kSendToAllButPeer); break;
        case ui::kRequestDeletePreset:
            if (data != nullptr) DeletePreset(WindowText(a, kPresetNameSize - 1).c_str());
            break;
        case ui::kRequestProgramPreset:  // program preset choice: no operation in this core
        case ui::kRequestReinitIo:       // reinitialise I/O: no operation in this core
            break;
        case ui::kRequestDroppedFile: {
            // The path is capped at 255 characters. An empty path or a failed load shows a message
            // and sends nothing.
            const std::string path = WindowText(a, kTextSize - 1);
            if (path.empty() || LoadPresetFile(path.c_str()) != 1) {
                ui::ShowMessageBox(ui_->WindowHandle(), "Load failed - no relevant data found",
                                   "LumenoLib Drop Preset", ui::kButtonsOk);
                break;
            }
            SendPreset(kPeerNone, kSendToAll);
            SendBackupPreset(kPeerNone, kSendToAll);
            break;
        }
        case ui::kRequestReplacePreset:
            if (data == nullptr || b != kPresetSize) break;
            // Same as the packet case: the current preset becomes the backup before it is
            // replaced.
            if (auto* backup = GetRecord(kKindBackupPreset, nullptr)) ReadPreset(backup);
            WritePreset(data);
            SendPreset(kPeerNone, kSendToAll);
            SendBackupPreset(kPeerNone, kSendToAll);
            break;
        // Writes the settings file.
        case ui::kRequestFlushToDisk: SaveState(); break;
        default: break;  // not a request of this window
    }
}

void CoreController::RunTestSignal(int32_t* const inputs[kInputCount], int32_t length) {
    int32_t counters[kTestPhaseCount];
    // A pending request is consumed: all five counters restart from the rate it carried, and the
    // tone starts again at phase zero. With no request, the counters carry on from the last block.
    if (const int32_t rate = testSignalRequest_.exchange(0, std::memory_order_acq_rel); rate != 0) {
        TestPhaseLengths(rate, counters);
        pingPhase_ = 0.0;
    } else {
        for (int p = 0; p < kTestPhaseCount; ++p) {
            counters[p] = pingCounters_[p].load(std::memory_order_relaxed);
        }
    }
    const int32_t sampleRate = sampleRate_.load(std::memory_order_relaxed);
    int lastPhase = -1;
    for (int32_t i = 0; i < length; ++i) {
        int phase = 0;
        while (phase < kTestPhaseCount && counters[phase] == 0) ++phase;
        // Once every counter is zero, the rest of the block is left as the engine produced it.
        if (phase == kTestPhaseCount) break;
        int32_t value;
        if (phase % 2 == 0) {
            const double k = kToneConstant[phase];
            // Even phases are a tone at full 16-bit amplitude, which matches the work format's
            // 16-bit scale.
            value = detmath::TruncToInt(
                32767.0 * detmath::Sin(pingPhase_ / (static_cast<double>(sampleRate) * k)));
            pingPhase_ += 1.0;
        } else {
            // A fixed linear congruential generator (the classic C library one), so
            // that both builds produce the same noise: -2 .. 2.
            noiseState_ = noiseState_ * 214013u + 2531011u;
            // Fifteen bits of the state taken modulo 5 and shifted give -2..2. The state carries
            // on across blocks.
            value = static_cast<int32_t>((noiseState_ >> 16) & 0x7FFF) % 5 - 2;
        }
        // The same sample goes to each of the five slots that have a buffer; LFE gets none.
        for (int slot : {kInL, kInR, kInLs, kInRs, kInC}) {
            if (inputs[slot] != nullptr) inputs[slot][i] = value;
        }
        // The end of phase 3 stores the meter sequence in pingResult_, which GetMeterData reports
        // as core_word.
        if (--counters[phase] == 0 && phase == 3) {
            pingResult_.store(static_cast<int32_t>(GetMeterSequence()), std::memory_order_relaxed);
        }
        lastPhase = phase;
    }
    // Saved for the next block and for pingCounter.
    for (int p = 0; p < kTestPhaseCount; ++p) {
        pingCounters_[p].store(counters[p], std::memory_order_relaxed);
    }
    // Meters show 255 during a tone and 0 during noise, following the last phase played in the
    // block.
    if (lastPhase >= 0) SetTestMeters(lastPhase % 2 == 0 ? 255 : 0);
}

// ---------------------------------------------------------------------------------------
// DravenaController

// The packet worker calls into this class: it stops before the engine goes.
DravenaController::~DravenaController() {
    // The worker is stopped here, before the engine member is destroyed.
    StopTransport();
}

void DravenaController::Process(void* const* workBuffers, int32_t length, int32_t* channelCount,
                                int32_t sampleRate, int32_t* /*skipWriteBack*/) {
    const int channels = *channelCount;
    // Published for the meter snapshot and for the test-signal rate.
    channelCount_.store(channels, std::memory_order_relaxed);
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    int host[kInputCount];
    // Each slot gets a work-buffer index, or a negative value when the host has no channel for it.
    MapHostChannels(channels, host);
    int32_t* inputs[kInputCount];
    for (int i = 0; i < kInputCount; ++i) {
        inputs[i] = host[i] >= 0 ? static_cast<int32_t*>(workBuffers[host[i]]) : nullptr;
    }
    ProcessBlock(engine_.get(), inputs[kInL], inputs[kInR], inputs[kInLs], inputs[kInRs],
                 inputs[kInC], inputs[kInLfe], std::min(channels, kSlotCount), sampleRate, length);
    // Runs after the engine on the same work buffers, so a running test signal replaces the
    // processed audio of the mapped slots in the host output.
    RunTestSignal(inputs, length);
}

void DravenaController::GetMeterSnapshot(uint8_t* block, int32_t delay, int reader) {
    // Without an engine the block is left untouched.
    if (block == nullptr || !engine_) return;
    unsigned char meter[kMeterRecordSize];
    GetMeterData(meter, delay, reader);
    auto copy = [&](const ByteRun& run) {
        std::memcpy(block + run.status, meter + run.meter, static_cast<size_t>(run.count));
    };
    for (const ByteRun& run : kCommonRuns) copy(run);
    if (channelCount_.load(std::memory_order_relaxed) == 2) {
        for (const ByteRun& run : kStereoRuns) copy(run);
        // In stereo, each of status bytes 23..27 takes the smaller of the matching meter bytes
        // from 82..86 and 92..96.
        for (int i = 0; i < 5; ++i) block[23 + i] = std::min(meter[82 + i], meter[92 + i]);
    } else {
        for (const ByteRun& run : kOtherRuns) copy(run);
    }
}

bool DravenaController::CreateEngine() {
    // Created for the controller's largest block.
    engine_ = tessel::CreateEngine(kControllerMaxBlock);
    if (!engine_) return false;
    InitEngine(engine_.get());
    const auto lock = LockRecords();
    tessel::SetMeterDelay(engine_.get(), static_cast<uint16_t>(defaultMeterDelay_));
    LoadReferenceSettings(engine_->records.preset);
    // The backup starts as a copy of the reference preset.
    std::memcpy(&backupPreset_, &engine_->records.preset, sizeof backupPreset_);
    return true;
}

void DravenaController::DestroyEngine() {
    engine_.reset();
}

int DravenaController::LoadPresetFile(const char* path) {
    if (path == nullptr || !engine_) return 0;
    const auto lock = LockRecords();
    Preset preset;
    // The current preset is the starting record for the file load, and it is written to the engine
    // only if the load returns 1.
    std::memcpy(&preset, &engine_->records.preset, sizeof preset);
    if (store_.LoadPresetFile(path, preset) != 1) return 0;
    WritePreset(&preset);
    return 1;
}

void DravenaController::LoadPresetByName(const char* name) {
    if (name == nullptr || !engine_) return;
    const auto lock = LockRecords();
    Preset live;
    std::memcpy(&live, &engine_->records.preset, sizeof live);
    // The backup is passed in as well and may be changed by the store.
    if (store_.LoadPresetByName(name, live, backupPreset_) == 1) WritePreset(&live);
}

void DravenaController::ApplyPreset() {
    const auto lock = LockRecords();
    if (engine_) tessel::ApplyPreset(engine_.get(), engine_->records.preset);
}

void DravenaController::SetProcessingActive(int flag) {
    // A flag of 0 turns bypass on.
    SetBypassEnable(engine_.get(), flag == 0);
}

void DravenaController::ReadPreset(void* out) {
    const auto lock = LockRecords();
    // out must hold kPresetSize bytes; without an engine it is left untouched.
    if (out != nullptr && engine_) std::memcpy(out, &engine_->records.preset, kPresetSize);
}

void DravenaController::SetGlobalData(const void* record) {
    const auto lock = LockRecords();
    WriteGlobalData(record);
    // After the write, the record goes to every peer and to the window.
    SendGlobalData(0, kSendToAll);
}

void DravenaController::GetGlobalData(void* out) {
    const auto lock = LockRecords();
    if (out != nullptr && engine_) std::memcpy(out, &engine_->records.global, kGlobalDataSize);
}

uint8_t DravenaController::GetBypass() {
    const auto lock = LockRecords();
    return engine_ ? engine_->records.global.bypass : 0;
}

void DravenaController::SetBypass(uint8_t value) {
    const auto lock = LockRecords();
    if (!engine_) return;
    engine_->records.global.bypass = value;
    // This passes the engine's own global record, which is why WriteGlobalData copies with
    // memmove.
    SetGlobalData(&engine_->records.global);
}

void DravenaController::GetDefaultPreset(void* out) {
    if (out == nullptr) return;
    Preset preset{};
    LoadReferenceSettings(preset);
    std::memcpy(out, &preset, sizeof preset);
}

void DravenaController::SetTestMeters(uint8_t value) {
    dravenaMeterData pattern;
    // Every byte of the meter record is set to value.
    std::memset(&pattern, value, sizeof pattern);
    FillMeterRing(engine_.get(), pattern);
}

int DravenaController::GetCoreInfo(unsigned char* record) {
    if (record == nullptr) return 5;
    const int16_t words[kIdentifyDescriptorCount] = {kDravenaCoreType, 6, 2, 5, 5, 1};
    std::memcpy(record + kIdentifyDescriptorOffset, words, sizeof words);
    // "int32" names the adapter's 32-bit integer work format.
    std::snprintf(reinterpret_cast<char*>(record + kIdentifyFormatOffset), kIdentifyFormatSize,
                  "%s", "int32");
    return 5;
}

void* DravenaController::GetRecord(int kind, int* size) {
    void* record = nullptr;
    int bytes = 0;
    switch (kind) {
        case kKindMeter:
            // Refreshed on every request, so each caller gets a current record.
            GetMeterData(&meterRecord_, kMeterDelayGlobal, kShellMeterReader);
            record = &meterRecord_;
            bytes = kMeterRecordSize;
            break;
        case kKindPreset:
        case kKindPresetAlias:
            if (engine_) record = &engine_->records.preset;
            bytes = kPresetSize;
            break;
        case kKindBackupPreset:
            record = &backupPreset_;
            bytes = kPresetSize;
            break;
        case kKindGlobal:
            if (engine_) record = &engine_->records.global;
            bytes = kGlobalDataSize;
            break;
        default: break;
    }
    // The size is 0 whenever the record is null, for instance with no engine.
    if (size != nullptr) *size = record != nullptr ? bytes : 0;
    return record;
}

const char* DravenaController::GetString(int kind) {
    const auto lock = LockRecords();
    // One static buffer serves kinds 0 and 1; "%.63s" keeps the result within it even for an
    // unterminated name.
    static char text[kPresetNameSize];
    switch (kind) {
        case 0:
            if (!engine_) return "";
            std::snprintf(text, sizeof text, "%.63s", engine_->records.preset.presetname);
            return text;
        case 1: std::snprintf(text, sizeof text, "%.63s", backupPreset_.presetname); return text;
        case 2: return "Presets\\";
        case 3: return kRegistryKey;
        default: return "";
    }
}

void DravenaController::GetMeterData(void* out, int32_t delay, int reader) {
    if (out == nullptr) return;
    dravenaMeterData meter{};
    GetMeterRecord(engine_.get(), &meter, static_cast<uint32_t>(delay), reader);
    // The header is written first; the sequence and core word then replace what the engine left in
    // those fields.
    WritePacketHeader(&meter, kMeterRecordSize, PACKET_TYPE_MeterData);
    meter.sequence = GetMeterSequence();
    meter.core_word = static_cast<uint32_t>(pingResult_);
    std::memcpy(out, &meter, sizeof meter);
}

uint32_t DravenaController::GetMeterSequence() {
    return tessel::GetMeterSequence(engine_.get());
}

void DravenaController::WritePreset(const void* record) {
    const auto lock = LockRecords();
    if (record == nullptr || !engine_) return;
    // memmove, because the source may be the engine's own record.
    std::memmove(&engine_->records.preset, record, kPresetSize);
    ApplyPreset();
}

void DravenaController::WriteGlobalData(const void* record) {
    const auto lock = LockRecords();
    if (!engine_) return;
    // The source may overlap, as it does when called from SetBypass. ApplyPreset then runs even
    // when record is null.
    if (record != nullptr) std::memmove(&engine_->records.global, record, kGlobalDataSize);
    ApplyPreset();
}

void DravenaController::SwapPresets() {
    const auto lock = LockRecords();
    if (!engine_) return;
    Preset previous;
    // Swaps through a temporary, then pushes the new live preset into the engine.
    std::memcpy(&previous, &engine_->records.preset, sizeof previous);
    std::memcpy(&engine_->records.preset, &backupPreset_, sizeof previous);
    std::memcpy(&backupPreset_, &previous, sizeof previous);
    ApplyPreset();
}

void DravenaController::GetBlockConfig(BlockConfig* out) {
    // The configuration is a fixed constant; a null out is ignored.
    if (out != nullptr) *out = kControllerBlockConfig;
}

void DravenaController::Flush() {
    // Reapplies the engine's current sample rate; without an engine nothing happens.
    if (engine_) SetSampleRate(engine_.get(), engine_->sampleRate);
}

void DravenaController::SetMeterDelay(uint16_t value) {
    // Without an engine nothing happens.
    if (engine_) tessel::SetMeterDelay(engine_.get(), value);
}

}  // namespace tessel
