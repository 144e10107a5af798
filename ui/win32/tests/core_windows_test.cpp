// The control window of every supported core type in real windows, fed by the
// preview's simulated core: the page list, every control that edits a field, the
// meter panel, "Core Presets", the empty window of an unsupported type, the display
// names of types 3 and 5 and the size check. One test runs the preview program
// itself and reads the requests it prints.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ui/codes.h"
#include "ui/core_layout.h"
#include "ui/core_table.h"
#include "ui/preview/preview_core.h"
#include "ui/tests/ui_test_support.h"
#include "ui/win32/controls.h"
#include "ui/win32/core_presets_panel.h"
#include "ui/win32/lumeno_lib.h"
#include "ui/win32/meter_bar.h"
#include "ui/win32/presets_panel.h"
#include "ui/win32/slider.h"
#include "ui/win32/tests/message_pump.h"

namespace tessel::ui {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedMessageBox;
using wintest::MoveCursor;
using wintest::PumpFor;

// Types with a layout that every parameterised test runs; 2 and 10 are used below as unsupported
// types.
constexpr int kSupported[] = {0, 1, 3, 4, 5, 6, 7, 8, 9};

// Byte width of a field's storage, used to check that the field lies inside its record and to tell
// which bytes an edit may change; a type outside the switch gives 0.
size_t FieldWidth(const FieldRef& field) {
    switch (field.type) {
        case FieldType::kWord32:
        case FieldType::kWord32Alt: return 4;
        case FieldType::kInt16:
        case FieldType::kUint16: return 2;
        case FieldType::kInt8:
        case FieldType::kUint8: return 1;
        case FieldType::kText64: return field.textSize;
    }
    return 0;
}

// The master window of one core type with the simulated core behind it.
class CoreWindow {
public:
    // The directory name combines process id and type, so parallel test processes and the two
    // windows open at once in one test do not share files; leftovers are removed first.
    explicit CoreWindow(int type) : type_(type) {
        dir_ = fs::temp_directory_path() /
               ("core-windows-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(type));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ui_ = std::make_unique<LumenoLib>();
        core_ = std::make_unique<PreviewCore>(
            type, dir_,
            [this](int code, const void* data, int size) { ui_->Deliver(code, data, size, 0, 0); },
            &log_);
        // A still meter keeps the meter bytes exactly as the tests write them.
        core_->SetMeterMoving(false);
        // Window requests reach the core through a static callback, with the core as context.
        ui_->SetRequestCallback(&PreviewCore::Callback, core_.get());
        ok_ = ui_->Open(GetModuleHandleA(nullptr), "Core window test", kFreeStandingParent, 20, 20,
                        426, 352, 0);
        // The type and its context record are given only after the window is open.
        const auto context = PreviewContextRecord(type, "C:\\presets\\");
        ui_->SetCoreInfo(type, context.data());
    }
    // The window closes before the library is dropped, and 20 ms of message pumping lets pending
    // messages finish before the directory goes.
    ~CoreWindow() {
        ui_->Close();
        ui_.reset();
        PumpFor(20);
        fs::remove_all(dir_);
    }

    bool ok() const { return ok_; }
    LumenoLib& ui() { return *ui_; }
    PreviewCore& core() { return *core_; }
    std::string log() const { return log_.str(); }
    uint8_t* Slot(int slot) { return ui_->state().Slot(slot); }
    // The size comes from the table for the type, not from the window.
    int SlotSize(int slot) const { return ui::SlotSize(type_, slot); }

    // Lets every throttled send go out and the counters run back to idle.
    void SettleThrottles() {
        // Two rounds of both ticks; the request list is then emptied, so only what the next action
        // causes gets checked.
        for (int i = 0; i < 2; ++i) {
            ui_->state().FastTick();
            ui_->state().SlowTick();
        }
        core_->ClearRequests();
    }

private:
    int type_;
    fs::path dir_;
    std::ostringstream log_;
    std::unique_ptr<LumenoLib> ui_;
    std::unique_ptr<PreviewCore> core_;
    bool ok_ = false;
};

template <typename T>
std::vector<T*> ControlsOf(const CContainer* container) {
    // Controls of type T in container order; a null container gives an empty list.
    std::vector<T*> found;
    if (container == nullptr) return found;
    for (const auto& c : container->controls())
        if (auto* t = dynamic_cast<T*>(c.get())) found.push_back(t);
    return found;
}

// The text used to name a control in failure messages.
std::string Describe(int type, const CContainer& page, const CControl& control) {
    char title[256] = {};
    GetWindowTextA(control.hwnd(), title, sizeof title);
    return "type " + std::to_string(type) + ", page \"" + page.name() + "\", control " +
           std::to_string(control.index()) + " \"" + title + "\"";
}

// The user's action on one control: a slider dragged (both buttons, 200 pixels
// towards the farther end), a check button clicked, a selector's next item chosen.
bool Act(CControl* control) {
    if (auto* slider = dynamic_cast<CSlider*>(control)) {
        const int value = slider->value();
        // Which end is farther: the position says it (-65536 .. 65536).
        const bool up = slider->position() <= 0;
        // The cursor is placed before the button press, so the slider records 600,500 as its press
        // point and the move below is 200 pixels from it.
        MoveCursor(600, 500);
        SendMessageA(slider->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
        // While the slider holds the mouse no other message may run in between.
        SetCursorPos(600, up ? 300 : 700);
        // Both button flags are passed as held, which is the both-buttons drag the comment above
        // describes.
        SendMessageA(slider->hwnd(), WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, 0);
        SendMessageA(slider->hwnd(), WM_LBUTTONUP, 0, 0);
        // Success means the value changed; dragging towards the farther end leaves room to move.
        return slider->value() != value;
    }
    if (auto* check = dynamic_cast<CCheckButton*>(control)) {
        HWND button = check->buttonWindow();
        // The check state is flipped first, then BN_CLICKED goes to the control window carrying
        // the button's id, as the button itself would send it.
        SendMessageA(button, BM_SETCHECK, check->checked() ? BST_UNCHECKED : BST_CHECKED, 0);
        SendMessageA(check->hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
        return true;
    }
    if (auto* selector = dynamic_cast<CSelector*>(control)) {
        const int n = selector->count();
        if (n == 0) return false;
        // Steps to the next item and wraps: with no selection (-1) it picks 0, with 3 items and 2
        // selected it picks 0, and with a single already selected item it fails.
        const int next = (std::max(selector->selection(), -1) + 1) % n;
        if (next == selector->selection()) return false;
        HWND combo = selector->comboWindow();
        SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(next), 0);
        SendMessageA(selector->hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELENDOK),
                     reinterpret_cast<LPARAM>(combo));
        return true;
    }
    // Any other control type counts as not movable.
    return false;
}

// Gives instance names such as "type7".
std::string TypeName(const ::testing::TestParamInfo<int>& param) {
    return "type" + std::to_string(param.param);
}

class EveryCoreType : public ::testing::TestWithParam<int> {};

TEST_P(EveryCoreType, PagesInTheLayoutsOrderAndTheNamedMeterPanel) {
    const int type = GetParam();
    CoreWindow w(type);
    ASSERT_TRUE(w.ok());
    const CoreLayout* layout = FindCoreLayout(type);
    ASSERT_NE(layout, nullptr);
    std::vector<std::string> expected;
    for (const PageSpec& p : layout->pages) expected.push_back(p.name);
    EXPECT_EQ(w.ui().pageNames(), expected);
    ASSERT_NE(w.ui().meterPanel(), nullptr);
    EXPECT_EQ(w.ui().meterPanel()->name(), layout->meterPanelName);
    // The window opens on "Load Preset" and asked for the records and lists.
    ASSERT_NE(w.ui().currentPage(), nullptr);
    EXPECT_EQ(w.ui().currentPage()->name(), "Load Preset");
    const auto& r = w.core().requests();
    // Each of these must appear at least once in the requests so far; their order is not checked.
    for (int code : {kRequestPreset, kRequestBackupPreset, kRequestGlobal, kRequestPresetList}) {
        EXPECT_NE(std::find(r.begin(), r.end(), code), r.end()) << code;
    }
    for (const PageSpec& p : layout->pages) {
        CContainer* page = w.ui().FindPage(p.name);
        ASSERT_NE(page, nullptr) << p.name;
        EXPECT_EQ(page->kind(), p.containerKind) << p.name;
        // Only load-preset pages are checked for the backup button.
        if (p.content == PageContent::LoadPreset) {
            auto* panel = dynamic_cast<PresetsPanel*>(page);
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->hasBackupButton(), p.backupButton) << p.name;
        }
    }
}

TEST_P(EveryCoreType, EveryBoundControlWritesItsFieldAndSendsItsRecord) {
    const int type = GetParam();
    CoreWindow w(type);
    ASSERT_TRUE(w.ok());
    uint8_t* preset = w.Slot(kSlotPreset);
    uint8_t* global = w.Slot(kSlotGlobal);
    const int presetSize = w.SlotSize(kSlotPreset);
    const int globalSize = w.SlotSize(kSlotGlobal);
    int moved = 0;
    for (const std::string& name : w.ui().pageNames()) {
        CContainer* page = w.ui().FindPage(name);
        ASSERT_NE(page, nullptr);
        w.ui().ShowPage(name);
        for (const auto& owned : page->controls()) {
            CControl* control = owned.get();
            const FieldRef& field = control->field();
            const int action = control->action();
            // Only controls that have a field and one of the three edit actions are exercised.
            if (!field.bound() || (action != kActionPresetEdited && action != kActionGlobalEdited &&
                                   action != kActionProgramPreset)) {
                continue;
            }
            const auto* at = static_cast<const uint8_t*>(field.ptr);
            // The field's address decides which record it belongs to; belonging to neither fails
            // the control.
            const bool inPreset = at >= preset && at < preset + presetSize;
            const bool inGlobal = at >= global && at < global + globalSize;
            const std::string what = Describe(type, *page, *control);
            ASSERT_TRUE(inPreset || inGlobal) << what;
            const uint8_t* record = inPreset ? preset : global;
            const int size = inPreset ? presetSize : globalSize;
            const size_t offset = static_cast<size_t>(at - record);
            const size_t width = FieldWidth(field);
            // The whole field must fit inside its record.
            ASSERT_LE(offset + width, static_cast<size_t>(size)) << what;
            // The global-edit action must go with exactly the fields in the global record.
            EXPECT_EQ(action == kActionGlobalEdited, inGlobal) << what;

            // Throttles settle before the snapshot, so sends from earlier controls are not counted
            // against this one.
            w.SettleThrottles();
            const std::vector<uint8_t> before(record, record + size);
            if (!Act(control)) {
                ADD_FAILURE() << what << ": could not be moved";
                continue;
            }
            ++moved;
            const std::vector<uint8_t> after(record, record + size);
            bool changedInside = false;
            // Every byte outside the field must stay the same, except the preset name bytes on a
            // preset edit.
            for (size_t i = 0; i < static_cast<size_t>(size); ++i) {
                const bool inside = i >= offset && i < offset + width;
                // A preset edit also marks the preset's name modified.
                const bool nameField = inPreset && i >= kPresetNameOffset &&
                                       i < kPresetNameOffset + kPresetNameFieldSize;
                if (inside) {
                    changedInside |= before[i] != after[i];
                } else if (!nameField) {
                    EXPECT_EQ(before[i], after[i]) << what << ": byte " << i << " changed";
                }
            }
            EXPECT_TRUE(changedInside) << what << ": field at " << offset << " unchanged";
            const auto& requests = w.core().requests();
            const int expected = inPreset ? kRequestPresetSet : kRequestGlobalSet;
            EXPECT_NE(std::find(requests.begin(), requests.end(), expected), requests.end())
                << what;
            // The program-preset action must send its program request before anything else.
            if (action == kActionProgramPreset) {
                ASSERT_FALSE(requests.empty());
                EXPECT_EQ(requests.front(), kRequestProgramPreset) << what;
            }
            // The core kept what the window sent.
            const std::vector<uint8_t>& kept = inPreset ? w.core().preset() : w.core().global();
            // The core's copy must equal the window's record after the edit.
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), record)) << what;
        }
    }
    // Every core type with parameter pages has controls to move.
    const CoreLayout* layout = FindCoreLayout(type);
    // Counts the layout's movable controls with a field and an action; every one of them must have
    // been moved, so moved may not fall short.
    size_t bound = 0;
    for (const PageSpec& p : layout->pages)
        for (const ControlSpec& c : p.controls)
            if (c.offset >= 0 && c.action != kActionNone &&
                (c.type == ControlType::Slider || c.type == ControlType::CheckButton ||
                 c.type == ControlType::Selector))
                ++bound;
    EXPECT_GE(static_cast<size_t>(moved), bound) << "type " << type;
}

