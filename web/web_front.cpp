/*
 * Turns a core's control layout into JSON for a browser page, and carries the page's requests and
 * edits to a CoreController. Get answers layout, state, loudness and preset-file downloads. Post
 * takes an uploaded preset file to load or save. OnMessage handles the page's live operations.
 * Edits wait in a preset list and a global list. FlushEdits merges them into a copy of the newest
 * record under the records lock, sends it, shows it to every page and then acknowledges the edits.
 * The controller's deliveries reach OnDelivery through a PageWindow and the post callback. That
 * path updates the ping counters and the preset list and re-broadcasts records. Every outward
 * callback (post, sendText, broadcastText, broadcastBinary, audioInfo, loudnessView,
 * loudnessReset) is tested before use, so an unset one is skipped.
 */
#include "web/web_front.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "params/records.h"
#include "persistence/ini.h"
#include "persistence/preset_store.h"
#include "platform/utf8.h"
#include "plugin/controller.h"
#include "transport/packets.h"
#include "ui/codes.h"
#include "ui/core_layout.h"
#include "ui/core_table.h"
#include "ui/field.h"
#include "ui/label_kinds.h"
#include "ui/master_state.h"
#include "ui/preset_actions.h"
#include "ui/scale.h"
#include "ui/system_info.h"

namespace tessel::web {
namespace {

using nlohmann::json;
using ui::ControlSpec;
using ui::ControlType;
using ui::FieldRecord;

// ControlJson lists value texts only when hi - lo is below this. For example, -32768..32767 gives
// 65535, so its 65536 texts are listed, while a wider range gets an empty array.
constexpr int kMaxSliderTexts = 70000;  // a 16-bit range at most

// Names and paths are bytes (a file name, a peer's preset name, a folder given on
// the command line); JSON takes UTF-8 only, so every such text goes in cleaned.
std::vector<std::string> ValidUtf8(const std::vector<std::string>& texts) {
    // Keeps the count and order of the input, passing each text through platform::ValidUtf8 on its
    // own.
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) out.push_back(platform::ValidUtf8(text));
    return out;
}

// The type words the page receives. A value outside the listed enumerators falls through to
// "label".
const char* TypeName(ControlType type) {
    switch (type) {
        case ControlType::Slider: return "slider";
        case ControlType::CheckButton: return "check";
        case ControlType::Selector: return "selector";
        case ControlType::Label: return "label";
        case ControlType::PushButton: return "button";
        case ControlType::MeterBar: return "meter";
        case ControlType::MovingScale: return "movingScale";
        case ControlType::FixedScale: return "fixedScale";
    }
    return "label";
}

// None yields an empty string. ControlJson only calls this for controls whose record is not None.
const char* RecordName(FieldRecord record) {
    switch (record) {
        case FieldRecord::Preset: return "preset";
        case FieldRecord::Global: return "global";
        case FieldRecord::Meter: return "meter";
        case FieldRecord::None: break;
    }
    return "";
}

// Always (and any unlisted value) gives "always". ControlJson omits "vis" for Always controls, so
// the page must treat a missing "vis" the same way.
const char* VisibilityName(ui::Visibility v) {
    switch (v) {
        case ui::Visibility::FiveBands: return "fiveBands";
        case ui::Visibility::FourBands: return "fourBands";
        case ui::Visibility::ThreeBands: return "threeBands";
        case ui::Visibility::TwoBands: return "twoBands";
        case ui::Visibility::Always: break;
    }
    return "always";
}

// Controls and any unlisted content give "controls".
const char* ContentName(ui::PageContent content) {
    switch (content) {
        case ui::PageContent::SystemInfo: return "systemInfo";
        case ui::PageContent::LargeMeters: return "largeMeters";
        case ui::PageContent::LoadPreset: return "loadPreset";
        case ui::PageContent::SavePreset: return "savePreset";
        case ui::PageContent::CorePresets: return "corePresets";
        case ui::PageContent::Controls: break;
    }
    return "controls";
}

// Both 32-bit kinds share "i32". Every other field type, listed or not, is reported as "u8".
const char* FieldTypeName(ui::FieldType type) {
    switch (type) {
        case ui::FieldType::kInt8: return "i8";
        case ui::FieldType::kInt16: return "i16";
        case ui::FieldType::kUint16: return "u16";
        case ui::FieldType::kWord32:
        case ui::FieldType::kWord32Alt: return "i32";
        default: break;
    }
    return "u8";
}

// Keeps the low 24 bits and prints them as six lowercase hex digits, so 0xFF00FF80 becomes
// "#00ff80". Eight bytes hold '#', six digits and the terminator.
std::string Colour(ui::Pixel p) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(p & 0xFFFFFF));
    return text;
}

