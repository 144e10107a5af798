/*
 * Builds the note that PluginDescription adds to a control's Turtle comment: SliderOf finds the
 * control window's slider for the port, Reading renders the port's minimum, default and maximum
 * through that slider's label formatter, and WindowScale joins the readings into one sentence.
 * Toggles, enumerations, ports with a unit, ports without a slider and sliders that show only the
 * bare number get an empty note.
 */
#include "lv2/window_scale.h"

#include "ui/dravena_layout.h"
#include "ui/label_kinds.h"

namespace tessel::lv2 {
namespace {

// The value part of a slider's text: what follows its caption ("B1 agc drive:
// +0.24 dB" gives "+0.24 dB").
std::string Reading(const ui::ControlSpec& slider, int value) {
    char text[128];
    ui::LabelText(slider.labelKind, slider.caption.c_str(), value, text, sizeof text);
    std::string s = text;
    // The last ": " is used, so a caption that itself contains ": " still yields only the value. A
    // label without it is returned whole.
    const size_t colon = s.rfind(": ");
    return colon == std::string::npos ? s : s.substr(colon + 2);
}

const ui::ControlSpec* SliderOf(const ControlPort& port) {
    const ui::FieldRecord record =
        port.record == RecordId::kPreset ? ui::FieldRecord::Preset : ui::FieldRecord::Global;
    for (const ui::PageSpec& page : ui::DravenaPages()) {
        for (const ui::ControlSpec& c : page.controls) {
            // The first slider across all pages that matches on record and byte offset wins.
            if (c.type == ui::ControlType::Slider && c.record == record &&
                c.offset == port.offset) {
                return &c;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::string WindowScale(const ControlPort& port) {
    if (port.toggle || port.enumeration || port.unit != Unit::kNone) return {};
    const ui::ControlSpec* slider = SliderOf(port);
    if (slider == nullptr) return {};
    const int values[3] = {port.minimum, port.defaultValue, port.maximum};
    std::string readings[3];
    bool onlyNumbers = true;
    for (int i = 0; i < 3; ++i) {
        readings[i] = Reading(*slider, values[i]);
        onlyNumbers = onlyNumbers && readings[i] == std::to_string(values[i]);
    }
    if (onlyNumbers) return {};
    std::string s = "The control window reads " + std::to_string(values[0]) + " as " + readings[0];
    // The default is named only when it differs from both ends. For example, minimum 0, default 0
    // and maximum 100 gives only the 0 and 100 readings.
    if (values[1] != values[0] && values[1] != values[2]) {
        s += ", " + std::to_string(values[1]) + " (the default) as " + readings[1] + ",";
    }
    return s + " and " + std::to_string(values[2]) + " as " + readings[2] + ".";
}

}  // namespace tessel::lv2