TEST_P(EveryCoreType, MeterPanelBarsReadTheirListedBytes) {
    const int type = GetParam();
    CoreWindow w(type);
    ASSERT_TRUE(w.ok());
    const CoreLayout* layout = FindCoreLayout(type);
    std::vector<int> listed;
    for (const ControlSpec& c : layout->meterPanel)
        if (c.type == ControlType::MeterBar) listed.push_back(c.offset);
    const std::vector<CMeterBar*> bars = ControlsOf<CMeterBar>(w.ui().meterPanel());
    ASSERT_EQ(bars.size(), listed.size());
    // Every bar a value of its own, from its own byte.
    std::vector<uint8_t>& meter = w.core().meter();
    // The meter is cleared, then each listed byte gets a distinct value: 20, 25, 30 and so on.
    std::fill(meter.begin(), meter.end(), 0);
    for (size_t i = 0; i < listed.size(); ++i) {
        ASSERT_GE(listed[i], 0);
        ASSERT_LT(listed[i], static_cast<int>(meter.size()));
        meter[static_cast<size_t>(listed[i])] = static_cast<uint8_t>(20 + 5 * i);
    }
    // Types up to 6 show a meter record as soon as it arrives.
    const bool atOnce = type <= 6;
    // No paint left over: a bar paints whatever its byte holds when it paints.
    for (CMeterBar* bar : bars) UpdateWindow(bar->hwnd());
    // The core delivers its meter record in answer to this request.
    w.core().OnRequest(kRequestMeters, 0, 0, 0, 0);
    for (CMeterBar* bar : bars) UpdateWindow(bar->hwnd());
    if (!atOnce && !bars.empty()) {
        // Types 7, 8 and 9 show the record at the next 40 ms refresh.
        EXPECT_NE(bars.front()->shownPrimary(), 20) << "type " << type;
        // The refresh timer is driven directly rather than waited for.
        SendMessageA(w.ui().hwnd(), WM_TIMER, kTimerRefresh, 0);
        for (CMeterBar* bar : bars) UpdateWindow(bar->hwnd());
    }
    for (size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i]->shownPrimary(), 20 + 5 * static_cast<int>(i))
            << "type " << type << " bar " << i << " byte " << listed[i];
    }
}

