/*
 * Tests the typed field accessors, the send throttle, the modified mark, the meter delay
 * arithmetic, preset list splitting and MasterState's record handling. The MasterState tests reset
 * the state with core 4 and route every outgoing request into a RequestLog, so each test checks
 * the order of request codes produced by edits and ticks. A ScriptedMessageBox collects the error
 * boxes raised when a received record has the wrong size. Pong only measures the meter delay after
 * a Ping, and Receive must come before UpdateDerivedFlags for the band flags to change.
 */
#include "ui/master_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ui/field.h"
#include "ui/tests/ui_test_support.h"

namespace tessel::ui {
namespace {

using testing::RequestLog;
using testing::ScriptedMessageBox;

// Each case copies the stored bytes into a buffer pre-filled with 0xEE, reads, writes and rereads.
// For example, uint8 written with 300 (0x12C) keeps 0x2C, and int8 0xA6 reads as 166 - 256 = -90.
TEST(FieldRef, ReadsWidenAndWritesTruncateByType) {
    const struct {
        FieldType type;
        uint32_t stored;  // bytes in memory, little-endian
        int32_t read;
        int32_t written;
        uint32_t storedAfter;
        size_t width;
    } cases[] = {
        {FieldType::kUint8, 0xFF, 255, 300, 0x2C, 1},
        {FieldType::kInt8, 0xA6, -90, -1, 0xFF, 1},
        {FieldType::kUint16, 0xFFFE, 65534, 0x12345, 0x2345, 2},
        {FieldType::kInt16, 0x8000, -32768, -2, 0xFFFE, 2},
        {FieldType::kWord32, 0xFFFFFFFF, -1, 7, 7, 4},
        {FieldType::kWord32Alt, 0x80000000, INT32_MIN, 9, 9, 4},
    };
    for (const auto& c : cases) {
        uint8_t bytes[8];
        std::memset(bytes, 0xEE, sizeof bytes);
        // Copying the first c.width bytes of a uint32_t gives its low bytes only on a
        // little-endian host, which the stored column assumes.
        std::memcpy(bytes, &c.stored, c.width);
        const FieldRef field{bytes, c.type};
        EXPECT_EQ(field.Read(), c.read) << static_cast<int>(c.type);
        field.Write(c.written);
        uint32_t after = 0;
        std::memcpy(&after, bytes, c.width);
        EXPECT_EQ(after, c.storedAfter) << static_cast<int>(c.type);
        // The 0xEE byte just past the width shows the write stayed inside the field.
        EXPECT_EQ(bytes[c.width], 0xEE) << "wrote past the field";
    }
    // A default FieldRef has no memory: reads give 0 and writes are dropped.
    const FieldRef unbound{};
    EXPECT_EQ(unbound.Read(), 0);
    unbound.Write(5);  // nothing to write to
}

// An 80-character write into 64 bytes keeps 63 characters and puts the terminator in the last
// byte.
TEST(FieldRef, TextFieldsKeepTheirTerminator) {
    char field[64];
    std::memset(field, 'z', sizeof field);
    const FieldRef text{field, FieldType::kText64};
    text.WriteText(std::string(80, 'a').c_str());
    EXPECT_EQ(text.ReadText(), std::string(63, 'a'));
    EXPECT_EQ(field[63], '\0');
    text.WriteText("Five Bands");
    EXPECT_EQ(text.ReadText(), "Five Bands");
    // Byte 20 was 'a' before; zero there after a 10-character write shows the write clears the
    // rest of the field, not only byte 10.
    EXPECT_EQ(field[20], '\0');
}

// With 12 and false, a name fills all 12 bytes without a terminator, reads stop at 12 bytes, and
// longer writes are cut to 12, so the neighbouring name and the guard byte survive.
TEST(FieldRef, AProgramNameFillsItsTwelveBytesAndIsNeverReadPast) {
    // Two program names back to back, neither terminated, and a guard byte.
    char names[25];
    // 24 characters with no terminator; byte 24 is set separately as the guard.
    std::memcpy(names, "PROGRAM ONE!PROGRAM TWO!", 24);
    names[24] = 'X';
    const FieldRef first{names, FieldType::kText64, 12, false};
    EXPECT_EQ(first.ReadText(), "PROGRAM ONE!");
    first.WriteText("Short");
    EXPECT_EQ(first.ReadText(), "Short");
    EXPECT_EQ(std::string(names + 12, 12), "PROGRAM TWO!");
    first.WriteText(std::string(40, 'b').c_str());
    EXPECT_EQ(first.ReadText(), std::string(12, 'b'));
    EXPECT_EQ(std::string(names + 12, 12), "PROGRAM TWO!");
    const FieldRef second{names + 12, FieldType::kText64, 12, false};
    EXPECT_EQ(second.ReadText(), "PROGRAM TWO!");
    EXPECT_EQ(names[24], 'X');
}

// Type and action come from separate bits: the global flag changes only the action, and the
// no-action flag wins over it.
TEST(FieldRef, CreationFlagsPickTypeAndAction) {
    EXPECT_EQ(FieldTypeFromFlags(0), FieldType::kUint8);
    EXPECT_EQ(FieldTypeFromFlags(kFlagSigned8), FieldType::kInt8);
    EXPECT_EQ(FieldTypeFromFlags(kFlagSigned16), FieldType::kInt16);
    EXPECT_EQ(FieldTypeFromFlags(kFlagUnsigned16 | kFlagGlobalAction), FieldType::kUint16);
    EXPECT_EQ(ActionFromFlags(0), kActionPresetEdited);
    EXPECT_EQ(ActionFromFlags(kFlagGlobalAction), kActionGlobalEdited);
    EXPECT_EQ(ActionFromFlags(kFlagNoAction | kFlagGlobalAction), kActionNone);
}

// The first change goes out at once; later changes only wait. A tick sends a waiting state once,
// and a tick with nothing waiting returns to idle.
TEST(Throttle, FirstChangeAtOnceBurstOncePerTickLastStateAlways) {
    Throttle t;
    EXPECT_TRUE(t.Change());   // at once
    EXPECT_FALSE(t.Change());  // waits
    EXPECT_FALSE(t.Change());
    EXPECT_TRUE(t.Tick());   // the waiting state goes out
    EXPECT_FALSE(t.Tick());  // nothing new: back to idle
    EXPECT_EQ(t.state(), Throttle::kIdle);
    EXPECT_TRUE(t.Change());  // idle again: at once
    // A tick right after an immediate send has nothing waiting, so it sends nothing.
    EXPECT_FALSE(t.Tick());
    EXPECT_FALSE(t.Tick());
}

// The mark " (M)" is added only if the text does not already end with it, so a trailing space
// earns a second mark. A 63-byte name is cut to 59 bytes so that the 4-byte mark still fits, and
// the cut moves back to the start of a UTF-8 character it would split: é at bytes 58 and 59 goes,
// but é at 57 and 58 stays.
TEST(ModifiedMark, AppendsOnceAndKeepsTheMarkWhole) {
    const struct {
        std::string before;
        std::string after;
        bool changed;
    } cases[] = {
        {"Rock", "Rock (M)", true},
        {"Rock (M)", "Rock (M)", false},
        {"", " (M)", true},
        {"Rock (M) ", "Rock (M)  (M)", true},
        {std::string(63, 'n'), std::string(59, 'n') + " (M)", true},
        {std::string(59, 'n'), std::string(59, 'n') + " (M)", true},
        // A UTF-8 character that the mark would cut in two goes whole.
        {std::string(58, 'n') + "\xC3\xA9" + "xx", std::string(58, 'n') + " (M)", true},
        {std::string(57, 'n') + "\xE6\x9D\xB1" + "x", std::string(57, 'n') + " (M)", true},
        {std::string(57, 'n') + "\xC3\xA9" + "xxx", std::string(57, 'n') + "\xC3\xA9 (M)", true},
    };
    for (const auto& c : cases) {
        // Zero-filled, so the copied text is terminated.
        char field[64] = {};
        std::memcpy(field, c.before.data(), c.before.size());
        EXPECT_EQ(AddModifiedMark(field, sizeof field), c.changed) << c.before;
        EXPECT_EQ(std::string(field), c.after);
        EXPECT_EQ(field[63], '\0');
    }
}

// The cases show the result is clamped into the control's 0..3000, with a negative difference
// giving 0.
TEST(MeterDelay, FromThePingCounters) {
    EXPECT_EQ(MeterDelayFromCounters(100, 3400), 200);  // B wrapped past A
    EXPECT_EQ(MeterDelayFromCounters(2900, 100), 2800);
    EXPECT_EQ(MeterDelayFromCounters(3400, 100), 3000);  // more than the control holds
    EXPECT_EQ(MeterDelayFromCounters(7, 7), 0);
    EXPECT_EQ(MeterDelayFromCounters(0, 4000), 0);  // negative becomes 0
    // Never beyond the meter delay control's 0..3000.
    EXPECT_EQ(MeterDelayFromCounters(3000, 0), 3000);
    EXPECT_EQ(MeterDelayFromCounters(3001, 0), 3000);
    EXPECT_EQ(MeterDelayFromCounters(70000, 100), 3000);
}

// Splits at each line feed. A trailing line feed adds no empty entry, an empty line between two
// others keeps one, and empty or null input gives an empty list.
TEST(PresetList, SplitsAtLineFeeds) {
    EXPECT_EQ(SplitPresetList("REFERENCE SETTINGS\nRock\n\nTalk\n"),
              (std::vector<std::string>{"REFERENCE SETTINGS", "Rock", "", "Talk"}));
    EXPECT_EQ(SplitPresetList("one"), std::vector<std::string>{"one"});
    EXPECT_TRUE(SplitPresetList("").empty());
    EXPECT_TRUE(SplitPresetList(nullptr).empty());
}

class MasterStateTest : public ::testing::Test {
protected:
    // Core 4 is the core the tests below expect, with a preset placeholder name and a sent request
    // for each edit.
    void SetUp() override {
        state_.Reset(4, nullptr);
        // Every request the state sends is appended to log_.
        state_.SetRequestCallback(&RequestLog::Callback, &log_);
    }
    MasterState state_;
    RequestLog log_;
    ScriptedMessageBox box_;
};

// Only core 4 names its preset slot "PresetName". Slot 2 has no memory, and the three sizes are
// those that Receive checks.
TEST_F(MasterStateTest, BuildingNamesTheCurrentPresetPlaceholder) {
    EXPECT_EQ(state_.PresetNameField(kSlotPreset), "PresetName");
    EXPECT_EQ(state_.PresetNameField(kSlotBackupPreset), "");
    MasterState other;
    other.Reset(6, nullptr);
    EXPECT_EQ(other.PresetNameField(kSlotPreset), "");
    EXPECT_EQ(state_.Slot(2), nullptr);
    EXPECT_EQ(state_.SlotSize(kSlotMeter), 140);
    EXPECT_EQ(state_.SlotSize(kSlotPreset), 152);
    EXPECT_EQ(state_.SlotSize(kSlotGlobal), 60);
}

// The first edit sends set and changed at once. The second edit's set waits for the next fast
// tick, and its changed for the next slow tick.
TEST_F(MasterStateTest, TwoEditsWithinATickSendTwiceOneEditOnce) {
    state_.PresetEdited();
    state_.PresetEdited();
    EXPECT_EQ(log_.Codes(), (std::vector<int>{kRequestPresetSet, kRequestPresetChanged}));
    state_.FastTick();  // the second edit goes out at the 63 ms tick
    EXPECT_EQ(log_.Codes(),
              (std::vector<int>{kRequestPresetSet, kRequestPresetChanged, kRequestPresetSet}));
    state_.FastTick();
    state_.SlowTick();  // and code 14's at the 250 ms tick
    EXPECT_EQ(log_.Codes(), (std::vector<int>{kRequestPresetSet, kRequestPresetChanged,
                                              kRequestPresetSet, kRequestPresetChanged}));
    log_.requests.clear();
    state_.FastTick();
    state_.SlowTick();
    state_.SlowTick();
    // The leftover ticks first drain anything still waiting, so that only the global edit's
    // requests stay in the log.
    state_.GlobalEdited();  // a single edit: once at once, never again
    state_.FastTick();
    state_.FastTick();
    state_.SlowTick();
    state_.SlowTick();
    EXPECT_EQ(log_.Codes(), (std::vector<int>{kRequestGlobalSet, kRequestGlobalChanged}));
    // b carries the global record's 60-byte size.
    EXPECT_EQ(log_.requests[0].b, 60);
}

// An edit sends the whole 152-byte record with the name at byte 12 marked. A second edit finds the
// mark already there and adds none.
TEST_F(MasterStateTest, AnEditSendsTheWholeRecordWithTheModifiedMark) {
    state_.Slot(kSlotPreset)[77] = 42;
    state_.PresetEdited();
    ASSERT_EQ(log_.requests.size(), 2u);
    const auto& sent = log_.requests[0];
    ASSERT_EQ(sent.record.size(), 152u);
    EXPECT_EQ(sent.record[77], 42);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent.record.data() + 12), "PresetName (M)");
    state_.PresetEdited();
    EXPECT_EQ(state_.PresetNameField(kSlotPreset), "PresetName (M)");
}

