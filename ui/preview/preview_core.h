// A stand-in for a processing core behind the control window, so that the window
// of every core type can be seen and driven without that core: it holds records of
// the core type's sizes (the 5.1 core's reference settings, zeros for the others),
// makes a meter record whose bytes move, answers the window's requests as a core
// would (edits are kept, presets are files in a folder of its own) and writes one
// line per request to a log ("request <code> <argument>").
//
// Plain C++: the window is reached only through the deliver function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tessel::ui {

// The context record (684 bytes) the window's system information shows: version,
// core type at byte 12, TCP port, ini file, preset directory, core context.
std::vector<unsigned char> PreviewContextRecord(int coreType, const std::string& presetDir);

// The inner core's presets the secondary lists (1 and 2) offer.
const std::vector<std::string>& PreviewSecondaryList(int list);

// The presets AddSamplePresets puts into the folder.
const std::vector<std::string>& PreviewSamplePresetNames();

class PreviewCore {
public:
    // (delivery code, data, size); for a preset list the size is the list number.
    using DeliverFn = std::function<void(int code, const void* data, int size)>;

    // presetDir must exist; presets are "<name>.preview" files in it.
    PreviewCore(int coreType, std::filesystem::path presetDir, DeliverFn deliver,
                std::ostream* log);

    // The window's request callback (user data: the PreviewCore).
    static void Callback(void* user, int code, intptr_t a, intptr_t b, intptr_t c, intptr_t d);
    void OnRequest(int code, intptr_t a, intptr_t b, intptr_t c, intptr_t d);

    int coreType() const { return coreType_; }
    bool supported() const { return !preset_.empty(); }
    std::vector<uint8_t>& meter() { return meter_; }
    std::vector<uint8_t>& preset() { return preset_; }
    std::vector<uint8_t>& backup() { return backup_; }
    std::vector<uint8_t>& global() { return global_; }
    // Request codes in the order they arrived.
    const std::vector<int>& requests() const { return requests_; }
    void ClearRequests() { requests_.clear(); }
    // The presets in the folder, sorted.
    std::vector<std::string> PresetNames() const;
    // Saves the current settings under each of PreviewSamplePresetNames() (the
    // folder's Load and Save lists then show what a user's folder would); returns how
    // many were written. The current preset is left as it was.
    int AddSamplePresets();
    // When false the meter record keeps its bytes (tests set them themselves).
    void SetMeterMoving(bool moving) { meterMoving_ = moving; }

private:
    void DeliverRecord(int code, const std::vector<uint8_t>& record);
    void DeliverList(int list);
    void MoveMeter();
    void Keep(std::vector<uint8_t>& record, intptr_t data, intptr_t size);
    bool Load(const std::string& name);
    bool Save(const std::string& name);
    bool Delete(const std::string& name);
    std::filesystem::path PresetPath(const std::string& name) const;

    int coreType_;
    std::filesystem::path presetDir_;
    DeliverFn deliver_;
    std::ostream* log_;
    std::vector<uint8_t> meter_;
    std::vector<uint8_t> preset_;
    std::vector<uint8_t> backup_;
    std::vector<uint8_t> global_;
    std::vector<int> requests_;
    std::string listText_;
    uint32_t meterTick_ = 0;
    bool meterMoving_ = true;
};

}  // namespace tessel::ui