TEST_P(EveryCoreType, LargeMetersAsAPageAndTornOff) {
    const int type = GetParam();
    CoreWindow w(type);
    ASSERT_TRUE(w.ok());
    const CoreLayout* layout = FindCoreLayout(type);
    // Number of meter bars in a control list.
    const auto barsOf = [](const std::vector<ControlSpec>& controls) {
        return static_cast<size_t>(
            std::count_if(controls.begin(), controls.end(),
                          [](const auto& c) { return c.type == ControlType::MeterBar; }));
    };
    CContainer* large = w.ui().FindPage("Large Meters");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->kind(), kContainerLargeMeters);
    EXPECT_EQ(ControlsOf<CMeterBar>(large).size(), barsOf(layout->largeMeters));
    // The moving scales' start values were put into the meter copy.
    for (const auto& [offset, value] : layout->largeMetersStart) {
        EXPECT_EQ(w.Slot(kSlotMeter)[offset], value) << "type " << type << " byte " << offset;
    }
    const auto& names = w.ui().pageNames();
    const auto at = std::find(names.begin(), names.end(), "Large Meters");
    ASSERT_NE(at, names.end());
    // Tear-off works on the current page, so "Large Meters" is selected first.
    w.ui().pageSelector()->Select(static_cast<int>(at - names.begin()));
    CContainer* torn = w.ui().TearOffCurrentPage();
    ASSERT_NE(torn, nullptr);
    RECT window;
    GetWindowRect(torn->hwnd(), &window);
    // The torn-off window must be 20 pixels taller than the layout's torn-off height.
    EXPECT_EQ(window.bottom - window.top, layout->largeMetersTornOffHeight + 20);
    EXPECT_EQ(ControlsOf<CMeterBar>(torn).size(), barsOf(layout->largeMetersTornOff));
}