// Only sliders, check buttons and selectors backed by the preset or global record at a
// non-negative offset qualify. FindEditable relies on this, so a page's "set" can never write
// through a meter, label or button.
bool Editable(const ControlSpec& c) {
    if (c.type != ControlType::Slider && c.type != ControlType::CheckButton &&
        c.type != ControlType::Selector) {
        return false;
    }
    return (c.record == FieldRecord::Preset || c.record == FieldRecord::Global) && c.offset >= 0;
}

// A selector shows only its items; its name for screen readers: the core's own
// words where the window's page has a caption beside it, else the words its items
// share ("Solo Disabled", "Solo Band 1" -> "Solo"), else its field's name.
std::string SelectorName(const ControlSpec& c) {
    // A selector whose first item matches one of these texts exactly takes the paired name, before
    // any prefix work.
    static const std::pair<const char*, const char*> kNames[] = {
        {"Adaptive Hiss Reduction Disabled", "Adaptive hiss reduction"},
        {"Four Bands", "Bands"},
        {"Punchy Response", "Final limiter release"},
    };
    if (!c.items.empty()) {
        for (const auto& [first, name] : kNames) {
            if (c.items.front() == first) return name;
        }
    }
    // The shared prefix needs at least two items. The front item compares with itself, which
    // leaves it unchanged. "Solo Disabled" and "Solo Band 1" shrink to "Solo ".
    if (c.items.size() > 1) {
        std::string common = c.items.front();
        for (const std::string& item : c.items) {
            size_t n = 0;
            while (n < common.size() && n < item.size() && common[n] == item[n]) ++n;
            common.resize(n);
        }
        // Whole words only, without a trailing colon.
        const size_t space = common.find_last_of(' ');
        // Cutting at the last space drops a partial word. For "Band 1" and "Band 2" the prefix
        // "Band " becomes "Band". For "Low" and "Loud" the prefix "Lo" has no space, so it becomes
        // empty and the key is used.
        common.resize(space == std::string::npos ? 0 : space);
        while (!common.empty() && (common.back() == ':' || common.back() == ' ')) common.pop_back();
        if (!common.empty()) return common;
    }
    // Builds a name from the field key: underscores become spaces and the first non-underscore
    // character is upper-cased, so "solo_mode" gives "Solo mode".
    std::string name;
    for (char ch : c.key) {
        if (ch == '_') {
            name += ' ';
        } else if (name.empty()) {
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        } else {
            name += ch;
        }
    }
    // An empty key leaves no name at all, so the selector is called "Choice".
    return name.empty() ? "Choice" : name;
}

// Every control gets type, caption, box and alignment. The record, offset and field type are added
// only for record-backed controls, and the remaining keys depend on the control type.
json ControlJson(const ControlSpec& c) {
    json j{{"type", TypeName(c.type)}, {"caption", c.caption}, {"x", c.x}, {"y", c.y},
           {"w", c.w}, {"h", c.h}};
    if (c.record != FieldRecord::None) {
        j["rec"] = RecordName(c.record);
        j["off"] = c.offset;
        j["ftype"] = FieldTypeName(ui::FieldTypeFromFlags(c.flags));
    }
    if (c.visibility != ui::Visibility::Always) j["vis"] = VisibilityName(c.visibility);
    j["align"] = c.align == ui::Align::Left ? "left" : c.align == ui::Align::Right ? "right" : "center";
    if (c.smallFont) j["small"] = true;
    switch (c.type) {
        case ControlType::Slider: {
            j["min"] = c.min;
            j["max"] = c.max;
            j["kind"] = c.labelKind;
            // Every value's text, made by the window's own label code.
            const int lo = std::min(c.min, c.max);
            const int hi = std::max(c.min, c.max);
            json texts = json::array();
            if (hi - lo < kMaxSliderTexts) {
                char text[256];
                // One stack buffer is reused for every value. Each text is pushed in value order,
                // which keeps the v - lo indexing exact.
                for (int v = lo; v <= hi; ++v) {
                    texts.push_back(ui::LabelText(c.labelKind, c.caption.c_str(), v, text, sizeof text));
                }
            }
            j["texts"] = std::move(texts);
            break;
        }
        case ControlType::CheckButton:
            if (c.flags & ui::kFlagInverted) j["inverted"] = true;
            break;
        case ControlType::Selector:
            j["items"] = c.items;
            j["name"] = SelectorName(c);
            break;
        case ControlType::PushButton: j["action"] = c.action; break;
        // Meter bars always report a fixed 0..250 range, whatever the spec holds.
        case ControlType::MeterBar:
            j["sec"] = c.secondaryOffset;
            j["reverse"] = c.reverse;
            j["horizontal"] = c.horizontal;
            j["primary"] = Colour(c.primary);
            j["secondary"] = Colour(c.secondary);
            j["min"] = 0;
            j["max"] = 250;
            break;
        case ControlType::FixedScale: {
            json labels = json::array();
            // An unknown scale kind yields an empty label list rather than a missing key.
            if (const ui::FixedScaleSet* set = ui::GetFixedScaleSet(c.scaleKind)) {
                for (int i = 0; i < set->count; ++i) {
                    labels.push_back({{"text", set->labels[i]},
                                      {"y", ui::FixedScaleLabelY(*set, 0, i)}});
                }
            }
            j["labels"] = std::move(labels);
            break;
        }
        case ControlType::MovingScale: j["scaleKind"] = c.scaleKind; break;
        default: break;
    }
    return j;
}