// Each size is off by one, except the backup case, which uses the global size. Each shows one box
// naming the slot and leaves the slot's bytes as they were.
TEST_F(MasterStateTest, WrongSizedRecordsShowTheMismatchAndChangeNothing) {
    std::vector<uint8_t> record(152, 0x11);
    const struct {
        int slot;
        int size;
        const char* name;
    } cases[] = {{kSlotMeter, 139, "dravenaMeterData"},
                 {kSlotPreset, 151, "Preset"},
                 {kSlotBackupPreset, 60, "BackupPreset"},
                 {kSlotGlobal, 61, "GlobalData"}};
    for (const auto& c : cases) {
        box_.Clear();
        std::vector<uint8_t> before(state_.Slot(c.slot), state_.Slot(c.slot) + 152);
        EXPECT_FALSE(state_.Receive(c.slot, record.data(), c.size, nullptr));
        ASSERT_EQ(box_.asked().size(), 1u) << c.name;
        EXPECT_EQ(box_.asked()[0].text,
                  std::string("ERROR: struct size mismatch for '") + c.name + "'");
        EXPECT_EQ(box_.asked()[0].caption, "should not see me");
        EXPECT_EQ(std::vector<uint8_t>(state_.Slot(c.slot), state_.Slot(c.slot) + 152), before);
    }
    // The right size is accepted silently and copied through to the last byte, 59.
    box_.Clear();
    EXPECT_TRUE(state_.Receive(kSlotGlobal, record.data(), 60, nullptr));
    EXPECT_TRUE(box_.asked().empty());
    EXPECT_EQ(state_.Slot(kSlotGlobal)[59], 0x11);
}