TEST_P(EveryCoreType, ARecordOfTheWrongSizeNamesThatCoresRecord) {
    const int type = GetParam();
    CoreWindow w(type);
    ASSERT_TRUE(w.ok());
    ScriptedMessageBox box;
    struct Case {
        int code;
        int slot;
        std::string name;
    };
    // The meter record is named by type; the other three have fixed names.
    const std::vector<Case> cases = {{kDeliverMeter, kSlotMeter, SlotRecordName(type, kSlotMeter)},
                                     {kDeliverPreset, kSlotPreset, "Preset"},
                                     {kDeliverBackupPreset, kSlotBackupPreset, "BackupPreset"},
                                     {kDeliverGlobal, kSlotGlobal, "GlobalData"}};
    for (const Case& c : cases) {
        box.Clear();
        const int size = w.SlotSize(c.slot);
        const std::vector<uint8_t> stored(w.Slot(c.slot), w.Slot(c.slot) + size);
        // A record one byte short, filled with a marker byte so it differs from the stored bytes.
        const std::vector<uint8_t> wrong(static_cast<size_t>(size) - 1, 0x5A);
        w.ui().Deliver(c.code, wrong.data(), size - 1, 0, 0);
        // Each wrong record gives exactly one message box, and the slot must keep its old bytes.
        ASSERT_EQ(box.asked().size(), 1u) << c.name;
        EXPECT_EQ(box.asked()[0].text, "ERROR: struct size mismatch for '" + c.name + "'");
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), w.Slot(c.slot))) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryCoreType, ::testing::ValuesIn(kSupported), TypeName);