// Array order follows the spec order. On a controls page, a control's position here is the index
// the page sends back as "control" in a "set" message.
json ControlsJson(const std::vector<ControlSpec>& controls) {
    json list = json::array();
    for (const ControlSpec& c : controls) list.push_back(ControlJson(c));
    return list;
}

// The control a page names by page and index, if it is one the page may change.
const ControlSpec* FindEditable(int coreType, int page, int index) {
    // Rejects an unknown core and any page or index outside the lists before indexing. An existing
    // but non-editable control also gives null.
    const ui::CoreLayout* layout = ui::FindCoreLayout(coreType);
    if (layout == nullptr || page < 0 || page >= static_cast<int>(layout->pages.size())) {
        return nullptr;
    }
    const auto& controls = layout->pages[static_cast<size_t>(page)].controls;
    if (index < 0 || index >= static_cast<int>(controls.size())) return nullptr;
    const ControlSpec& c = controls[static_cast<size_t>(index)];
    return Editable(c) ? &c : nullptr;
}

// Why a page may not use name for a preset (empty when it may). Names are UTF-8,
// at most 63 bytes (the record's name field), and must be names, not paths.
std::string PresetNameProblem(const std::string& name) {
    // Checks run in order: empty, then byte length, then encoding and name rules. Only the first
    // problem found is reported.
    if (name.empty()) return "A preset needs a name.";
    // The limit counts bytes, not characters, so a shorter name in a multi-byte script can still
    // exceed it.
    if (name.size() > kMaxPresetNameChars) {
        return "A preset name has at most " + std::to_string(kMaxPresetNameChars) +
               " bytes (accented letters take two, most other scripts three).";
    }
    if (!platform::IsValidUtf8(name) || !IsValidPresetName(name)) {
        return "\"" + name +
               "\" cannot be a preset name: it may not hold / \\ : or .., control "
               "characters, or be a device name such as CON or NUL.";
    }
    return {};
}

// JSON text for a page; a name that is not UTF-8 cannot break it.
std::string Dump(const json& j) {
    // Compact output that keeps non-ASCII as is. Invalid UTF-8 is replaced with U+FFFD instead of
    // making nlohmann::json throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Scans the query's '&'-separated pairs for the first one named exactly key followed by '='. The
// rest must be entirely a decimal int. "core=4&x=1" gives 4; "core=4x", "core=" and "corex=4" give
// fallback. A later repeat of the key is never read.
int QueryInt(std::string_view query, std::string_view key, int fallback) {
    size_t at = 0;
    while (at <= query.size()) {
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string_view pair = query.substr(at, end - at);
        if (pair.substr(0, key.size()) == key && pair.size() > key.size() && pair[key.size()] == '=') {
            int value = fallback;
            const std::string_view digits = pair.substr(key.size() + 1);
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            return ec == std::errc() && ptr == digits.data() + digits.size() ? value : fallback;
        }
        // Steps past the '&'. After the last pair, end equals size, so at passes size and the loop
        // ends. An empty query checks one empty pair.
        at = end + 1;
    }
    return fallback;
}

// The window the controller sees: every delivery is copied and handed to the
// network thread.
class PageWindow final : public ControlWindow {
public:
    explicit PageWindow(std::function<void(int, std::vector<uint8_t>, int)> post)
        : post_(std::move(post)) {}
    // The bytes are copied into a vector before posting, so what the network thread receives does
    // not depend on the caller's buffer after Deliver returns. A null pointer delivers nothing.
    void Deliver(int code, const void* data, int length) override {
        if (data == nullptr) return;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (code == ui::kDeliverPresetList) {
            // The joined list text; the length argument is the list number.
            const size_t size = std::strlen(static_cast<const char*>(data));
            post_(code, std::vector<uint8_t>(bytes, bytes + size), length);
            return;
        }
        // Every other delivery must have a byte length from 1 to kMaxPresetSize, or it is dropped.
        if (length <= 0 || length > ui::kMaxPresetSize) return;
        post_(code, std::vector<uint8_t>(bytes, bytes + length), length);
    }

private:
    std::function<void(int, std::vector<uint8_t>, int)> post_;
};

}  // namespace

