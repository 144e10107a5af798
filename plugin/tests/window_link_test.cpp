// The controller's side of the control window: opening, raising and replacing the
// window, and the answers to the window's requests, with a window that records
// what reaches it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "params/reference.h"
#include "plugin/controller.h"
#include "transport/tests/temp_dir.h"
#include "ui/codes.h"
#include "ui/tests/ui_test_support.h"

namespace tessel {
namespace {

using testing_util::TempDir;
using testing_util::WriteBytes;
using ui::testing::ScriptedMessageBox;

// Shared record of what the fake window and factory see: FakeWindow writes into it and the tests
// read it, so it outlives every window the controller creates and replaces.
struct WindowLog {
    struct Delivery {
        int code;
        // The length argument as passed, kept apart from data because a preset-list delivery uses
        // it for the list number.
        int length;
        std::vector<unsigned char> data;
    };
    int created = 0;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    // Stays -1 until SetCoreInfo runs, so a test can tell whether the window was ever given its
    // core.
    int coreType = -1;
    std::vector<unsigned char> context;
    std::vector<Delivery> deliveries;
    std::vector<std::pair<int, int>> moves;
    // Tests clear this to act as the user closing the window; each Create sets it back.
    bool alive = true;
    ui::RequestCallback callback = nullptr;
    void* user = nullptr;
    // Requests the window sends while it builds its panels.
    std::vector<int> requestsOnBuild;

    // Calls the controller the way the window would, through the callback and user pointer from
    // SetRequestCallback, so a window must have been opened first.
    void Request(int code, intptr_t a = 0, intptr_t b = 0) { callback(user, code, a, b, 0, 0); }
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const auto& d : deliveries) codes.push_back(d.code);
        return codes;
    }
};

class FakeWindow : public ControlWindow {
public:
    explicit FakeWindow(WindowLog* log) : log_(log) {}
    void Open(void*, const char* title, int x, int y, int width, int height) override {
        log_->title = title;
        log_->x = x;
        log_->y = y;
        log_->width = width;
        log_->height = height;
    }
    void SetRequestCallback(ui::RequestCallback callback, void* user) override {
        log_->callback = callback;
        log_->user = user;
    }
    void SetCoreInfo(int coreType, const unsigned char* context) override {
        log_->coreType = coreType;
        log_->context.assign(context, context + kIdentifyPacketSize);
        // Replays the queued requests here, so they reach the controller while it is still inside
        // ShowControlWindow.
        for (int code : log_->requestsOnBuild) log_->Request(code);
    }
    void Deliver(int code, const void* data, int length) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        // A preset-list delivery carries NUL-terminated text and puts the list number in length,
        // so its bytes are measured with strlen; every other code copies length bytes.
        const size_t size = code == kDeliverPresetList ? std::strlen(static_cast<const char*>(data))
                                                       : static_cast<size_t>(length);
        log_->deliveries.push_back({code, length, std::vector<unsigned char>(bytes, bytes + size)});
    }
    bool IsWindowAlive() const override { return log_->alive; }
    void MoveToFront(int x, int y) override { log_->moves.emplace_back(x, y); }

private:
    WindowLog* log_;
};

class FakeFactory : public ControlWindowFactory {
public:
    explicit FakeFactory(WindowLog* log) : log_(log) {}
    std::unique_ptr<ControlWindow> Create() override {
        ++log_->created;
        // Each new window starts alive, so a test that marked the old one dead sees the
        // replacement as open.
        log_->alive = true;
        return std::make_unique<FakeWindow>(log_);
    }
    // Reports the mouse fields, letting a test move the cursor between shows.
    bool CursorPosition(int& x, int& y) override {
        x = mouseX;
        y = mouseY;
        return true;
    }
    int mouseX = 500;
    int mouseY = 300;

private:
    WindowLog* log_;
};

class WindowLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Open must return 1 before the factory is set; the settings file and the preset directory
        // both point into the temporary directory.
        ASSERT_EQ(controller_.Open("Tessel 5.1 for Winamp", dir_.File("Tessel51 test.ini").c_str(),
                                   dir_.Dir().c_str(), 0),
                  1);
        controller_.SetWindowFactory(&factory_);
    }
    void OpenWindow() {
        controller_.ShowControlWindow(0);
        ASSERT_NE(log_.callback, nullptr);
        // Drops what opening delivered, so each test's Codes() lists only the answers to its own
        // requests.
        log_.deliveries.clear();
    }
    Preset Live() {
        Preset p{};
        controller_.ReadPreset(&p);
        return p;
    }
    intptr_t Text(const char* text) { return reinterpret_cast<intptr_t>(text); }
    static int SamePreset(const Preset& a, const Preset& b) {
        // Compares the whole record byte by byte and returns zero when equal, so padding bytes
        // count too.
        return std::memcmp(&a, &b, sizeof a);
    }

    TempDir dir_;
    DravenaController controller_;
    WindowLog log_;
    FakeFactory factory_{&log_};
};

TEST_F(WindowLinkTest, FirstShowOpensAtTheMouseWithTitleSizeAndCoreInfo) {
    controller_.ShowControlWindow(0);
    EXPECT_EQ(log_.created, 1);
    EXPECT_EQ(log_.title, "Dravena - Tessel 5.1 for Winamp");
    // Centred on the cursor horizontally, 500 - 426 / 2 = 287, and 10 pixels above it.
    EXPECT_EQ(log_.x, 500 - 213);
    EXPECT_EQ(log_.y, 300 - 10);
    EXPECT_EQ(log_.width, 426);
    EXPECT_EQ(log_.height, 352);
    EXPECT_EQ(log_.coreType, 4);
    ASSERT_EQ(log_.context.size(), 684u);
    float version = 0;
    // memcpy reads the float from an arbitrary offset without an aligned or aliasing access.
    std::memcpy(&version, log_.context.data() + 8, 4);
    EXPECT_FLOAT_EQ(version, 1.724f);
    EXPECT_STREQ(reinterpret_cast<const char*>(log_.context.data() + 282), "Tessel 5.1 for Winamp");
    EXPECT_STREQ(reinterpret_cast<const char*>(log_.context.data() + 602), "int32");
}

TEST_F(WindowLinkTest, SecondShowMovesAndRaisesAClosedWindowIsReplaced) {
    controller_.ShowControlWindow(0);
    factory_.mouseX = 900;
    factory_.mouseY = 40;
    // A live window is moved to the new cursor and raised instead of being created again.
    controller_.ShowControlWindow(0);
    EXPECT_EQ(log_.created, 1);
    ASSERT_EQ(log_.moves.size(), 1u);
    EXPECT_EQ(log_.moves[0], std::make_pair(900 - 213, 40 - 10));

    log_.alive = false;                 // the user closed it
    // After the window dies, SetHostName brings a second window, opened at the cursor the factory
    // still reports rather than moved.
    controller_.SetHostName("Winamp");  // the mailbox's way in
    EXPECT_EQ(log_.created, 2);
    EXPECT_EQ(log_.moves.size(), 1u);
    EXPECT_EQ(log_.x, 900 - 213);
}

TEST_F(WindowLinkTest, EmptyContextNameTitlesTheWindowWithTheCoreOnly) {
    DravenaController other;
    ASSERT_EQ(other.Open("", "", dir_.Dir().c_str(), 0), 1);
    other.SetWindowFactory(&factory_);
    other.ShowControlWindow(0);
    // With no context name the title drops the " - <name>" part.
    EXPECT_EQ(log_.title, "Dravena");
}