// The meter record names the size-check message uses for several types.
TEST(CoreWindows, MeterRecordNamesOfTheSizeCheck) {
    EXPECT_STREQ(SlotRecordName(0, kSlotMeter), "tesselClassicMeterData");
    EXPECT_STREQ(SlotRecordName(1, kSlotMeter), "vardoMeterData");
    EXPECT_STREQ(SlotRecordName(5, kSlotMeter), "morlinMeterData");
    EXPECT_STREQ(SlotRecordName(7, kSlotMeter), "tessel51appMeterData");
    EXPECT_STREQ(SlotRecordName(9, kSlotMeter), "wendelMeterData");
}

TEST(CoreWindows, UnsupportedTypeShowsAnEmptyWindowAndAsksNothing) {
    for (int type : {2, 10}) {
        CoreWindow w(type);
        ASSERT_TRUE(w.ok());
        // 120 ms would let the meter timer fire several times if one were running.
        PumpFor(120);  // the 20 ms meter timer would have asked several times
        EXPECT_TRUE(IsWindowVisible(w.ui().hwnd())) << type;
        EXPECT_TRUE(w.ui().containers().empty()) << type;
        EXPECT_TRUE(w.ui().pageNames().empty()) << type;
        EXPECT_TRUE(w.core().requests().empty()) << type;
        // No child window of any kind may exist.
        EXPECT_EQ(GetWindow(w.ui().hwnd(), GW_CHILD), nullptr) << type;
    }
}