// Returns an empty string when the core has no layout or no UI info. Get turns that into a 404.
std::string LayoutJson(int coreType) {
    const ui::CoreLayout* layout = ui::FindCoreLayout(coreType);
    const ui::CoreUiInfo* info = ui::FindCoreUi(coreType);
    if (layout == nullptr || info == nullptr) return {};
    json pages = json::array();
    for (const ui::PageSpec& page : layout->pages) {
        json p{{"name", page.name},     {"content", ContentName(page.content)},
               {"width", page.width},   {"height", page.height},
               {"backupButton", page.backupButton}};
        // A large-meters page shows the layout-wide largeMeters list instead of its own controls.
        p["controls"] = page.content == ui::PageContent::LargeMeters
                            ? ControlsJson(layout->largeMeters)
                            : ControlsJson(page.controls);
        if (page.content == ui::PageContent::CorePresets) {
            // One row per program: its name label and the selector beside it.
            json rows = json::array();
            for (const ui::CorePresetRow& row : ui::CorePresetRows(coreType)) {
                rows.push_back({{"program", row.program}, {"x", row.x}, {"y", row.y}, {"list", row.list},
                                {"nameOffset", row.nameOffset}, {"nameSize", ui::kCoreProgramNameSize},
                                {"presetNameOffset", row.presetNameOffset},
                                {"presetNameSize", ui::kPresetNameFieldSize},
                                {"enableOffset", row.enableOffset}});
            }
            p["rows"] = std::move(rows);
            p["rowSizes"] = {{"labelW", ui::kCorePresetLabelWidth}, {"labelH", ui::kCorePresetLabelHeight},
                             {"selectorW", ui::kCorePresetSelectorWidth},
                             {"selectorH", ui::kCorePresetSelectorHeight}};
        }
        pages.push_back(std::move(p));
    }
    json start = json::array();
    // Each start entry becomes a two-element [offset, value] array.
    for (const auto& [offset, value] : layout->largeMetersStart) start.push_back({offset, value});
    json j{{"core", coreType},
           {"displayName", info->displayName},
           {"meterPanel", ControlsJson(layout->meterPanel)},
           {"largeMetersStart", start},
           {"pages", std::move(pages)},
           {"sizes", {{"meter", info->meterSize}, {"preset", info->presetSize},
                      {"global", info->globalSize}}},
           {"bypassOffset", info->bypassOffset},
           {"presetNameOffset", ui::kPresetNameOffset},
           {"presetNameSize", ui::kPresetNameFieldSize}};
    // The derived show/hide flags: type 4 runs five bands when meter byte 124 is 5,
    // type 1 three when preset byte 111 is 1.
    if (coreType == 4) j["fiveBands"] = {{"rec", "meter"}, {"off", 124}, {"eq", 5}};
    if (coreType == 1) j["threeBands"] = {{"rec", "preset"}, {"off", 111}, {"eq", 1}};
    return j.dump();
}

WebFront::WebFront(CoreController& controller)
    : controller_(controller), coreType_(controller.GetCoreType()) {}

WebFront::~WebFront() = default;

// The window captures this and reads post at each delivery. So post may be set after the window is
// made, deliveries are dropped while it is unset, and the window must not outlive this WebFront.
std::unique_ptr<ControlWindow> WebFront::MakeWindow() {
    return std::make_unique<PageWindow>(
        [this](int code, std::vector<uint8_t> data, int length) {
            if (post) post(code, std::move(data), length);
        });
}

Reply WebFront::Get(std::string_view path, std::string_view query) {
    Reply reply;
    if (path == "/api/layout") {
        // A page may ask for another core type's layout. Without a valid core parameter it gets
        // its own.
        const int core = QueryInt(query, "core", coreType_);
        reply.body = LayoutJson(core);
        if (reply.body.empty()) {
            reply.status = 404;
            reply.body = json{{"error", "no layout for core type " + std::to_string(core)}}.dump();
        }
        return reply;
    }
    if (path == "/api/state") {
        reply.body = Hello();
        return reply;
    }
    if (path == "/api/loudness") {
        // Without audio (serve without --pcm) there is nothing to measure.
        reply.body = loudnessView ? loudnessView() : json{{"measured", false}}.dump();
        return reply;
    }
    if (path == "/api/preset-file") {
        Preset live{};
        {
            const auto lock = controller_.LockRecords();
            int size = 0;
            const void* record = controller_.GetRecord(kKindPreset, &size);
            if (record == nullptr || size != static_cast<int>(sizeof live)) {
                reply.status = 503;
                reply.body = json{{"error", "no live preset"}}.dump();
                return reply;
            }
            std::memcpy(&live, record, sizeof live);
        }
        PresetStore store(coreType_);
        reply.body = store.PresetFileText(live);
        reply.contentType = "application/octet-stream";
        // The name field need not be NUL-terminated; strnlen keeps the read inside it.
        const std::string name(live.presetname, strnlen(live.presetname, sizeof live.presetname));
        // The stored name becomes the download name only if it passes the same checks as a new
        // name. Otherwise, for example a name holding '/', the file is called "preset.brn".
        reply.fileName = PresetNameProblem(name).empty() ? name + ".brn" : "preset.brn";
        return reply;
    }
    reply.status = 404;
    reply.body = json{{"error", "not found"}}.dump();
    return reply;
}

