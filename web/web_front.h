// The browser page's side of the controller: what the page's server asks of the
// processing controller and what it hands back to the open pages.
//
// The page is a second front end of the control window: it reads the same layout
// tables (ui/layouts/), shows the texts the same label-kind code makes, and reaches
// the controller through the window's request codes; the controller's deliveries
// (meter record, preset list, live and backup presets, global record) come back
// through the ControlWindow this object installs. Everything here runs on the
// server's one network thread, except the installed window's Deliver, which may be
// called from any thread and only hands the record over to that thread.
//
// Field changes from a page are merged into the live record under the controller's
// records lock (the newest record, never a page's whole copy) and go out with the
// window's throttles: codes 4 and 8 at once and then at most once per 63 ms,
// codes 14 and 15 at most once per 250 ms. An edit that carries the page's
// sequence number ("seq") is acknowledged to that page ({"t":"ack","seq":n}) after
// the record holding it went out, so that the page can tell its own pending edits
// from older echoes.
//
// Preset names are UTF-8 bytes in the records, the files' names and the list,
// compared as the preset store compares them (A-Z without regard to case).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/throttle.h"
#include "ui/window_link.h"

namespace tessel {
class CoreController;
}

namespace tessel::web {

// Bounds of what a page may send.
inline constexpr size_t kMaxMessageBytes = 4096;
// Bytes of UTF-8: the record's 64-byte name field less its end.
inline constexpr size_t kMaxPresetNameChars = 63;

// The largest request body: an uploaded preset file may be as large as any preset
// file the store reads (kIniMaxFileBytes), and JSON may spell a byte in up to
// six characters.
inline constexpr size_t kMaxPresetUploadBodyBytes = 6 * 1024 * 1024 + 4096;

struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string fileName;  // non-empty: offered as a file of this name (a download)
};

// The layout of a core type as JSON for the page: pages in the window's order with
// their controls, the meter panel, the Large Meters page, each slider's texts for
// every value of its range (made by the label-kind code) and the record sizes.
// Empty for a core type without a layout.
std::string LayoutJson(int coreType);

class WebFront {
public:
    // Hooks the server sets before the first call.
    std::function<void(const std::string& text)> broadcastText;
    std::function<void(const std::string& bytes)> broadcastBinary;
    std::function<void(uint64_t client, const std::string& text)> sendText;
    // Hands a delivery to the network thread (called from any thread).
    std::function<void(int code, std::vector<uint8_t> data, int length)> post;
    // Lines added to the System Info (the live audio's state; see WebOptions).
    std::function<std::vector<std::string>()> audioInfo;
    // The loudness of the output, where the server measures one (set before the
    // first call, called on the network thread): the figures and history as JSON,
    // and a fresh start of the measurement.
    std::function<std::string()> loudnessView;
    std::function<void()> loudnessReset;

    explicit WebFront(CoreController& controller);
    ~WebFront();

    // The window the controller delivers to; install it before the controller opens.
    std::unique_ptr<ControlWindow> MakeWindow();

    // GET of an API path ("/api/layout?core=4", "/api/state", "/api/loudness",
    // "/api/preset-file": the live preset as a .brn file); status 404 for others.
    Reply Get(std::string_view path, std::string_view query);
    // POST of an API path: "/api/preset-file" takes a preset file from the
    // computer, {"text": the file, "action": "load"} or {"text", "action": "save",
    // "name", "overwrite": true to replace a preset of that name}. The text is read
    // as every preset file is read; nothing changes when it is refused.
    Reply Post(std::string_view path, std::string_view body);
    // The first message to a page that connected: core, system information lines,
    // records, names and preset list.
    std::string Hello();
    // One text message of a page. Errors go back to that page only, with nothing
    // changed.
    void OnMessage(uint64_t client, std::string_view text);
    // A delivery handed over by post, on the network thread.
    void OnDelivery(int code, const std::vector<uint8_t>& data, int length);
    // Timers of the network thread.
    void MeterTick();   // request code 1
    void FastTick();    // 63 ms: codes 4 and 8
    void SlowTick();    // 250 ms: codes 14 and 15; every fourth, changed audio lines

private:
    struct PendingField {
        int offset;
        int fieldType;  // ui::FieldType
        int32_t value;
    };

    void Edit(bool preset, const PendingField& field);
    void FlushEdits(bool preset);
    void Request(int code, intptr_t a = 0, intptr_t b = 0);
    void BroadcastRecord(int slot);
    void BroadcastList();
    std::string RecordMessage(int slot);
    void Error(uint64_t client, const std::string& text, const std::string& caption = {});
    void Ack(uint64_t client, int64_t seq);
    std::vector<std::string> SystemInfo();

    CoreController& controller_;
    int coreType_;
    std::vector<std::string> presetList_;
    std::vector<PendingField> pendingPreset_;
    std::vector<PendingField> pendingGlobal_;
    // Pages' sequence numbers of the waiting edits: (page, seq), told once the
    // record holding them has been sent.
    std::vector<std::pair<uint64_t, int64_t>> presetAcks_;
    std::vector<std::pair<uint64_t, int64_t>> globalAcks_;
    ui::Throttle presetSet_;
    ui::Throttle globalSet_;
    ui::Throttle presetChanged_;
    ui::Throttle globalChanged_;
    // Ping and Pong: the meter delay measured from the audio ping's two counters.
    bool pingPending_ = false;
    uint32_t pingA_ = 0;
    uint32_t pingB_ = 0;
    // The System Info last sent, and the slow ticks since the audio lines were asked.
    std::vector<std::string> systemInfo_;
    int infoTicks_ = 0;
};

}  // namespace tessel::web