TEST(CoreWindows, UnsupportedTypeAfterASupportedOneStopsAsking) {
    // The core changes from type 4 to type 2 while the window is open.
    CoreWindow w(4);
    ASSERT_TRUE(w.ok());
    // Long enough for the 20 ms meter timer to ask at least once.
    PumpFor(80);
    ASSERT_NE(std::count(w.core().requests().begin(), w.core().requests().end(), kRequestMeters),
              0);
    // The core switches to an unsupported type with no context record.
    w.ui().SetCoreInfo(2, nullptr);
    w.core().ClearRequests();
    PumpFor(120);  // the 20 ms meter timer would have asked several times
    EXPECT_TRUE(w.core().requests().empty());
    EXPECT_TRUE(w.ui().containers().empty());
    EXPECT_EQ(GetWindow(w.ui().hwnd(), GW_CHILD), nullptr);
    // The throttled sends have nothing left to send either.
    for (int i = 0; i < 3; ++i) {
        SendMessageA(w.ui().hwnd(), WM_TIMER, kTimerFastThrottle, 0);
        SendMessageA(w.ui().hwnd(), WM_TIMER, kTimerSlowThrottle, 0);
    }
    EXPECT_TRUE(w.core().requests().empty());
}

// Text of the second label on "System Info", or empty when there are fewer than two labels.
std::string CoreLine(LumenoLib& ui) {
    CContainer* info = ui.FindPage("System Info");
    const auto labels = ControlsOf<CLabel>(info);
    return labels.size() > 1 ? labels[1]->text() : std::string();
}

TEST(CoreWindows, MorlinAndItsSixteenBitTwinDifferOnlyInTheDisplayName) {
    CoreWindow morlin(3);
    CoreWindow sixteen(5);
    ASSERT_TRUE(morlin.ok() && sixteen.ok());
    EXPECT_EQ(morlin.ui().pageNames(), sixteen.ui().pageNames());
    EXPECT_EQ(morlin.ui().meterPanel()->name(), sixteen.ui().meterPanel()->name());
    EXPECT_EQ(morlin.ui().containers().size(), sixteen.ui().containers().size());
    for (const std::string& name : morlin.ui().pageNames()) {
        EXPECT_EQ(morlin.ui().FindPage(name)->controls().size(),
                  sixteen.ui().FindPage(name)->controls().size())
            << name;
    }
    // rfind with position 0 returns 0 only when the line starts with the text.
    EXPECT_EQ(CoreLine(morlin.ui()).rfind(" Core: Brenlo Morlin version 5.100", 0), 0u)
        << CoreLine(morlin.ui());
    EXPECT_EQ(CoreLine(sixteen.ui()).rfind(" Core: Brenlo Morlin (16-bit) version 5.100", 0), 0u)
        << CoreLine(sixteen.ui());
}

// "Core Presets" of types 7 and 8.
class CorePresets : public ::testing::TestWithParam<int> {
protected:
    // Types without a "Core Presets" page are skipped rather than failed.
    void SetUp() override {
        bool listed = false;
        for (const PageSpec& p : FindCoreLayout(GetParam())->pages)
            listed |= p.content == PageContent::CorePresets;
        if (!listed)
            GTEST_SKIP() << "the layout of type " << GetParam() << " lists no Core Presets";
    }
};