Reply WebFront::Post(std::string_view path, std::string_view body) {
    Reply reply;
    // Sets the status and merges "error" into extra. The reply is copied out, so callers return
    // the lambda's result directly.
    const auto refuse = [&](int status, const std::string& why, json extra = json::object()) {
        reply.status = status;
        extra["error"] = why;
        reply.body = Dump(extra);
        return reply;
    };
    if (path != "/api/preset-file") return refuse(404, "not found");
    // Parsing without exceptions yields a discarded value for bad JSON, which the next test
    // catches.
    const json m = json::parse(body, nullptr, false);
    if (m.is_discarded() || !m.is_object() || !m.contains("text") || !m["text"].is_string() ||
        !m.contains("action") || !m["action"].is_string()) {
        return refuse(400, "malformed upload: needs text and action");
    }
    const std::string action = m["action"].get<std::string>();
    if (action != "load" && action != "save") return refuse(400, "action is load or save");
    const std::string& text = m["text"].get_ref<const std::string&>();
    PresetStore store(coreType_);
    store.SetPresetDir(controller_.presetDir());
    Preset preset{};
    // A negative count means the text is over the INI size limit, 0 means nothing usable was
    // found, and a positive count means preset was filled.
    const int read = store.ReadPresetText(text, preset);
    if (read < 0) {
        return refuse(413, "file too large (more than " + std::to_string(kIniMaxFileBytes) + " bytes)");
    }
    if (read == 0) return refuse(400, "Load failed - no relevant data found");
    if (action == "load") {
        // The request carries the address of the local preset, which stays alive until Post
        // returns. Both the live and the backup records are then shown to every page.
        Request(ui::kRequestReplacePreset, reinterpret_cast<intptr_t>(&preset), sizeof preset);
        BroadcastRecord(ui::kSlotPreset);
        BroadcastRecord(ui::kSlotBackupPreset);
        reply.body = Dump(json{{"loaded", std::string(preset.presetname, strnlen(preset.presetname, sizeof preset.presetname))}});
        return reply;
    }
    std::string name;
    if (m.contains("name") && m["name"].is_string()) name = m["name"].get<std::string>();
    if (const std::string problem = PresetNameProblem(name); !problem.empty()) {
        return refuse(400, problem);
    }
    if (IsReferencePresetName(name)) return refuse(400, "You don't mean that.");
    // Only a JSON true allows an overwrite; a 1 or "true" does not.
    const bool overwrite = m.contains("overwrite") && m["overwrite"] == true;
    std::vector<std::string> list;
    store.BuildPresetList(list, 0);
    const auto existing = std::find_if(list.begin(), list.end(),
                                       [&](const std::string& e) { return SamePresetName(e, name); });
    if (existing != list.end()) {
        // An existing preset matched in another letter case takes its stored spelling, so the save
        // replaces that preset instead of adding a near-duplicate.
        name = *existing;
        if (!overwrite) return refuse(409, "A preset named " + name + " exists.", {{"exists", name}});
    }
    // The field is zeroed first and at most its size minus one bytes are copied, so the saved name
    // always ends in NUL.
    std::memset(preset.presetname, 0, sizeof preset.presetname);
    std::memcpy(preset.presetname, name.data(), std::min(name.size(), sizeof preset.presetname - 1));
    if (store.SaveLivePreset(preset) != 1) return refuse(500, "cannot write the preset " + name);
    // Asks for a fresh list. Its delivery updates presetList_ and broadcasts it to every page.
    Request(ui::kRequestPresetList, 0);
    reply.body = Dump(json{{"saved", name}});
    return reply;
}

void WebFront::Request(int code, intptr_t a, intptr_t b) {
    // The packet worker answers peers under the same lock; one request at a time.
    const auto lock = controller_.LockRecords();
    controller_.OnWindowRequest(code, a, b);
}

std::string WebFront::RecordMessage(int slot) {
    // Any slot other than the preset or backup slot reads the global record. A missing record
    // sends an empty byte array.
    const int kind = slot == ui::kSlotPreset         ? kKindPreset
                     : slot == ui::kSlotBackupPreset ? kKindBackupPreset
                                                     : kKindGlobal;
    std::vector<uint8_t> bytes;
    {
        const auto lock = controller_.LockRecords();
        int size = 0;
        const auto* record = static_cast<const uint8_t*>(controller_.GetRecord(kind, &size));
        if (record != nullptr && size > 0) bytes.assign(record, record + size);
    }
    return json{{"t", "rec"}, {"slot", slot}, {"bytes", bytes}}.dump();
}

