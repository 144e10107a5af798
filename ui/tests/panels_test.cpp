/*
 * Tests the panel helpers: the core table's names, record sizes and bypass offsets, the
 * system-information lines read from a raw context record, the middle elision of long lines, and
 * the preset actions. Preset actions send their requests through the state's request callback into
 * a RequestLog, and their questions are answered and recorded by a ScriptedMessageBox. Each test
 * therefore checks the sequence of request codes and the texts, captions and buttons of the
 * questions asked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/core_table.h"
#include "ui/preset_actions.h"
#include "ui/system_info.h"
#include "ui/tests/ui_test_support.h"

namespace tessel::ui {
namespace {

using testing::RequestLog;
using testing::ScriptedMessageBox;

TEST(CoreTable, DisplayNamesAndRecordSizes) {
    // Each row gives a core type, its display name and the byte sizes of its meter, preset and
    // global records.
    const struct {
        int type;
        const char* name;
        int meter, preset, global;
    } cases[] = {{0, "Brenlo Tessel Classic", 96, 148, 44},  {1, "Brenlo Vardo", 64, 120, 36},
                 {3, "Brenlo Morlin", 60, 116, 28},          {4, "Brenlo Tessel 5.1", 140, 152, 60},
                 {5, "Brenlo Morlin (16-bit)", 60, 116, 28}, {6, "Brenlo Quellan", 76, 108, 36},
                 {7, "Fennick Tessel 5.1", 76, 1320, 40},    {8, "Corvan", 76, 1340, 36},
                 {9, "Fennick Wendel", 60, 104, 44}};
    for (const auto& c : cases) {
        EXPECT_STREQ(CoreDisplayName(c.type), c.name);
        EXPECT_EQ(SlotSize(c.type, kSlotMeter), c.meter) << c.type;
        EXPECT_EQ(SlotSize(c.type, kSlotPreset), c.preset) << c.type;
        // The backup preset slot always has the same size as the preset slot.
        EXPECT_EQ(SlotSize(c.type, kSlotBackupPreset), c.preset) << c.type;
        EXPECT_EQ(SlotSize(c.type, kSlotGlobal), c.global) << c.type;
        // Slot index 2 has no record, so its size is 0 for every known type.
        EXPECT_EQ(SlotSize(c.type, 2), 0);
    }
    // Type 2 is a gap inside the table, and it is treated like the out-of-range values: each gets
    // "Unknown" and no UI entry.
    for (int type : {2, 10, -1, 99}) {
        EXPECT_STREQ(CoreDisplayName(type), "Unknown");
        EXPECT_EQ(FindCoreUi(type), nullptr);
    }
    // Bypass offsets differ per type: 24 for type 4, 12 for type 6, 14 for type 9.
    EXPECT_EQ(FindCoreUi(4)->bypassOffset, 24);
    EXPECT_EQ(FindCoreUi(6)->bypassOffset, 12);
    EXPECT_EQ(FindCoreUi(9)->bypassOffset, 14);
}

// A context record written field by field, as the controller's identification record.
std::vector<unsigned char> Context(float version, int16_t type, uint16_t port, const char* ini,
                                   const char* presets, const char* context, const char* after) {
    // The record is zero-filled, so every string field stays terminated unless a test overwrites
    // it. The fields are: float version at 8, int16 type at 12, uint16 port at 24, and strings at
    // 26, 154, 282 and 602. Each strncpy copies one byte fewer than the space it is given.
    std::vector<unsigned char> record(684, 0);
    std::memcpy(record.data() + 8, &version, 4);
    std::memcpy(record.data() + 12, &type, 2);
    std::memcpy(record.data() + 24, &port, 2);
    std::strncpy(reinterpret_cast<char*>(record.data() + 26), ini, 127);
    std::strncpy(reinterpret_cast<char*>(record.data() + 154), presets, 127);
    std::strncpy(reinterpret_cast<char*>(record.data() + 282), context, 63);
    std::strncpy(reinterpret_cast<char*>(record.data() + 602), after, 81);
    return record;
}

TEST(SystemInfo, LinesFromTheContextRecord) {
    const auto record = Context(1.724f, 4, 0, "C:\\Winamp\\Plugins\\Tessel51 winamp.ini",
                                "C:\\Winamp\\Plugins\\Presets\\", "Tessel 5.1 for Winamp", "int32");
    // The lines are read by index: 0 is the heading, 1 the core name with the version to three
    // decimals and the text from byte 602, 2 the port, 3 the context, 4 the ini path and 5 the
    // preset directory.
    const auto lines = SystemInfoLines(record.data());
    EXPECT_EQ(lines[0], "System Information");
    EXPECT_EQ(lines[1], " Core: Brenlo Tessel 5.1 version 1.724 int32");
    EXPECT_EQ(lines[2], " TCP port: 0");
    EXPECT_EQ(lines[3], " Core Context: Tessel 5.1 for Winamp");
    EXPECT_EQ(lines[4], " Ini File: C:\\Winamp\\Plugins\\Tessel51 winamp.ini");
    EXPECT_EQ(lines[5], " Preset Directory: C:\\Winamp\\Plugins\\Presets\\");
}

TEST(SystemInfo, LongPathsLoseTheirMiddleAndKeepTheirEnd) {
    // One unit per character: a line of at most 40 characters.
    const auto chars = [](std::string_view text) { return static_cast<int>(text.size()); };
    struct Case {
        const char* line;
        int width;
        const char* shown;
    };
    const Case cases[] = {
        {" Preset Directory: C:\\short\\", 40, " Preset Directory: C:\\short\\"},
        {" Preset Directory: C:\\Program Files\\Winamp\\Plugins\\Tessel51\\presets\\", 40,
         " Preset Directory: C:\\...ssel51\\presets\\"},
        {" Preset Directory: C:\\Program Files\\Winamp\\Plugins\\Tessel51\\presets\\", 50,
         " Preset Directory: C:\\...Plugins\\Tessel51\\presets\\"},
        // A share's long server name goes; the leading backslash and the end stay.
        {" Ini File: \\\\server-with-a-long-name\\share\\Tessel51 Winamp.ini", 40,
         " Ini File: \\...share\\Tessel51 Winamp.ini"},
        // Too narrow for any of the path.
        {" Preset Directory: C:\\x\\y\\", 20, " Preset Directory: ..."},
    };
    for (const Case& c : cases) {
        // Worked example: the 68-character directory line at width 40 keeps its 22-character head
        // up to and including "C:\", adds three dots, then the last 15 characters (22 + 3 + 15 =
        // 40). For the share path the head ends at the first backslash.
        const std::string shown = ElideMiddle(c.line, c.width, chars);
        EXPECT_EQ(shown, c.shown) << c.line;
        // The exact-width check applies only when the line was cut and the width can hold the head
        // and the dots. At width 20 the result is 22 characters, wider than asked.
        if (std::string(c.line).size() > static_cast<size_t>(c.width) && c.width >= 23) {
            EXPECT_EQ(shown.size(), static_cast<size_t>(c.width)) << c.line;
        }
    }
}

TEST(SystemInfo, EdgeCases) {
    const auto zero = SystemInfoLines(nullptr);
    // A null record reads as all zeros: type 0's name, version 0.000, port 0 and empty strings.
    EXPECT_EQ(zero[1], " Core: Brenlo Tessel Classic version 0.000 ");
    EXPECT_EQ(zero[2], " TCP port: 0");
    EXPECT_EQ(zero[4], " Ini File: ");
    const auto unknown = Context(1.5f, 2, 5001, "", "", "", "");
    EXPECT_EQ(SystemInfoLines(unknown.data())[1], " Core: Unknown version 1.500 ");
    EXPECT_EQ(SystemInfoLines(unknown.data())[2], " TCP port: 5001");
    // Ports above 32767 (the upper half of the range, where serve often binds).
    EXPECT_EQ(SystemInfoLines(Context(1.0f, 4, 47300, "", "", "", "").data())[2], " TCP port: 47300");
    EXPECT_EQ(SystemInfoLines(Context(1.0f, 4, 65535, "", "", "", "").data())[2], " TCP port: 65535");
    // A path filling its whole field (no terminator inside it) stops at the field's end.
    auto full = Context(1.0f, 4, 0, "", "", "", "");
    std::memset(full.data() + 26, 'p', 128);
    EXPECT_EQ(SystemInfoLines(full.data())[4], " Ini File: " + std::string(128, 'p'));
    auto longAfter = Context(1.0f, 4, 0, "", "", "", "");
    // 82 bytes fill the trailing field up to the record's end at 684, and the core line must still
    // stay within 255 characters.
    std::memset(longAfter.data() + 602, 'x', 82);
    EXPECT_LE(SystemInfoLines(longAfter.data())[1].size(), 255u);
}

class PresetActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from a state for core type 4, with every request routed into log_.
        state_.Reset(4, nullptr);
        state_.SetRequestCallback(&RequestLog::Callback, &log_);
    }
    PresetActions Actions() {
        // A fresh PresetActions is made for each call. Its last argument receives the name the
        // actions report as shown, which the tests read back from shown_.
        return PresetActions(state_, nullptr, [this](const std::string& n) { shown_ = n; });
    }
    MasterState state_;
    RequestLog log_;
    ScriptedMessageBox box_;
    std::string shown_;
    // A preset list as it would arrive; its first entry is the name that Save always refuses.
    const std::vector<std::string> entries_{"REFERENCE SETTINGS", "Rock", "Talk"};
};

TEST_F(PresetActionsTest, ANewNameIsSavedAtOnce) {
    EXPECT_TRUE(Actions().Save("Evening", entries_));
    EXPECT_TRUE(box_.asked().empty());
    // A new name sends the save and then asks for the list again with argument 0.
    ASSERT_EQ(log_.Codes(), (std::vector<int>{kRequestSavePreset, kRequestPresetList}));
    EXPECT_EQ(log_.requests[0].text, "Evening");
    EXPECT_EQ(log_.requests[1].a, 0);
    // Saving also writes the name into the state's preset name field.
    EXPECT_EQ(state_.PresetNameField(kSlotPreset), "Evening");
    EXPECT_EQ(shown_, "Evening");
}

TEST_F(PresetActionsTest, AnExistingNameInAnyCaseAsksFirstAndReplacesThatPreset) {
    // Cancel on the overwrite question sends nothing and leaves the name field at its reset value.
    box_.AnswerWith(kResultCancel);
    EXPECT_FALSE(Actions().Save("rOCK", entries_));
    ASSERT_EQ(box_.asked().size(), 1u);
    // The question names the preset that would be overwritten.
    EXPECT_EQ(box_.asked()[0].text, "Do you want to overwrite\n\nRock?");
    EXPECT_EQ(box_.asked()[0].caption, "Preset already exists");
    EXPECT_EQ(box_.asked()[0].buttons, kButtonsOkCancel);
    EXPECT_TRUE(log_.requests.empty());
    EXPECT_EQ(state_.PresetNameField(kSlotPreset), "PresetName");

    box_.AnswerWith(kResultOk);
    EXPECT_TRUE(Actions().Save("rOCK", entries_));
    EXPECT_EQ(log_.Codes(), (std::vector<int>{kRequestSavePreset, kRequestPresetList}));
    // The save uses the list entry's spelling, not the typed one.
    EXPECT_EQ(log_.requests[0].text, "Rock");
    EXPECT_EQ(state_.PresetNameField(kSlotPreset), "Rock");
    EXPECT_EQ(shown_, "Rock");
}

TEST_F(PresetActionsTest, TheReferenceSettingsAreRefusedInAnyCase) {
    for (const char* name : {"REFERENCE SETTINGS", "reference settings", "Reference Settings"}) {
        SCOPED_TRACE(name);
        box_.Clear();
        box_.AnswerWith(kResultOk);
        EXPECT_FALSE(Actions().Save(name, entries_));
        // Even after OK on the overwrite question, a second, OK-only message refuses the save and
        // nothing is sent.
        ASSERT_EQ(box_.asked().size(), 2u);
        EXPECT_EQ(box_.asked()[0].text, "Do you want to overwrite\n\nREFERENCE SETTINGS?");
        EXPECT_EQ(box_.asked()[1].text, "You don't mean that.");
        EXPECT_EQ(box_.asked()[1].caption, "Overwriting the reference settings?");
        EXPECT_EQ(box_.asked()[1].buttons, kButtonsOk);
        EXPECT_TRUE(log_.requests.empty());
    }
    // Also when the list has not arrived yet.
    box_.Clear();
    // With an empty list the name is still refused and no request goes out.
    EXPECT_FALSE(Actions().Save("reference settings", {}));
    EXPECT_TRUE(log_.requests.empty());
}

TEST_F(PresetActionsTest, DeleteAsksAndRefreshesOnlyAfterOk) {
    // An empty selection gives one message and sends no request.
    EXPECT_FALSE(Actions().Delete(""));
    ASSERT_EQ(box_.asked().size(), 1u);
    EXPECT_EQ(box_.asked()[0].text,
              "Can't delete the selected preset, because no preset is selected.");
    EXPECT_EQ(box_.asked()[0].caption, "Delete Preset");
    EXPECT_TRUE(log_.requests.empty());

    box_.Clear();
    box_.AnswerWith(kResultCancel);
    EXPECT_FALSE(Actions().Delete("Rock"));
    EXPECT_EQ(box_.asked()[0].text, "Do you really want to delete\n\nRock?");
    EXPECT_EQ(box_.asked()[0].buttons, kButtonsOkCancel);
    EXPECT_TRUE(log_.requests.empty());

    box_.AnswerWith(kResultOk);
    EXPECT_TRUE(Actions().Delete("Rock"));
    ASSERT_EQ(log_.Codes(), (std::vector<int>{kRequestDeletePreset, kRequestPresetList}));
    EXPECT_EQ(log_.requests[0].text, "Rock");
}

TEST_F(PresetActionsTest, LoadRefreshBackupAndCorePresets) {
    Actions().Load("Talk");
    Actions().Load("");
    Actions().Refresh();
    Actions().Backup();
    Actions().RefreshCorePresets();
    // Load sends its name even when empty. Backup sends a swap and then a list request with
    // argument 1. RefreshCorePresets sends a list request with argument 2 and then a preset
    // request.
    EXPECT_EQ(log_.Codes(),
              (std::vector<int>{kRequestLoadPreset, kRequestLoadPreset, kRequestPresetList,
                                kRequestSwapPresets, kRequestPresetList, kRequestPresetList,
                                kRequestPreset}));
    EXPECT_EQ(log_.requests[0].text, "Talk");
    EXPECT_EQ(log_.requests[1].text, "");
    EXPECT_EQ(log_.requests[4].a, 1);
    EXPECT_EQ(log_.requests[5].a, 2);
}

TEST_F(PresetActionsTest, OnlyBrnFilesMayBeDropped) {
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {{"C:\\presets\\Rock.brn", true}, {"C:\\presets\\ROCK.BRN", true},
                 {"C:\\presets\\rock.bRn", true}, {"C:\\presets\\rock.brn.txt", false},
                 {"C:\\presets\\rock", false},    {"C:\\presets\\rock.br", false},
                 {"C:\\pre.brn\\rock", false},    {"", false}};
    for (const auto& c : cases) {
        log_.requests.clear();
        box_.Clear();
        // Only a path ending in .brn, in any case, is passed on unchanged as a dropped-file
        // request. Any other path, including the empty one and a directory named .brn, gets one
        // error message and no request.
        EXPECT_EQ(Actions().Drop(c.path), c.accepted) << c.path;
        if (c.accepted) {
            ASSERT_EQ(log_.Codes(), std::vector<int>{kRequestDroppedFile});
            EXPECT_EQ(log_.requests[0].text, c.path);
            EXPECT_TRUE(box_.asked().empty());
        } else {
            EXPECT_TRUE(log_.requests.empty()) << c.path;
            ASSERT_EQ(box_.asked().size(), 1u);
            EXPECT_EQ(box_.asked()[0].text,
                      "You can drop a preset file to load it into the core,\n\nbut the file must "
                      "have the .BRN extension.");
            EXPECT_EQ(box_.asked()[0].caption, "Lumeno - Drop File Error");
        }
    }
}

}  // namespace
}  // namespace tessel::ui