TEST_P(CorePresets, RowsListsChoiceAndRefresh) {
    const int type = GetParam();
    CoreWindow w(type);
    ASSERT_TRUE(w.ok());
    auto* panel = dynamic_cast<CorePresetsPanel*>(w.ui().FindPage("Core Presets"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->kind(), kContainerCorePresets);
    const auto rows = CorePresetRows(type);
    // One row for each entry of the type's core preset table.
    ASSERT_EQ(panel->rows().size(), rows.size());
    ASSERT_FALSE(rows.empty());
    uint8_t* preset = w.Slot(kSlotPreset);
    // The type asked for its lists when it was built; type 8 has only list 1.
    w.ui().ShowPage("Core Presets");
    for (const auto& row : panel->rows()) {
        // Each selector lists exactly the preview's entries of its row's list.
        const std::vector<std::string>& list = PreviewSecondaryList(row.desc.list);
        std::vector<std::string> items;
        for (int i = 0; i < row.selector->count(); ++i) items.push_back(row.selector->ItemText(i));
        EXPECT_EQ(items, list) << "program " << row.desc.program;
        // The name label shows the program's twelve characters.
        EXPECT_EQ(row.name->text(),
                  std::string(reinterpret_cast<const char*>(preset + row.desc.nameOffset), 12));
        RECT r;
        GetWindowRect(row.selector->hwnd(), &r);
        RECT l;
        GetWindowRect(row.name->hwnd(), &l);
        // Layout checks: a 3-pixel gap from label to selector, a selector 132 pixels wide, a label
        // 17 pixels tall.
        EXPECT_EQ(r.left - l.right, 3);
        EXPECT_EQ(r.right - r.left, 132);
        EXPECT_EQ(l.bottom - l.top, 17);
    }
    if (type == 7) {
        // Programs 13 and 14 list the entries of list 2.
        EXPECT_EQ(panel->rows()[13].desc.list, 2);
        EXPECT_EQ(panel->rows()[13].selector->count(), 2);
    }
    // A choice writes the preset's name into the program's field and sends 17 with
    // the program number, then the edited preset.
    const auto& row = panel->rows().back();
    w.SettleThrottles();
    HWND combo = row.selector->comboWindow();
    // Item 1 is chosen on the last row, then the selection is reported as the combo box would.
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    SendMessageA(row.selector->hwnd(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(combo));
    const std::string chosen = PreviewSecondaryList(row.desc.list)[1];
    // The chosen name must be stored terminated at the program's preset-name offset.
    EXPECT_STREQ(reinterpret_cast<const char*>(preset + row.desc.presetNameOffset), chosen.c_str());
    const std::vector<int> expected = {kRequestProgramPreset, kRequestPresetSet,
                                       kRequestPresetChanged};
    // The exact sequence is required, not just membership.
    EXPECT_EQ(w.core().requests(), expected);
    EXPECT_NE(w.log().find("request 17 " + std::to_string(row.desc.program) + "\n"),
              std::string::npos);
    // The program's enable byte enables its selector.
    EXPECT_TRUE(row.selector->enabled());
    // The enable byte is cleared in the core's copy, and asking for the preset makes the core
    // deliver it back to the window.
    w.core().preset()[static_cast<size_t>(row.desc.enableOffset)] = 0;
    w.core().OnRequest(kRequestPreset, 0, 0, 0, 0);
    EXPECT_FALSE(row.selector->enabled());
    // The selector's own window is disabled too, not only the control's state.
    EXPECT_FALSE(IsWindowEnabled(row.selector->hwnd()));
    // Refresh: list 1, list 2, then the preset.
    w.SettleThrottles();
    SendMessageA(panel->hwnd(), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(panel->refreshButton()), BN_CLICKED),
                 reinterpret_cast<LPARAM>(panel->refreshButton()));
    const std::vector<int> refresh = {kRequestPresetList, kRequestPresetList, kRequestPreset};
    // Refresh asks for both lists, then the preset, in that order.
    EXPECT_EQ(w.core().requests(), refresh);
    EXPECT_NE(w.log().find("request 3 1\nrequest 3 2\nrequest 5\n"), std::string::npos);
    // A selector keeps showing its field's entry after the list comes again.
    EXPECT_EQ(row.selector->ItemText(row.selector->selection()), chosen);
}

TEST_P(CorePresets, ATornOffPanelIsFilledAtOnce) {
    const int type = GetParam();
    CoreWindow w(type);
    ASSERT_TRUE(w.ok());
    const auto& names = w.ui().pageNames();
    const auto at = std::find(names.begin(), names.end(), "Core Presets");
    ASSERT_NE(at, names.end());
    // Tear-off works on the current page, so "Core Presets" is selected first.
    w.ui().pageSelector()->Select(static_cast<int>(at - names.begin()));
    auto* torn = dynamic_cast<CorePresetsPanel*>(w.ui().TearOffCurrentPage());
    ASSERT_NE(torn, nullptr);
    ASSERT_FALSE(torn->rows().empty());
    // The torn-off panel's first row is already filled with list 1, without any further request.
    EXPECT_EQ(torn->rows().front().selector->count(),
              static_cast<int>(PreviewSecondaryList(1).size()));
}

INSTANTIATE_TEST_SUITE_P(Types, CorePresets, ::testing::Values(7, 8), TypeName);

// The preview program: run it, read what it prints.
std::string PreviewPath() {
    // The full path of the running test executable.
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    // The test is in <build>\ui, the program in <build>.
    return (fs::path(self).parent_path().parent_path() / "tessel51-ui-preview.exe").string();
}

// Runs the preview with args; returns its exit code and what it printed.
DWORD RunPreview(const std::string& args, std::string* out) {
    // The pipe handles are inheritable; the read end is then made non-inheritable so only the
    // write end goes to the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // Each failure gets its own code: 0xFFFF for the pipe, 0xFFFE for process creation, 0xFFFD
    // when no exit code could be read.
    if (!CreatePipe(&read, &write, &inherit, 0)) return 0xFFFF;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = write;
    start.hStdError = write;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // The path is quoted so spaces in it survive; CreateProcessA needs a writable command buffer,
    // hence data().
    std::string command = "\"" + PreviewPath() + "\" " + args;
    const BOOL made = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &start, &process);
    // The parent's copy of the write end closes at once, so ReadFile sees the end of the pipe when
    // the child exits.
    CloseHandle(write);
    if (!made) {
        CloseHandle(read);
        return 0xFFFE;
    }
    char buffer[4096];
    DWORD got = 0;
    // Reads until the pipe breaks or returns nothing.
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        out->append(buffer, got);
    CloseHandle(read);
    // Bounded: the program closes its window after the time it was given.
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xFFFD;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST(PreviewProgram, PrintsTheRequestsOfTheWindowItOpens) {
    std::string out;
    // Type 7 opened on "Save Preset" must close by itself and exit with 0.
    ASSERT_EQ(RunPreview("--core-type 7 --page \"Save Preset\" --close-after 1500", &out), 0u)
        << out;
    // Each expected line may end in CRLF or in LF alone.
    for (const char* line : {"request 5\r\n", "request 7\r\n", "request 9\r\n", "request 3 0\r\n",
                             "request 3 1\r\n", "request 3 2\r\n", "request 1\r\n"}) {
        std::string unix = line;
        unix.erase(unix.find('\r'), 1);
        EXPECT_TRUE(out.find(line) != std::string::npos || out.find(unix) != std::string::npos)
            << line << " not in:\n"
            << out.substr(0, 400);
    }
}

TEST(PreviewProgram, UnknownPageIsAnErrorAndUnsupportedTypeAsksNothing) {
    std::string out;
    // An unknown page name gives exit code 2 and a "no page" message.
    EXPECT_EQ(RunPreview("--core-type 4 --page \"No Such Page\" --close-after 1000", &out), 2u);
    EXPECT_NE(out.find("no page"), std::string::npos) << out;
    out.clear();
    // An unsupported type still exits with 0 but prints no request.
    EXPECT_EQ(RunPreview("--core-type 2 --close-after 500", &out), 0u);
    EXPECT_EQ(out.find("request"), std::string::npos) << out;
    // It says why the window is empty; a supported type gives no such line.
    EXPECT_NE(out.find("core type 2 is not supported"), std::string::npos) << out;
    out.clear();
    // A supported type must print no "not supported" line.
    EXPECT_EQ(RunPreview("--core-type 7 --close-after 500", &out), 0u);
    EXPECT_EQ(out.find("not supported"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessel::ui