void WebFront::BroadcastRecord(int slot) {
    if (broadcastText) broadcastText(RecordMessage(slot));
}

void WebFront::BroadcastList() {
    if (broadcastText) broadcastText(Dump(json{{"t", "list"}, {"names", ValidUtf8(presetList_)}}));
}

// The core's identification lines, then the live audio's.
std::vector<std::string> WebFront::SystemInfo() {
    // The lock covers only BuildIdentify. The text lines and audio lines are made after it is
    // released.
    unsigned char identify[kIdentifyPacketSize] = {};
    {
        const auto lock = controller_.LockRecords();
        controller_.BuildIdentify(identify);
    }
    const auto lines = ui::SystemInfoLines(identify);
    std::vector<std::string> all(lines.begin(), lines.end());
    if (audioInfo) {
        for (std::string& line : audioInfo()) all.push_back(std::move(line));
    }
    return ValidUtf8(all);
}

std::string WebFront::Hello() {
    // Refreshes systemInfo_, so SlowTick later compares against what the newest page received.
    systemInfo_ = SystemInfo();
    json j{{"t", "hello"},
           {"core", coreType_},
           {"systemInfo", json(systemInfo_)},
           {"list", ValidUtf8(presetList_)}};
    // Each record message is dumped and parsed back so the hello carries the same objects a later
    // "rec" broadcast sends.
    j["records"] = json::array({json::parse(RecordMessage(ui::kSlotPreset)),
                                json::parse(RecordMessage(ui::kSlotBackupPreset)),
                                json::parse(RecordMessage(ui::kSlotGlobal))});
    return Dump(j);
}

void WebFront::Error(uint64_t client, const std::string& text, const std::string& caption) {
    json j{{"t", "error"}, {"error", text}};
    if (!caption.empty()) j["caption"] = caption;
    if (sendText) sendText(client, Dump(j));
}

void WebFront::Ack(uint64_t client, int64_t seq) {
    if (sendText) sendText(client, Dump(json{{"t", "ack"}, {"seq", seq}}));
}