// The ping counters sit at byte offsets 116 and 120 of the meter record. The computed delay is
// stored as 16 bits at byte 40 of the global record and sent as a global set.
TEST_F(MasterStateTest, PongMeasuresTheMeterDelayOnlyAfterAPing) {
    std::vector<uint8_t> meter(140, 0);
    const uint32_t a = 100;
    const uint32_t b = 3400;
    std::memcpy(meter.data() + 116, &a, 4);  // words 29 and 30
    std::memcpy(meter.data() + 120, &b, 4);
    ASSERT_TRUE(state_.Receive(kSlotMeter, meter.data(), 140, nullptr));

    // Without a pending Ping, Pong sends nothing.
    EXPECT_FALSE(state_.Pong());
    EXPECT_TRUE(log_.requests.empty());

    state_.Ping();
    EXPECT_EQ(log_.Codes(), std::vector<int>{kRequestAudioPing});
    EXPECT_TRUE(state_.pingPending());
    EXPECT_TRUE(state_.Pong());
    EXPECT_FALSE(state_.pingPending());
    uint16_t delay = 0;
    std::memcpy(&delay, state_.Slot(kSlotGlobal) + 40, 2);
    EXPECT_EQ(delay, 200);
    // Ping, global set, then a third request; the low byte at 40 is 200.
    ASSERT_EQ(log_.requests.size(), 3u);
    EXPECT_EQ(log_.requests[1].code, kRequestGlobalSet);
    EXPECT_EQ(log_.requests[1].record[40], 200);
    EXPECT_FALSE(state_.Pong());  // the ping was used up

    // A Pong long after its Ping: the delay is the control's maximum, not 65535.
    const uint32_t late = 90000;
    // Only counter A changes; 90000 against 3400 clamps to 3000.
    std::memcpy(meter.data() + 116, &late, 4);
    ASSERT_TRUE(state_.Receive(kSlotMeter, meter.data(), 140, nullptr));
    state_.Ping();
    EXPECT_TRUE(state_.Pong());
    std::memcpy(&delay, state_.Slot(kSlotGlobal) + 40, 2);
    EXPECT_EQ(delay, 3000);
}

