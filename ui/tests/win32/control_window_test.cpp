// The control window opened through the real controller, driven the way a user
// would drive it: clicks, typed names, selections, dropped files, the close box.
// Message boxes are answered by a script instead of a person.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/controller.h"
#include "ui/system_info.h"
#include "ui/tests/ui_test_support.h"
#include "ui/win32/controls.h"
#include "ui/win32/lumeno_lib.h"
#include "ui/win32/lumeno_window.h"
#include "ui/win32/presets_panel.h"
#include "ui/win32/symbols.h"
#include "ui/win32/tests/message_pump.h"

namespace tessel::ui {
namespace {

namespace fs = std::filesystem;
using testing::RequestLog;
using testing::ScriptedMessageBox;

using wintest::MoveCursor;
using wintest::PumpFor;

// Reads a window's caption or control text into a 512-byte buffer, so longer text comes back cut
// short; a window without text gives an empty string.
std::string Text(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// Collects every list box entry in list order by asking for the count and then each item's text by
// index; each entry is read into a 256-byte buffer.
std::vector<std::string> ListEntries(HWND list) {
    std::vector<std::string> entries;
    const int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[256] = {};
        SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        entries.emplace_back(text);
    }
    return entries;
}

// Exact, case-sensitive match against the collected entries. Callers use it to check what a preset
// list shows.
bool Holds(const std::vector<std::string>& entries, const std::string& name) {
    for (const auto& e : entries) {
        if (e == name) return true;
    }
    return false;
}

// An HDROP holding one path, as the shell hands it to a window.
HDROP MakeDrop(const std::string& path) {
    // The two extra bytes stay zero because GHND includes GMEM_ZEROINIT. They end the path and
    // then the file list, which is a list of strings ended by an empty one.
    const SIZE_T size = sizeof(DROPFILES) + path.size() + 2;
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the offset from the start of the block to the first path, which sits right after
    // the header.
    drop->pFiles = sizeof(DROPFILES);
    // FALSE marks the path as single-byte characters, matching the std::string copied in.
    drop->fWide = FALSE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path.c_str(), path.size());
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// Builds interleaved stereo samples, frames * 2 values. Each frame is a square wave at plus or
// minus 14000 with a period of 100 frames, plus a small pseudo-random term from a linear
// congruential step. The fixed seed gives the same block on every run.
std::vector<int16_t> Tone(int frames) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    uint32_t state = 99;
    for (size_t i = 0; i < samples.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // i / 2 is the frame index, so both channels of a frame share the same sign. For example,
        // frames 0..49 are high and frames 50..99 are low.
        const int square = ((i / 2) % 100 < 50) ? 14000 : -14000;
        // Bits 16..25 of the state give 0..1023. Subtracting 512 centres the term on zero
        // (-512..511), so a sample never goes past 14511 in either direction.
        samples[i] = static_cast<int16_t>(square + static_cast<int>((state >> 16) & 0x3FF) - 512);
    }
    return samples;
}

// Forwards every request to the controller and keeps a log of them.
struct Tap {
    CoreController* controller;
    RequestLog log;
    static void Callback(void* user, int code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
        auto* tap = static_cast<Tap*>(user);
        // Meter requests go to the controller but are kept out of the log, so request counts in
        // the tests only include the requests they look at.
        if (code != kRequestMeters) RequestLog::Callback(&tap->log, code, a, b, c, d);
        // The request is logged before it is forwarded, so the log records it even if the
        // controller's handling sends further requests.
        CoreController::WindowRequestCallback(tap->controller, code, a, b, c, d);
    }
    // Counts logged requests with the given code. A code that was never sent gives 0.
    int Count(int code) const {
        int n = 0;
        for (const auto& r : log.requests) n += r.code == code ? 1 : 0;
        return n;
    }
};

class ControlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name combines the process id, the tick count and a per-fixture counter.
        // This keeps runs in parallel processes, and tests within one run, from sharing preset
        // files.
        dir_ = fs::temp_directory_path() /
               ("tessel_ui_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(GetTickCount()) + "_" + std::to_string(counter_++));
        fs::create_directories(dir_ / "Presets");
        // The trailing backslash is part of the preset directory string passed to the controller;
        // the System Info page shows this exact string.
        presets_ = (dir_ / "Presets").string() + "\\";
        ini_ = (dir_ / "Tessel51 test.ini").string();
        // The controller reports success with 1. Every test relies on an opened controller, so a
        // failure stops here.
        ASSERT_EQ(controller_.Open("Tessel 5.1 for Winamp", ini_.c_str(), presets_.c_str(), 0), 1);
        factory_ = CreateLumenoWindowFactory(GetModuleHandleA(nullptr));
        // The factory has to be installed before the first show, since showing the control window
        // is what creates it.
        controller_.SetWindowFactory(factory_.get());
        // The window opens relative to the mouse position, so the cursor is placed first to make
        // the position predictable.
        MoveCursor(600, 400);
        controller_.ShowControlWindow(0);
        // Lets the creation messages run before the window's objects are looked up.
        PumpFor(50);
        master_ = MasterOf(controller_.controlWindow());
        ASSERT_NE(master_, nullptr);
        ASSERT_NE(master_->hwnd(), nullptr);
    }
    void TearDown() override {
        // The controller is closed before its directory is removed, so no preset or ini file is
        // still in use. The error_code overload keeps a failed removal from throwing in teardown.
        controller_.Close();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    PresetsPanel* Panel(const char* name) {
        return dynamic_cast<PresetsPanel*>(master_->FindPage(name));
    }
    // Looks through the navigation containers only. It walks the child windows of each of their
    // controls and returns the first one whose text matches exactly, or nullptr.
    HWND NavButton(const char* text) {
        for (const auto& c : master_->containers()) {
            if (c->kind() != kContainerNavigation) continue;
            for (const auto& control : c->controls()) {
                for (HWND child = GetWindow(control->hwnd(), GW_CHILD); child != nullptr;
                     child = GetWindow(child, GW_HWNDNEXT)) {
                    if (Text(child) == text) return child;
                }
            }
        }
        return nullptr;
    }
    void Click(HWND button) {
        // BM_CLICK sends the button's notification right away; the short pump then handles
        // anything the handler posted.
        SendMessageA(button, BM_CLICK, 0, 0);
        PumpFor(10);
    }
    Preset Live() {
        // The preset starts zeroed, and ReadPreset fills it from the controller's live state.
        Preset p{};
        controller_.ReadPreset(&p);
        return p;
    }
    // Saves a preset file the way the window would, without the window.
    void SavePresetFile(const char* name, uint8_t mbrange) {
        Preset p = Live();
        p.mbrange = mbrange;
        // Zeroing the whole name field first leaves it ended by a zero for any name shorter than
        // the field, since the copy below does not include the terminator.
        std::memset(p.presetname, 0, sizeof p.presetname);
        std::memcpy(p.presetname, name, std::strlen(name));
        controller_.presetStore().SaveLivePreset(p);
    }

    // Shared by every fixture instance, so each test in the process gets a different directory.
    static inline int counter_ = 0;
    fs::path dir_;
    std::string presets_;
    std::string ini_;
    DravenaController controller_;
    std::unique_ptr<ControlWindowFactory> factory_;
    LumenoLib* master_ = nullptr;
    // Built with the fixture, before SetUp runs, so any message box raised while the controller
    // opens or the window is created is answered by the script. It is not shown to a person.
    ScriptedMessageBox box_;
};

TEST_F(ControlWindowTest, OpensAtTheMouseWithTitleSizeAndPages) {
    EXPECT_EQ(Text(master_->hwnd()), "Dravena - Tessel 5.1 for Winamp");
    RECT rect;
    GetWindowRect(master_->hwnd(), &rect);
    // The window is 426 wide and its left edge is 213 left of the cursor, so it opens centred on
    // the mouse horizontally, with its top 10 pixels above it.
    EXPECT_EQ(rect.left, 600 - 213);
    EXPECT_EQ(rect.top, 400 - 10);
    EXPECT_EQ(rect.right - rect.left, 426);
    EXPECT_EQ(rect.bottom - rect.top, 352);
    EXPECT_TRUE(IsWindowVisible(master_->hwnd()));

    const std::vector<std::string> pages{
        "System Info",      "Large Meters",       "Input AGC",          "Spatial Enhancer",
        "Noise Reduction",  "Downward Exp",       "Multiband Settings", "Multiband Rates",
        "Multiband Levels", "Multiband Limiters", "Output Mix",         "Load Preset",
        "Save Preset",      "Global Settings",    "Misc Settings"};
    EXPECT_EQ(master_->pageNames(), pages);
    CSelector* selector = master_->pageSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->count(), 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(selector->ItemText(i), pages[static_cast<size_t>(i)]);
    ASSERT_NE(master_->currentPage(), nullptr);
    // Load Preset is the page shown when the window first opens; the selector's selection follows
    // it.
    EXPECT_EQ(master_->currentPage()->name(), "Load Preset");
    EXPECT_EQ(selector->ItemText(selector->selection()), "Load Preset");
    EXPECT_TRUE(IsWindowVisible(master_->currentPage()->hwnd()));
    // Only the current page is visible; the other pages exist but are hidden.
    EXPECT_FALSE(IsWindowVisible(master_->FindPage("System Info")->hwnd()));
    RECT page;
    GetWindowRect(master_->currentPage()->hwnd(), &page);
    EXPECT_EQ(page.right - page.left, 400);
    EXPECT_EQ(page.bottom - page.top, 200);
}

TEST_F(ControlWindowTest, NavigationBoxControls) {
    EXPECT_NE(NavButton("Return"), nullptr);
    EXPECT_NE(NavButton("Bypass"), nullptr);
    ASSERT_NE(master_->currentLabel(), nullptr);
    EXPECT_EQ(master_->currentLabel()->text(), "Current: REFERENCE SETTINGS");
    PresetsPanel* load = Panel("Load Preset");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(Text(load->currentLabel()), "Current: REFERENCE SETTINGS");
    EXPECT_EQ(Text(load->backupButton()), "Backup: REFERENCE SETTINGS");
    EXPECT_EQ(Text(Panel("Save Preset")->editBox()), "REFERENCE SETTINGS");

    // Selecting a page in the selector shows it; Return shows the one before.
    CSelector* selector = master_->pageSelector();
    // CB_SETCURSEL does not notify the parent by itself, so the CBN_SELENDOK notification a user's
    // choice would produce is sent by hand.
    SendMessageA(selector->comboWindow(), CB_SETCURSEL, 0, 0);
    SendMessageA(selector->hwnd(), WM_COMMAND, MAKEWPARAM(100, CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(selector->comboWindow()));
    EXPECT_EQ(master_->currentPage()->name(), "System Info");
    Click(NavButton("Return"));
    EXPECT_EQ(master_->currentPage()->name(), "Load Preset");
    EXPECT_EQ(selector->ItemText(selector->selection()), "Load Preset");
    // The mouse wheel steps through the pages and stops at either end.
    for (int i = 0; i < 20; ++i)
        SendMessageA(master_->hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    // Leaves time for the wheel steps to be applied before the page is checked.
    PumpFor(700);
    EXPECT_EQ(master_->currentPage()->name(), "System Info");
    for (int i = 0; i < 20; ++i) {
        // Twenty steps down from the first page run past the fifteenth, so the page stays at Misc
        // Settings.
        SendMessageA(master_->hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    }
    PumpFor(700);
    EXPECT_EQ(master_->currentPage()->name(), "Misc Settings");
}

TEST_F(ControlWindowTest, BypassClickedInTheWindowPassesAudioBitExact) {
    // The block is taken by value and processed in place, so the returned copy is the processed
    // audio and the caller's input is untouched.
    auto run = [&](std::vector<int16_t> samples) {
        // The frame count is half the sample count because the samples are interleaved stereo,
        // with two channels at 44100 Hz.
        controller_.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr,
                                     static_cast<int>(samples.size() / 2), 2, 44100);
        return samples;
    };
    const std::vector<int16_t> input = Tone(4096);
    run(input);  // past the start-up
    // With processing active, the output differs from the input; this is what makes the bit-exact
    // comparison after bypass mean something.
    EXPECT_NE(run(input), input);
    HWND bypass = NavButton("Bypass");
    ASSERT_NE(bypass, nullptr);
    // A click goes out at once, or at the next 63 ms tick when an edit went out
    // just before it.
    Click(bypass);
    // 200 ms is more than three 63 ms ticks, so a click held back for the tick has gone out by the
    // time of the check.
    PumpFor(200);
    EXPECT_EQ(controller_.GetBypass(), 1);
    EXPECT_EQ(SendMessageA(bypass, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(run(input), input);
    Click(bypass);
    PumpFor(200);
    EXPECT_EQ(controller_.GetBypass(), 0);
    EXPECT_EQ(SendMessageA(bypass, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The first block after bypass ends is not compared; only the one after it is required to
    // differ.
    run(input);
    EXPECT_NE(run(input), input);
}

TEST_F(ControlWindowTest, SaveFromTheSavePageAsksBeforeOverwritingAndRefusesTheReference) {
    PresetsPanel* save = Panel("Save Preset");
    PresetsPanel* load = Panel("Load Preset");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(Holds(ListEntries(save->listBox()), "REFERENCE SETTINGS"));

    SetWindowTextA(save->editBox(), "Evening");
    Click(save->saveButton());
    // A new name saves with no question asked.
    EXPECT_TRUE(box_.asked().empty());
    EXPECT_TRUE(fs::exists(dir_ / "Presets" / "Evening.brn"));
    EXPECT_TRUE(Holds(ListEntries(save->listBox()), "Evening"));
    EXPECT_TRUE(Holds(ListEntries(load->listBox()), "Evening"));
    // Saving also makes the saved name the live preset's name and updates the navigation label.
    EXPECT_STREQ(Live().presetname, "Evening");
    EXPECT_EQ(master_->currentLabel()->text(), "Current: Evening");

    // The same name in other letters is that preset: the question names it as it
    // is listed; Cancel leaves everything.
    box_.AnswerWith(kResultCancel);
    SetWindowTextA(save->editBox(), "EVENING");
    Click(save->saveButton());
    // Because the answer is Cancel, the file and the live name must stay as they were after the
    // first save.
    ASSERT_EQ(box_.asked().size(), 1u);
    EXPECT_EQ(box_.asked()[0].text, "Do you want to overwrite\n\nEvening?");
    EXPECT_EQ(box_.asked()[0].caption, "Preset already exists");
    EXPECT_STREQ(Live().presetname, "Evening");

    // Selecting an entry puts it in the edit box; Enter asks to overwrite it.
    box_.Clear();
    box_.AnswerWith(kResultOk);
    // LB_SELECTSTRING does not send LBN_SELCHANGE, so the change notification is sent to the panel
    // by hand.
    SendMessageA(save->listBox(), LB_SELECTSTRING, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>("REFERENCE SETTINGS"));
    SendMessageA(save->hwnd(), WM_COMMAND, MAKEWPARAM(1, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(save->listBox()));
    EXPECT_EQ(Text(save->editBox()), "REFERENCE SETTINGS");
    // The key release of Enter in the edit box starts the save.
    SendMessageA(save->editBox(), WM_KEYUP, VK_RETURN, 0);
    PumpFor(10);
    // Even with OK scripted, the reference name is refused with its own message. No file is
    // written and the live name does not change.
    ASSERT_EQ(box_.asked().size(), 2u);
    EXPECT_EQ(box_.asked()[1].text, "You don't mean that.");
    EXPECT_EQ(box_.asked()[1].caption, "Overwriting the reference settings?");
    EXPECT_FALSE(fs::exists(dir_ / "Presets" / "REFERENCE SETTINGS.brn"));
    EXPECT_STREQ(Live().presetname, "Evening");
}

TEST_F(ControlWindowTest, LoadAndDeleteFromTheLoadPage) {
    // 17 is only a marker: it makes the loaded preset distinguishable from the live settings by
    // its mbrange field.
    SavePresetFile("Talk", 17);
    PresetsPanel* load = Panel("Load Preset");
    // The preset was written to disk behind the window's back, so the list only shows it after
    // Refresh.
    Click(load->refreshButton());
    ASSERT_TRUE(Holds(ListEntries(load->listBox()), "Talk"));

    SendMessageA(load->listBox(), LB_SELECTSTRING, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>("Talk"));
    // A double click on the selected entry is what loads it; the notification is sent by hand as
    // for the other list messages.
    SendMessageA(load->hwnd(), WM_COMMAND, MAKEWPARAM(1, LBN_DBLCLK),
                 reinterpret_cast<LPARAM>(load->listBox()));
    PumpFor(10);
    EXPECT_EQ(Live().mbrange, 17);
    EXPECT_EQ(Text(load->currentLabel()), "Current: Talk");
    EXPECT_EQ(Text(load->backupButton()), "Backup: REFERENCE SETTINGS");

    // Backup swaps the current and the backup preset.
    Click(load->backupButton());
    EXPECT_STREQ(Live().presetname, "REFERENCE SETTINGS");
    EXPECT_EQ(Text(load->backupButton()), "Backup: Talk");

    // Delete asks first; the list changes only after OK.
    SendMessageA(load->listBox(), LB_SELECTSTRING, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>("Talk"));
    // Cancel must leave both the file and the list entry. The same selection is then deleted with
    // OK.
    box_.AnswerWith(kResultCancel);
    Click(load->deleteButton());
    ASSERT_EQ(box_.asked().size(), 1u);
    EXPECT_EQ(box_.asked()[0].text, "Do you really want to delete\n\nTalk?");
    EXPECT_TRUE(fs::exists(dir_ / "Presets" / "Talk.brn"));
    EXPECT_TRUE(Holds(ListEntries(load->listBox()), "Talk"));
    box_.AnswerWith(kResultOk);
    Click(load->deleteButton());
    EXPECT_FALSE(fs::exists(dir_ / "Presets" / "Talk.brn"));
    EXPECT_FALSE(Holds(ListEntries(load->listBox()), "Talk"));

    // Nothing selected: told so, nothing deleted.
    box_.Clear();
    // An index of -1 clears the selection, which leads to the delete page's notice instead of the
    // delete question.
    SendMessageA(load->listBox(), LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    Click(load->deleteButton());
    ASSERT_EQ(box_.asked().size(), 1u);
    EXPECT_EQ(box_.asked()[0].caption, "Delete Preset");
}

TEST_F(ControlWindowTest, DroppedFiles) {
    SavePresetFile("Dropped", 23);
    const std::string good = presets_ + "Dropped.brn";
    const std::string other = (dir_ / "notes.txt").string();
    // A file that is not a preset, used to trigger the drop error.
    std::ofstream(other) << "text";
    const std::string empty = (dir_ / "empty.BRN").string();
    // The file has the preset extension in capitals but no preset section. It gets past the
    // file-type check and fails on its content, which gives a different message from the one for
    // the text file.
    std::ofstream(empty) << "[nothing]\n";

    // On the navigation box's label.
    SendMessageA(master_->currentLabel()->hwnd(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(MakeDrop(other)), 0);
    ASSERT_EQ(box_.asked().size(), 1u);
    EXPECT_EQ(box_.asked()[0].caption, "Lumeno - Drop File Error");
    SendMessageA(master_->currentLabel()->hwnd(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(MakeDrop(good)), 0);
    PumpFor(10);
    EXPECT_EQ(box_.asked().size(), 1u);
    EXPECT_EQ(Live().mbrange, 23);
    EXPECT_EQ(master_->currentLabel()->text(), "Current: Dropped");

    // On the load page's label: a .BRN file without a preset section.
    SendMessageA(Panel("Load Preset")->currentLabel(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(MakeDrop(empty)), 0);
    ASSERT_EQ(box_.asked().size(), 2u);
    EXPECT_EQ(box_.asked()[1].text, "Load failed - no relevant data found");
    EXPECT_EQ(box_.asked()[1].caption, "LumenoLib Drop Preset");
    EXPECT_EQ(Live().mbrange, 23);
}

TEST_F(ControlWindowTest, SystemInfoLines) {
    CContainer* page = master_->FindPage("System Info");
    ASSERT_NE(page, nullptr);
    std::vector<std::string> lines;
    for (const auto& control : page->controls()) {
        // Every control on this page is treated as a label; the six lines are read in their order
        // on the page.
        lines.push_back(static_cast<CLabel*>(control.get())->text());
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "System Information");
    EXPECT_EQ(lines[1], " Core: Brenlo Tessel 5.1 version 1.724 int32");
    EXPECT_EQ(lines[2], " TCP port: 0");
    EXPECT_EQ(lines[3], " Core Context: Tessel 5.1 for Winamp");
    EXPECT_EQ(lines[4], " Ini File: " + ini_);
    EXPECT_EQ(lines[5], " Preset Directory: " + presets_);
}

TEST_F(ControlWindowTest, AClosedWindowComesBackAndASecondShowMovesIt) {
    HWND first = master_->hwnd();
    MoveCursor(700, 500);
    // A second show while the window is open keeps the same window and moves it to the new cursor
    // position.
    controller_.ShowControlWindow(0);
    EXPECT_EQ(master_->hwnd(), first);
    RECT rect;
    GetWindowRect(first, &rect);
    EXPECT_EQ(rect.left, 700 - 213);
    EXPECT_EQ(rect.top, 500 - 10);

    // The close box destroys the window, not just hides it, so the handle is no longer valid
    // afterwards.
    SendMessageA(first, WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpFor(10);
    EXPECT_FALSE(IsWindow(first));
    controller_.ShowControlWindow(0);
    PumpFor(10);
    // The earlier master pointer refers to the destroyed window, so it is fetched again after the
    // window is recreated.
    master_ = MasterOf(controller_.controlWindow());
    ASSERT_NE(master_, nullptr);
    EXPECT_TRUE(IsWindow(master_->hwnd()));
    EXPECT_EQ(Text(master_->hwnd()), "Dravena - Tessel 5.1 for Winamp");
    // The recreated window starts on the Load Preset page again, as on first open.
    EXPECT_EQ(master_->currentPage()->name(), "Load Preset");
}

TEST_F(ControlWindowTest, EditsAreThrottled) {
    Tap tap{&controller_, {}};
    // From here every request of the window passes through the tap, which logs it and still
    // reaches the controller.
    master_->SetRequestCallback(&Tap::Callback, &tap);
    // Idling first lets any pending tick send its request, so the cleared log starts from a quiet
    // state.
    PumpFor(300);  // idle
    tap.log.requests.clear();
    CContainer* page = master_->currentPage();
    // Two edits in one go (no tick between them): once at once, once at the tick.
    master_->ChildDispatch(page, kEventSliderChanged, nullptr, 0, 0, 0, kActionPresetEdited, 0);
    master_->ChildDispatch(page, kEventSliderChanged, nullptr, 0, 0, 0, kActionPresetEdited, 0);
    // The first edit is sent at once and the second is held back, so at this point exactly one set
    // request has gone out.
    EXPECT_EQ(tap.Count(kRequestPresetSet), 1);
    PumpFor(400);
    EXPECT_EQ(tap.Count(kRequestPresetSet), 2);
    // Each set request is followed by a changed request, so two edits give two of each.
    EXPECT_EQ(tap.Count(kRequestPresetChanged), 2);
    // Editing the preset appends " (M)" to its name, and the navigation label follows.
    EXPECT_STREQ(Live().presetname, "REFERENCE SETTINGS (M)");
    EXPECT_EQ(master_->currentLabel()->text(), "Current: REFERENCE SETTINGS (M)");

    tap.log.requests.clear();
    master_->ChildDispatch(page, kEventSliderChanged, nullptr, 0, 0, 0, kActionPresetEdited, 0);
    PumpFor(400);
    // A single edit is sent once. The next tick sends nothing more for it.
    EXPECT_EQ(tap.Count(kRequestPresetSet), 1);
    EXPECT_EQ(tap.Count(kRequestPresetChanged), 1);
}

TEST_F(ControlWindowTest, WrongSizedRecordsShowTheMessageAndChangeNothing) {
    Preset odd = Live();
    odd.mbrange = static_cast<uint8_t>(odd.mbrange + 1);
    // The preset slot is 152 bytes. It is copied before the wrong-sized delivery so the comparison
    // below can show that no byte changed.
    std::vector<uint8_t> before(master_->state().Slot(kSlotPreset),
                                master_->state().Slot(kSlotPreset) + 152);
    // odd differs from the live preset in mbrange, so a delivery that went through would show up
    // in the slot.
    master_->Deliver(kDeliverPreset, &odd, 151, 0, 0);
    ASSERT_EQ(box_.asked().size(), 1u);
    EXPECT_EQ(box_.asked()[0].text, "ERROR: struct size mismatch for 'Preset'");
    EXPECT_EQ(box_.asked()[0].caption, "should not see me");
    EXPECT_EQ(std::vector<uint8_t>(master_->state().Slot(kSlotPreset),
                                   master_->state().Slot(kSlotPreset) + 152),
              before);
    std::vector<uint8_t> meter(139, 0);
    // A meter record of the wrong size is rejected the same way, and the message names the meter
    // structure.
    master_->Deliver(kDeliverMeter, meter.data(), 139, 0, 0);
    ASSERT_EQ(box_.asked().size(), 2u);
    EXPECT_EQ(box_.asked()[1].text, "ERROR: struct size mismatch for 'dravenaMeterData'");
}

TEST_F(ControlWindowTest, TearOffMakesAFloatingCopyThatGoesWhenClosed) {
    const size_t before = master_->containers().size();
    // Tearing off copies the current page into a new container owned by the main window; the main
    // window's container count grows by one.
    CContainer* torn = master_->TearOffCurrentPage();
    ASSERT_NE(torn, nullptr);
    EXPECT_TRUE(torn->tornOff());
    EXPECT_EQ(torn->name(), "Load Preset");
    EXPECT_EQ(master_->containers().size(), before + 1);
    auto* panel = dynamic_cast<PresetsPanel*>(torn);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(Holds(ListEntries(panel->listBox()), "REFERENCE SETTINGS"));
    EXPECT_EQ(Text(panel->currentLabel()), "Current: REFERENCE SETTINGS");
    EXPECT_EQ(GetWindow(torn->hwnd(), GW_OWNER), master_->hwnd());
    // Closing the floating copy removes its container again, and the page in the main window stays
    // current and visible.
    SendMessageA(torn->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpFor(200);
    EXPECT_EQ(master_->containers().size(), before);
    EXPECT_EQ(master_->currentPage()->name(), "Load Preset");
    EXPECT_TRUE(IsWindowVisible(master_->currentPage()->hwnd()));
}

TEST_F(ControlWindowTest, SymbolButtonsUseTheFontOrDrawTheSymbol) {
    const bool font = FontFaceAvailable("Webdings");
    HWND del = Panel("Load Preset")->deleteButton();
    const LONG style = GetWindowLongA(del, GWL_STYLE) & BS_TYPEMASK;
    // The delete button is owner-drawn exactly when the Webdings font is missing.
    EXPECT_EQ(style == BS_OWNERDRAW, !font);
    // Each drawn symbol puts ink into its box, and the three differ.
    std::vector<std::vector<COLORREF>> drawn;
    for (Symbol symbol : {Symbol::kDelete, Symbol::kRefresh, Symbol::kTearOff}) {
        // The screen DC is only needed to make a compatible memory DC and bitmap, so it is
        // released right away.
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 25, 25);
        ReleaseDC(nullptr, screen);
        // The previous object is kept so the bitmap can be deselected before it is deleted.
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT box{0, 0, 25, 25};
        FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        DrawSymbol(dc, box, symbol, RGB(0, 0, 0));
        std::vector<COLORREF> pixels;
        int ink = 0;
        for (int y = 0; y < 25; ++y) {
            for (int x = 0; x < 25; ++x) {
                pixels.push_back(GetPixel(dc, x, y));
                // Counts pure black pixels on the white background. More than 10 means the symbol
                // actually drew something.
                ink += pixels.back() == RGB(0, 0, 0) ? 1 : 0;
            }
        }
        EXPECT_GT(ink, 10) << static_cast<int>(symbol);
        drawn.push_back(pixels);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Only neighbouring symbols are compared: delete against refresh, and refresh against
    // tear-off.
    EXPECT_NE(drawn[0], drawn[1]);
    EXPECT_NE(drawn[1], drawn[2]);
}

// A top container that records the events its children pass up.
class EventRecorder : public CContainer {
public:
    // A null parent makes this the top container, so the events its children pass up end here.
    EventRecorder() : CContainer(nullptr, "recorder", kContainerPlain, RGB(220, 220, 220)) {}
    struct Event {
        int event;
        int index;
        intptr_t action;
        intptr_t last;
    };
    // Keeps the event, the control's index and the last two arguments, which carry the action and
    // its extra value.
    void ChildDispatch(CContainer*, int event, WindowBase*, int index, intptr_t, intptr_t,
                       intptr_t c, intptr_t d) override {
        events.push_back({event, index, c, d});
    }
    bool Saw(int event) const {
        for (const auto& e : events) {
            if (e.event == event) return true;
        }
        return false;
    }
    std::vector<Event> events;
};

TEST(Controls, FieldsFlagsAndNotifications) {
    EventRecorder top;
    ASSERT_TRUE(top.CreateBound(GetModuleHandleA(nullptr), 0, "controls", WS_POPUP | WS_VISIBLE, 0,
                                0, 300, 200, nullptr));
    CContainer page(&top, "page", kContainerPlain, RGB(200, 200, 200));
    ASSERT_TRUE(page.CreateChild(top.hwnd(), 0, 0, 300, 200, false));
    uint8_t record[4] = {};
    uint8_t enable = 1;
    uint8_t show = 1;
    uint8_t hide = 0;
    auto* check = CCheckButton::Create(&page, "Check", 5, 5, 100, 20, BS_AUTOCHECKBOX);
    check->BindField(&record[1], FieldType::kUint8);
    check->SetAction(kActionGlobalEdited, 7);
    check->SetFlags(&enable, nullptr, &hide);
    auto* pong = CPushButton::Create(&page, "Pong", 5, 30, 60, 24, true);
    pong->SetAction(kActionPong, 0);
    auto* selector = CSelector::Create(&page, 5, 60, 120, 100, {"A", "B", "C"});
    selector->BindField(&record[2], FieldType::kUint8);
    selector->SetAction(kActionPresetEdited, 0);
    selector->SetFlags(nullptr, &show, nullptr);
    // Indexes follow creation order on the page: check 0, pong 1, selector 2.
    EXPECT_EQ(check->index(), 0);
    EXPECT_EQ(selector->index(), 2);

    // Record to controls.
    record[1] = 1;
    record[2] = 2;
    page.RefreshControls();
    EXPECT_TRUE(check->checked());
    EXPECT_EQ(selector->selection(), 2);
    // The selector has three items, so 9 matches none of them and the selection is cleared to -1.
    record[2] = 9;  // no such item: no selection
    page.RefreshControls();
    EXPECT_EQ(selector->selection(), -1);

    // Controls to record, with the action passed up.
    SendMessageA(check->buttonWindow(), BM_CLICK, 0, 0);
    EXPECT_EQ(record[1], 0);
    ASSERT_FALSE(top.events.empty());
    EXPECT_EQ(top.events.back().event, kEventCheckChanged);
    EXPECT_EQ(top.events.back().index, 0);
    EXPECT_EQ(top.events.back().action, kActionGlobalEdited);
    EXPECT_EQ(top.events.back().last, 7);
    SendMessageA(selector->comboWindow(), CB_SETCURSEL, 1, 0);
    SendMessageA(selector->hwnd(), WM_COMMAND, MAKEWPARAM(100, CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(selector->comboWindow()));
    EXPECT_EQ(record[2], 1);
    EXPECT_EQ(top.events.back().event, kEventSelectorChanged);

    // Enable, hide and show flags.
    enable = 0;
    hide = 1;
    show = 0;
    page.RefreshControls();
    EXPECT_FALSE(check->enabled());
    EXPECT_FALSE(IsWindowEnabled(check->buttonWindow()));
    EXPECT_FALSE(IsWindowVisible(check->hwnd()));
    EXPECT_FALSE(IsWindowVisible(selector->hwnd()));
    enable = 1;
    hide = 0;
    show = 1;
    page.RefreshControls();
    EXPECT_TRUE(IsWindowEnabled(check->buttonWindow()));
    EXPECT_TRUE(IsWindowVisible(check->hwnd()));
    EXPECT_TRUE(IsWindowVisible(selector->hwnd()));

    // A press-report button tells when it goes down and up.
    SendMessageA(pong->buttonWindow(), BM_SETSTATE, TRUE, 0);
    PumpFor(100);
    EXPECT_TRUE(top.Saw(kEventButtonPressed));
    EXPECT_FALSE(top.Saw(kEventButtonReleased));
    SendMessageA(pong->buttonWindow(), BM_SETSTATE, FALSE, 0);
    PumpFor(100);
    EXPECT_TRUE(top.Saw(kEventButtonReleased));
}

}  // namespace
}  // namespace tessel::ui