TEST_F(WindowLinkTest, RequestsSentWhileTheWindowBuildsAreAnswered) {
    log_.requestsOnBuild = {ui::kRequestPreset, ui::kRequestBackupPreset, ui::kRequestGlobal};
    controller_.ShowControlWindow(0);
    ASSERT_EQ(log_.Codes(),
              (std::vector<int>{kDeliverPreset, kDeliverBackupPreset, kDeliverGlobal}));
    const struct {
        int length;
        int16_t packetLength;
        int32_t type;
    } expected[] = {{152, 152, 107}, {152, 152, 112}, {60, 60, 102}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& d = log_.deliveries[i];
        EXPECT_EQ(d.length, expected[i].length);
        int16_t length;
        int32_t type;
        std::memcpy(&length, d.data.data(), 2);
        std::memcpy(&type, d.data.data() + 4, 4);
        EXPECT_EQ(length, expected[i].packetLength);
        EXPECT_EQ(type, expected[i].type);
    }
}

// No window is open, so none of these requests may change the live preset or write a file.
TEST_F(WindowLinkTest, RequestsWithoutAWindowAreIgnored) {
    const Preset before = Live();
    controller_.OnWindowRequest(ui::kRequestSwapPresets, 0, 0);
    controller_.OnWindowRequest(ui::kRequestSavePreset, Text("Ghost"), 0);
    Preset changed = before;
    // The uint8_t cast wraps, so the range still differs from the original even near 255.
    changed.mbrange = static_cast<uint8_t>(before.mbrange + 7);
    controller_.OnWindowRequest(ui::kRequestPresetSet, reinterpret_cast<intptr_t>(&changed),
                                kPresetSize);
    EXPECT_EQ(SamePreset(before, Live()), 0);
    EXPECT_FALSE(std::ifstream(dir_.File("Ghost.brn")).good());
}

TEST_F(WindowLinkTest, MetersAndPresetList) {
    OpenWindow();
    log_.Request(ui::kRequestMeters);
    ASSERT_EQ(log_.Codes(), std::vector<int>{kDeliverMeter});
    EXPECT_EQ(log_.deliveries[0].length, 140);
    int32_t type;
    std::memcpy(&type, log_.deliveries[0].data.data() + 4, 4);
    EXPECT_EQ(type, 119);

    log_.deliveries.clear();
    log_.Request(ui::kRequestPresetList, 0);
    log_.Request(ui::kRequestPresetList, 1);  // no secondary lists in this core
    ASSERT_EQ(log_.Codes(), std::vector<int>{kDeliverPresetList});
    EXPECT_EQ(log_.deliveries[0].length, 0);  // the list number
    const std::string text(log_.deliveries[0].data.begin(), log_.deliveries[0].data.end());
    // rfind at position 0 is a prefix test: the list must begin with the reference preset's name
    // and a newline.
    EXPECT_EQ(text.rfind("REFERENCE SETTINGS\n", 0), 0u) << text;
}

TEST_F(WindowLinkTest, EditsFromTheWindowAreNotEchoedButTheFirstEditFillsTheBackup) {
    OpenWindow();
    Preset edited = Live();
    const Preset original = edited;
    const std::string marked = std::string(original.presetname) + " (M)";
    std::memset(edited.presetname, 0, sizeof edited.presetname);
    std::memcpy(edited.presetname, marked.data(), marked.size());
    // XOR with 1 flips the low bit, so the field always differs from the original.
    edited.mbrange = static_cast<uint8_t>(original.mbrange ^ 1);
    log_.Request(ui::kRequestPresetSet, reinterpret_cast<intptr_t>(&edited), kPresetSize);
    EXPECT_EQ(Live().mbrange, edited.mbrange);
    // The first modified version: the old live preset became the backup and is shown.
    ASSERT_EQ(log_.Codes(), std::vector<int>{kDeliverBackupPreset});
    Preset backup;
    std::memcpy(&backup, log_.deliveries[0].data.data(), sizeof backup);
    EXPECT_STREQ(backup.presetname, original.presetname);

    log_.deliveries.clear();
    edited.mbratio = static_cast<uint8_t>(original.mbratio ^ 1);
    log_.Request(ui::kRequestPresetSet, reinterpret_cast<intptr_t>(&edited), kPresetSize);
    // Neither a later set nor a changed notice is echoed back; the backup is delivered only on the
    // first modification.
    log_.Request(ui::kRequestPresetChanged, reinterpret_cast<intptr_t>(&edited), kPresetSize);
    EXPECT_EQ(Live().mbratio, edited.mbratio);
    EXPECT_TRUE(log_.deliveries.empty());

    // A record of another size is not a preset of this core.
    Preset wrong = Live();
    wrong.mbratio = static_cast<uint8_t>(wrong.mbratio ^ 2);
    log_.Request(ui::kRequestPresetSet, reinterpret_cast<intptr_t>(&wrong), kPresetSize - 1);
    EXPECT_EQ(Live().mbratio, edited.mbratio);
}

