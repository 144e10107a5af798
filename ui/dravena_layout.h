// The 5.1 core's window layout as data: the meter panel, the "Large Meters" page (as a
// page and torn off) and the fifteen parameter pages, control by control, with each
// control's position, bound field, label kind, range and flags. The Win32 page factory
// walks these tables; the native tests check them against the records' field offsets.
#pragma once

#include "ui/codes.h"
#include "ui/meter_paint.h"

#include <string>
#include <vector>

namespace tessel::ui {

enum class ControlType {
    Slider,
    CheckButton,
    Selector,
    Label,
    PushButton,
    MeterBar,
    MovingScale,  // dB numbers that follow a meter byte
    FixedScale,   // a column of fixed labels
};

// Which record a control's field lies in.
enum class FieldRecord { None, Preset, Global, Meter };

// When the control is visible: always, only while the core runs five bands (type 4),
// only while it runs four, only while type 1 runs three bands, or only while it runs
// two.
enum class Visibility { Always, FiveBands, FourBands, ThreeBands, TwoBands };

enum class Align { Left, Center, Right };

struct ControlSpec {
    ControlType type = ControlType::Label;
    std::string caption;  // slider/label caption (a format for number label kinds)
    FieldRecord record = FieldRecord::None;
    int offset = -1;           // byte offset of the bound field in its record
    std::string key;           // the field's name in the core's field table, if it has one
    int secondaryOffset = -1;  // meter bars: secondary meter byte, -1 for none
    int labelKind = 0;
    int x = 0, y = 0, w = 0, h = 0;
    int min = 0, max = 100;
    unsigned flags = 0;  // slider/check creation flags (kFlag... of ui/field.h)
    int action = 0;      // action code passed with notifications (see ActionFromFlags)
    int actionParam = 0;
    std::vector<std::string> items;  // selector items
    int listHeight = 0;              // selector drop-down height
    Visibility visibility = Visibility::Always;
    Align align = Align::Center;
    bool smallFont = false;    // labels: the 10-pixel font of the meter captions
    bool clientEdge = false;   // push buttons with WS_EX_CLIENTEDGE
    bool pressReport = false;  // push button reports press and release
    // Meter bars.
    bool reverse = false;
    bool horizontal = false;
    unsigned hiddenEdges = 0;
    Pixel primary = kAmber;
    Pixel secondary = kMeterRed;
    // Scales: the moving scale's kind, or the fixed scale's set number.
    int scaleKind = 0;
};

// Pages whose content another part of the window builds.
enum class PageContent {
    Controls,     // built from `controls`
    SystemInfo,   // the system information panel
    LargeMeters,  // the "Large Meters" page (controls from LargeMetersControls)
    LoadPreset,   // presets panel, load form
    SavePreset,   // presets panel, save form
    CorePresets,  // the programs' preset choice of types 7 and 8
};

struct PageSpec {
    std::string name;
    PageContent content = PageContent::Controls;
    int containerKind = 0;  // 0 plain, 4 large meters, 5 shows meter bars
    int width = 400;
    int height = 200;
    bool backupButton = true;  // load form: with the "Backup Preset" button
    std::vector<ControlSpec> controls;
};

inline constexpr int kMeterPanelX = 10;
inline constexpr int kMeterPanelY = 10;
inline constexpr int kMeterPanelWidth = 248;
inline constexpr int kMeterPanelHeight = 89;
inline constexpr const char* kMeterPanelName = "TesselMeters";
inline constexpr int kLargeMetersTornOffHeight = 366;
// The moving scales need a position before the first meter record: the page puts this
// value into meter bytes 38 and 40 of the record copy when it is built.
inline constexpr int kScaleStartValue = 223;
inline constexpr int kInputAgcMaxGainByte = 38;
inline constexpr int kBand1MaxGainByte = 40;

// The meter panel's controls (bars and group captions), positions within the panel.
const std::vector<ControlSpec>& MeterPanelControls();

// The "Large Meters" page's controls; torn off it adds the downward-expander section
// and the spatial-enhancement bar.
const std::vector<ControlSpec>& LargeMetersControls(bool tornOff);

// The fifteen pages in selector order.
const std::vector<PageSpec>& DravenaPages();

// One group of thin meter bars as the meter panel lays them out: bars `width` wide,
// `pitch` apart, edges hidden between neighbours, and a caption under the group.
struct BarGroup {
    std::string caption;
    std::vector<std::string> barCaptions;
    std::vector<int> primaryBytes;
    std::vector<int> secondaryBytes;  // empty, or one per bar
    bool reverse = false;
    Pixel primary = kAmber;
    Pixel secondary = kMeterRed;
    int pitch = 8;
};
// Lays out groups from x = 0 the way the meter panel does (bars `barHeight` tall at
// y = 0, captions at y = barHeight, 9 tall) and appends them to out.
void LayoutBarGroups(const std::vector<BarGroup>& groups, int barHeight,
                     std::vector<ControlSpec>* out);

}  // namespace tessel::ui