// Byte 124 of the meter record drives the flags: 5 sets the five-band flag, and 4 clears both it
// and the three-band flag.
TEST_F(MasterStateTest, FiveBandFlagFollowsTheMeterRecord) {
    std::vector<uint8_t> meter(140, 0);
    meter[124] = 5;
    state_.Receive(kSlotMeter, meter.data(), 140, nullptr);
    state_.UpdateDerivedFlags();
    EXPECT_EQ(*state_.fiveBandFlag(), 1);
    meter[124] = 4;
    state_.Receive(kSlotMeter, meter.data(), 140, nullptr);
    state_.UpdateDerivedFlags();
    EXPECT_EQ(*state_.fiveBandFlag(), 0);
    EXPECT_EQ(*state_.threeBandFlag(), 0);
}

// With core 2, edits send nothing and even a correctly sized preset record is refused.
TEST_F(MasterStateTest, UnsupportedCoreSendsNothing) {
    MasterState empty;
    RequestLog log;
    empty.Reset(2, nullptr);
    empty.SetRequestCallback(&RequestLog::Callback, &log);
    empty.PresetEdited();
    empty.GlobalEdited();
    EXPECT_TRUE(log.requests.empty());
    std::vector<uint8_t> record(152, 1);
    EXPECT_FALSE(empty.Receive(kSlotPreset, record.data(), 152, nullptr));
}

}  // namespace
}  // namespace tessel::ui