void WebFront::OnMessage(uint64_t client, std::string_view text) {
    // The length check comes before parsing, so an oversized message is never parsed.
    if (text.size() > kMaxMessageBytes) return Error(client, "message too long");
    const json m = json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object() || !m.contains("op") || !m["op"].is_string()) {
        return Error(client, "malformed message");
    }
    const std::string op = m["op"].get<std::string>();
    // Accepts only integer JSON numbers: 2.0 or "2" fails, and the caller reports the missing
    // field.
    const auto integer = [&](const char* key, int64_t& out) {
        if (!m.contains(key) || !m[key].is_number_integer()) return false;
        out = m[key].get<int64_t>();
        return true;
    };
    const auto text_of = [&](const char* key, std::string& out) {
        if (!m.contains(key) || !m[key].is_string()) return false;
        out = m[key].get<std::string>();
        return true;
    };
    // An edit may carry the page's sequence number: the page is told "ack" with it
    // once the record holding the edit has gone out to every page (or at once, after
    // the error, when the edit is refused).
    int64_t seq = 0;
    const bool hasSeq = integer("seq", seq);
    // The ack follows the error, so a page waiting on that sequence number is released even when
    // its edit is refused.
    const auto refuse = [&](const std::string& why) {
        Error(client, why);
        if (hasSeq) Ack(client, seq);
    };
    if (op == "set") {
        int64_t page = 0, index = 0, value = 0;
        if (!integer("page", page) || !integer("control", index) || !integer("value", value)) {
            return refuse("set needs page, control and value");
        }
        // Bounds are checked on the 64-bit values before narrowing to int, so a huge number cannot
        // wrap into a valid index.
        if (page > 1000 || index > 100000 || page < 0 || index < 0) {
            return refuse("no such control");
        }
        const ControlSpec* c = FindEditable(coreType_, static_cast<int>(page), static_cast<int>(index));
        if (c == nullptr) return refuse("no such control");
        const int lo = std::min(c->min, c->max);
        const int hi = std::max(c->min, c->max);
        // Uses the ordered lo..hi range, so a reversed slider accepts the same values it lists.
        if (value < lo || value > hi) return refuse("value out of range");
        const bool preset = c->record == FieldRecord::Preset;
        // The ack is queued, not sent. FlushEdits sends it after the record with this edit has
        // been broadcast.
        if (hasSeq) (preset ? presetAcks_ : globalAcks_).push_back({client, seq});
        Edit(preset, {c->offset, static_cast<int>(ui::FieldTypeFromFlags(c->flags)),
                      static_cast<int32_t>(value)});
        return;
    }
    if (op == "bypass") {
        int64_t value = 0;
        const ui::CoreUiInfo* info = ui::FindCoreUi(coreType_);
        if (!integer("value", value) || (value != 0 && value != 1) || info == nullptr) {
            return refuse("bypass needs value 0 or 1");
        }
        if (hasSeq) globalAcks_.push_back({client, seq});
        // Bypass is a one-byte field in the global record at the core's bypass offset, and it
        // takes the same pending-edit path as "set".
        Edit(false, {info->bypassOffset, static_cast<int>(ui::FieldType::kUint8),
                     static_cast<int32_t>(value)});
        return;
    }
    if (op == "list") {
        Request(ui::kRequestPresetList, 0);
        return;
    }
    if (op == "load" || op == "delete") {
        std::string name;
        // Load and delete report problems with Error only, so a seq they carry is never
        // acknowledged.
        if (!text_of("name", name) || name.empty()) return Error(client, "no preset selected");
        const char* caption = op == "load" ? "Load Preset" : "Delete Preset";
        if (const std::string problem = PresetNameProblem(name); !problem.empty()) {
            return Error(client, problem, caption);
        }
        if (op == "load") {
            // The name's buffer stays valid through Request, which calls the controller before
            // returning.
            Request(ui::kRequestLoadPreset, reinterpret_cast<intptr_t>(name.c_str()));
        } else {
            if (IsReferencePresetName(name)) {
                return Error(client, "The reference settings cannot be deleted.", caption);
            }
            Request(ui::kRequestDeletePreset, reinterpret_cast<intptr_t>(name.c_str()));
            // After a delete the list is requested again, so every page drops the removed name.
            Request(ui::kRequestPresetList, 0);
        }
        return;
    }
    if (op == "save") {
        std::string name;
        if (!text_of("name", name)) return Error(client, "A preset needs a name.", "Save Preset");
        if (const std::string problem = PresetNameProblem(name); !problem.empty()) {
            return Error(client, problem, "Save Preset");
        }
        // Names compare as the preset store compares them: the reference name in
        // any case is refused at once; an existing preset in another letter case is
        // that preset, named in the question and replaced by the save.
        if (IsReferencePresetName(name)) {
            return Error(client, "You don't mean that.", "Overwriting the reference settings?");
        }
        const bool overwrite = m.contains("overwrite") && m["overwrite"] == true;
        // Matches against the last delivered list, not the store on disk, unlike the upload path
        // in Post.
        const auto existing =
            std::find_if(presetList_.begin(), presetList_.end(),
                         [&](const std::string& e) { return SamePresetName(e, name); });
        if (existing != presetList_.end()) {
            name = *existing;
            if (!overwrite) {
                // Only the asking page hears that the name exists. Nothing is saved until it
                // repeats the save with overwrite true.
                if (sendText) sendText(client, Dump(json{{"t", "exists"}, {"name", name}}));
                return;
            }
        }
        Request(ui::kRequestSavePreset, reinterpret_cast<intptr_t>(name.c_str()));
        // Pages receive the live preset record again right after the save request, then a fresh
        // list.
        BroadcastRecord(ui::kSlotPreset);
        Request(ui::kRequestPresetList, 0);
        return;
    }
    if (op == "loudnessReset") {
        if (!loudnessReset) {
            return Error(client, "no loudness is measured (serve measures the loudness of --pcm audio only)");
        }
        loudnessReset();
        return;
    }
    if (op == "swap") {
        Request(ui::kRequestSwapPresets);
        return;
    }
    if (op == "ping") {
        Request(ui::kRequestAudioPing);
        // Marks a ping as sent; the next "pong" consumes the mark, so repeated pongs give one
        // edit.
        pingPending_ = true;
        return;
    }
    if (op == "pong") {
        // As the window's "Pong": only while a ping is pending, the measured delay
        // goes into the global record's meter delay as an edit.
        const ui::CoreUiInfo* info = ui::FindCoreUi(coreType_);
        // A negative meterDelayOffset means the core has no meter delay field, and the pong is
        // ignored.
        if (!pingPending_ || info == nullptr || info->meterDelayOffset < 0) return;
        pingPending_ = false;
        Edit(false, {info->meterDelayOffset, static_cast<int>(ui::FieldType::kUint16),
                     ui::MeterDelayFromCounters(pingA_, pingB_)});
        return;
    }
    Error(client, "unknown op");
}

// Queues a field change for the preset or global record. It flushes now when the record's set
// gate's Change() returns true, otherwise FastTick flushes later. It also sends the changed
// request when the matching changed gate returns true, otherwise SlowTick sends it.
void WebFront::Edit(bool preset, const PendingField& field) {
    auto& pending = preset ? pendingPreset_ : pendingGlobal_;
    // A newer value of the same field replaces the waiting one.
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const PendingField& p) { return p.offset == field.offset; });
    if (it != pending.end()) {
        *it = field;
    } else {
        pending.push_back(field);
    }
    if ((preset ? presetSet_ : globalSet_).Change()) FlushEdits(preset);
    if ((preset ? presetChanged_ : globalChanged_).Change()) {
        Request(preset ? ui::kRequestPresetChanged : ui::kRequestGlobalChanged);
    }
}