TEST_F(WindowLinkTest, GlobalEditsReachTheEngine) {
    OpenWindow();
    GlobalData global{};
    controller_.GetGlobalData(&global);
    global.bypass = 1;
    // One byte short of the global record, so the request is ignored and bypass stays 0.
    log_.Request(ui::kRequestGlobalSet, reinterpret_cast<intptr_t>(&global), kGlobalDataSize - 1);
    EXPECT_EQ(controller_.GetBypass(), 0);
    log_.Request(ui::kRequestGlobalSet, reinterpret_cast<intptr_t>(&global), kGlobalDataSize);
    log_.Request(ui::kRequestGlobalChanged, reinterpret_cast<intptr_t>(&global), kGlobalDataSize);
    EXPECT_EQ(controller_.GetBypass(), 1);
    EXPECT_TRUE(log_.deliveries.empty());
}

TEST_F(WindowLinkTest, SaveLoadDeleteAndSwap) {
    OpenWindow();
    Preset changed = Live();
    changed.mbrange = 33;
    // WritePreset sets the range to 33 on the live preset, which the save below writes to
    // Evening.brn and the later load reads back.
    controller_.WritePreset(&changed);
    log_.Request(ui::kRequestSavePreset, Text("Evening"));
    EXPECT_TRUE(std::ifstream(dir_.File("Evening.brn")).good());
    EXPECT_STREQ(Live().presetname, "Evening");
    EXPECT_TRUE(log_.deliveries.empty());  // the window named it already

    log_.Request(ui::kRequestLoadPreset, Text("REFERENCE SETTINGS"));
    EXPECT_STREQ(Live().presetname, "REFERENCE SETTINGS");
    // Loading by name delivers the new live preset and then the backup, which now holds the preset
    // that was live before the load.
    EXPECT_EQ(log_.Codes(), (std::vector<int>{kDeliverPreset, kDeliverBackupPreset}));
    EXPECT_STREQ(controller_.backupPreset().presetname, "Evening");

    log_.deliveries.clear();
    log_.Request(ui::kRequestLoadPreset, Text("Evening"));
    EXPECT_EQ(Live().mbrange, 33);

    // Swapping twice restores both presets.
    const Preset live = Live();
    const Preset backup = controller_.backupPreset();
    log_.Request(ui::kRequestSwapPresets);
    EXPECT_STREQ(Live().presetname, backup.presetname);
    log_.Request(ui::kRequestSwapPresets);
    EXPECT_EQ(SamePreset(live, Live()), 0);
    EXPECT_EQ(std::memcmp(&backup, &controller_.backupPreset(), sizeof backup), 0);

    log_.Request(ui::kRequestDeletePreset, Text("Evening"));
    EXPECT_FALSE(std::ifstream(dir_.File("Evening.brn")).good());
    // A name that is a path never reaches outside the preset directory.
    WriteBytes(dir_.File("keep.brn"), "x");
    log_.Request(ui::kRequestDeletePreset, Text("..\\keep"));
    log_.Request(ui::kRequestDeletePreset, Text("../keep"));
    EXPECT_TRUE(std::ifstream(dir_.File("keep.brn")).good());
}