// The waiting fields merged into the newest record, under the records lock, sent
// with code 4 (preset, with the modified mark) or 8, and shown to every page.
void WebFront::FlushEdits(bool preset) {
    auto& pending = preset ? pendingPreset_ : pendingGlobal_;
    if (pending.empty()) return;
    const int slot = preset ? ui::kSlotPreset : ui::kSlotGlobal;
    {
        const auto lock = controller_.LockRecords();
        int size = 0;
        const auto* live = static_cast<const uint8_t*>(
            controller_.GetRecord(preset ? kKindPreset : kKindGlobal, &size));
        // With no live record the edits and their acks stay queued for the next flush.
        if (live == nullptr || size <= 0) return;
        std::vector<uint8_t> record(live, live + size);
        for (const PendingField& p : pending) {
            ui::FieldRef ref;
            ref.ptr = record.data() + p.offset;
            ref.type = static_cast<ui::FieldType>(p.fieldType);
            ref.Write(p.value);
        }
        if (preset) {
            // A preset edit also marks the name field as modified before the record is sent.
            ui::AddModifiedMark(reinterpret_cast<char*>(record.data()) + ui::kPresetNameOffset,
                                ui::kPresetNameFieldSize);
        }
        controller_.OnWindowRequest(preset ? ui::kRequestPresetSet : ui::kRequestGlobalSet,
                                    reinterpret_cast<intptr_t>(record.data()), size);
    }
    // Clearing and broadcasting happen after the lock's scope ends; RecordMessage takes the lock
    // itself.
    pending.clear();
    BroadcastRecord(slot);
    auto& acks = preset ? presetAcks_ : globalAcks_;
    // Acks go out after the broadcast, so a page sees the record holding its edit before the ack
    // arrives.
    for (const auto& [client, seq] : acks) Ack(client, seq);
    acks.clear();
}

void WebFront::MeterTick() {
    Request(ui::kRequestMeters);
}

// Sends any edits held back because Change() did not flush them, once the gate's Tick() allows it.
void WebFront::FastTick() {
    if (presetSet_.Tick()) FlushEdits(true);
    if (globalSet_.Tick()) FlushEdits(false);
}

void WebFront::SlowTick() {
    if (presetChanged_.Tick()) Request(ui::kRequestPresetChanged);
    if (globalChanged_.Tick()) Request(ui::kRequestGlobalChanged);
    // The live audio's counters move on their own: pages get changed lines once
    // a second.
    if (audioInfo && ++infoTicks_ >= 4) {
        infoTicks_ = 0;
        std::vector<std::string> info = SystemInfo();
        if (info != systemInfo_) {
            systemInfo_ = std::move(info);
            if (broadcastText) broadcastText(Dump(json{{"t", "info"}, {"systemInfo", systemInfo_}}));
        }
    }
}

void WebFront::OnDelivery(int code, const std::vector<uint8_t>& data, int length) {
    switch (code) {
        case ui::kDeliverMeter:
            // Reads the ping words only when the delivery's size matches the core's meter size.
            // Word i is bytes 4i..4i+3 in host byte order.
            if (const ui::CoreUiInfo* info = ui::FindCoreUi(coreType_);
                info != nullptr && static_cast<int>(data.size()) == info->meterSize) {
                const auto word = [&](int index) {
                    uint32_t value = 0;
                    std::memcpy(&value, data.data() + 4 * index, sizeof value);
                    return value;
                };
                pingA_ = word(info->pingWordA);
                pingB_ = word(info->pingWordB);
            }
            // The raw meter bytes go to every page whether or not the size matched.
            if (broadcastBinary) broadcastBinary(std::string(data.begin(), data.end()));
            break;
        case ui::kDeliverPresetList:
            // Only list number 0 replaces presetList_ and is broadcast; other list numbers are
            // ignored.
            if (length == 0) {
                const std::string text(data.begin(), data.end());
                presetList_ = ui::SplitPresetList(text.c_str());
                BroadcastList();
            }
            break;
        // Record deliveries re-broadcast the controller's live record, read again under the lock,
        // rather than the delivered bytes.
        case ui::kDeliverPreset: BroadcastRecord(ui::kSlotPreset); break;
        case ui::kDeliverBackupPreset: BroadcastRecord(ui::kSlotBackupPreset); break;
        case ui::kDeliverGlobal: BroadcastRecord(ui::kSlotGlobal); break;
        default: break;
    }
}

}  // namespace tessel::web