TEST_F(WindowLinkTest, DroppedFiles) {
    OpenWindow();
    ScriptedMessageBox box;
    Preset preset{};
    LoadReferenceSettings(preset);
    preset.mbrange = 12;
    std::snprintf(preset.presetname, sizeof preset.presetname, "Dropped");
    controller_.WritePreset(&preset);
    // Saves the live preset under its name, Dropped, then loads the reference preset so the drop
    // below has something to change.
    controller_.SaveLivePreset();
    controller_.LoadPresetByName("REFERENCE SETTINGS");
    log_.deliveries.clear();

    WriteBytes(dir_.File("notes.brn"), "[other]\nkey=1\n");
    const std::string bad = dir_.File("notes.brn");
    const Preset before = Live();
    // A .brn file whose only section is [other] is refused with one message box and leaves the
    // live preset and the window untouched.
    log_.Request(ui::kRequestDroppedFile, Text(bad.c_str()));
    ASSERT_EQ(box.asked().size(), 1u);
    EXPECT_EQ(box.asked()[0].text, "Load failed - no relevant data found");
    EXPECT_EQ(box.asked()[0].caption, "LumenoLib Drop Preset");
    EXPECT_EQ(SamePreset(before, Live()), 0);
    EXPECT_TRUE(log_.deliveries.empty());

    const std::string good = dir_.File("Dropped.brn");
    log_.Request(ui::kRequestDroppedFile, Text(good.c_str()));
    // A good drop asks nothing more, so the box count stays 1, and it delivers preset then backup
    // as a load does.
    EXPECT_EQ(box.asked().size(), 1u);
    EXPECT_EQ(Live().mbrange, 12);
    EXPECT_EQ(log_.Codes(), (std::vector<int>{kDeliverPreset, kDeliverBackupPreset}));
}

TEST_F(WindowLinkTest, ReplaceNoOperationsAndFlush) {
    OpenWindow();
    const Preset before = Live();
    // A program-preset request, an I/O reinit and the unknown code 99 are answered with nothing
    // and change no state.
    log_.Request(ui::kRequestProgramPreset, 3);
    log_.Request(ui::kRequestReinitIo);
    log_.Request(99);
    EXPECT_EQ(SamePreset(before, Live()), 0);
    EXPECT_TRUE(log_.deliveries.empty());

    Preset image = before;
    image.inagc_atk = static_cast<uint8_t>(before.inagc_atk + 1);
    // Replacing takes a whole preset record: the new image becomes live and the old live preset
    // becomes the backup.
    log_.Request(ui::kRequestReplacePreset, reinterpret_cast<intptr_t>(&image), kPresetSize);
    EXPECT_EQ(Live().inagc_atk, image.inagc_atk);
    EXPECT_EQ(controller_.backupPreset().inagc_atk, before.inagc_atk);
    EXPECT_EQ(log_.Codes(), (std::vector<int>{kDeliverPreset, kDeliverBackupPreset}));

    // Flush writes the settings file at once; both the state and saved-preset sections must be in
    // it.
    log_.Request(ui::kRequestFlushToDisk);
    const std::string saved = testing_util::ReadBytes(dir_.File("Tessel51 test.ini"));
    EXPECT_NE(saved.find("[Dravena_state]"), std::string::npos);
    EXPECT_NE(saved.find("[Dravena_saved_preset]"), std::string::npos);
}

TEST_F(WindowLinkTest, AudioPingArmsTheTestSignal) {
    OpenWindow();
    log_.Request(ui::kRequestAudioPing);
    // A ping request sets the counter of the first ping above zero.
    EXPECT_GT(controller_.pingCounter(0), 0);
}

TEST_F(WindowLinkTest, CloseDestroysTheWindow) {
    OpenWindow();
    EXPECT_NE(controller_.controlWindow(), nullptr);
    // Close also destroys the window, so the pointer is null afterwards.
    controller_.Close();
    EXPECT_EQ(controller_.controlWindow(), nullptr);
}

}  // namespace
}  // namespace tessel
