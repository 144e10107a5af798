// The preview's stand-in core: records of the core type's sizes, answers to the
// window's requests, presets kept inside their folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ui/codes.h"
#include "ui/core_table.h"
#include "ui/preview/preview_core.h"

namespace tessel::ui {
namespace {

namespace fs = std::filesystem;

// One call of the core's delivery callback as the test saw it: the code, a copy of the bytes, and
// the size argument exactly as passed. For a preset list, that size need not match the text's
// length.
struct Delivery {
    int code;
    std::vector<uint8_t> data;
    int size;
};

class PreviewCoreTest : public ::testing::Test {
protected:
    // Each test gets its own root, named after the run's random seed and the test, so two tests do
    // not share a preset folder. Removing it first clears anything an earlier interrupted run left
    // there.
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("preview-core-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        dir = root / "presets";
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(root); }

    // Builds a core of the given type over the test's folder, recording each delivery into
    // deliveries and each printed line into log.
    PreviewCore Make(int type) {
        return PreviewCore(
            type, dir,
            [this](int code, const void* data, int size) {
                const auto* p = static_cast<const uint8_t*>(data);
                // A preset list is treated as terminated text and copied up to its terminator,
                // because its size argument is not the text's length (the type-8 list below
                // arrives with size 1). Every other delivery is copied for size bytes.
                const size_t n = code == kDeliverPresetList
                                     ? std::strlen(static_cast<const char*>(data))
                                     : static_cast<size_t>(size);
                deliveries.push_back({code, std::vector<uint8_t>(p, p + n), size});
            },
            &log);
    }
    // Reads the preset's name as text starting at kPresetNameOffset, up to the first zero byte, so
    // the record must hold one after the name.
    static std::string Name(const std::vector<uint8_t>& preset) {
        return reinterpret_cast<const char*>(preset.data() + kPresetNameOffset);
    }
    // Searches from the newest delivery, returning empty text when no list has been delivered yet.
    std::string ListText() const {
        for (auto it = deliveries.rbegin(); it != deliveries.rend(); ++it)
            if (it->code == kDeliverPresetList) return {it->data.begin(), it->data.end()};
        return {};
    }

    fs::path root, dir;
    std::vector<Delivery> deliveries;
    std::ostringstream log;
};

TEST_F(PreviewCoreTest, RecordsHaveTheCoreTypesSizes) {
    // Type 2 is left out here because it is the unsupported type checked below. Type 4's preset
    // carries a different starting name from every other type's.
    for (int type : {0, 1, 3, 4, 5, 6, 7, 8, 9}) {
        PreviewCore core = Make(type);
        EXPECT_EQ(static_cast<int>(core.meter().size()), SlotSize(type, kSlotMeter)) << type;
        EXPECT_EQ(static_cast<int>(core.preset().size()), SlotSize(type, kSlotPreset)) << type;
        EXPECT_EQ(static_cast<int>(core.global().size()), SlotSize(type, kSlotGlobal)) << type;
        EXPECT_EQ(Name(core.preset()), type == 4 ? "REFERENCE SETTINGS" : "Preview") << type;
    }
    // An unsupported core answers nothing but still prints the request it received.
    PreviewCore unknown = Make(2);
    EXPECT_FALSE(unknown.supported());
    unknown.OnRequest(kRequestPreset, 0, 0, 0, 0);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(log.str(), "request 5\n");
}

TEST_F(PreviewCoreTest, AnswersRequestsAndPrintsEach) {
    // The preset request answers with one delivery of the whole type-8 preset record. The list
    // request's delivery has size 1, while its text holds four names, each ended by a newline.
    PreviewCore core = Make(8);
    core.OnRequest(kRequestPreset, 0, 0, 0, 0);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, kDeliverPreset);
    EXPECT_EQ(deliveries[0].size, 1340);
    core.OnRequest(kRequestPresetList, 1, 0, 0, 0);
    EXPECT_EQ(deliveries.back().size, 1);
    EXPECT_EQ(ListText(), "Talk\nMusic\nSports\nLate Night\n");
    core.OnRequest(kRequestProgramPreset, 1, 0, 0, 0);
    // Each request so far prints one line, in order; the list and program-preset requests also
    // print their first argument.
    EXPECT_EQ(log.str(), "request 5\nrequest 3 1\nrequest 17 1\n");
    // The meter moves between two requests.
    core.OnRequest(kRequestMeters, 0, 0, 0, 0);
    // The meter bytes are copied because a later push_back may reallocate deliveries and
    // invalidate any reference into it.
    const std::vector<uint8_t> first = deliveries.back().data;
    core.OnRequest(kRequestMeters, 0, 0, 0, 0);
    EXPECT_NE(deliveries.back().data, first);
    EXPECT_EQ(deliveries.back().size, 76);
}

TEST_F(PreviewCoreTest, KeepsOnlyWholeRecordsOfItsSize) {
    // Type 1's preset record is 120 bytes. A set request with those 120 bytes replaces it, while
    // the 119-byte one is ignored and the earlier content stays.
    PreviewCore core = Make(1);
    std::vector<uint8_t> edited(120, 7);
    core.OnRequest(kRequestPresetSet, reinterpret_cast<intptr_t>(edited.data()), 120, 0, 0);
    EXPECT_EQ(core.preset(), edited);
    std::vector<uint8_t> shorter(119, 9);
    core.OnRequest(kRequestPresetSet, reinterpret_cast<intptr_t>(shorter.data()), 119, 0, 0);
    EXPECT_EQ(core.preset(), edited);
}

TEST_F(PreviewCoreTest, SavesLoadsAndDeletesInsideItsFolder) {
    PreviewCore core = Make(3);
    const std::string name = "Evening Talk";
    // Byte 90 marks the saved content: it is set before the save, cleared after it, and must come
    // back from the file on load.
    core.preset()[90] = 77;
    core.OnRequest(kRequestSavePreset, reinterpret_cast<intptr_t>(name.c_str()), 0, 0, 0);
    core.OnRequest(kRequestPresetList, 0, 0, 0, 0);
    EXPECT_EQ(ListText(), "Evening Talk\n");
    core.preset()[90] = 0;
    core.OnRequest(kRequestLoadPreset, reinterpret_cast<intptr_t>(name.c_str()), 0, 0, 0);
    EXPECT_EQ(core.preset()[90], 77);
    // Loading also writes the file's name into the preset's name field and delivers the loaded
    // preset to the window.
    EXPECT_EQ(Name(core.preset()), "Evening Talk");
    EXPECT_EQ(deliveries.back().code, kDeliverPreset);
    core.OnRequest(kRequestDeletePreset, reinterpret_cast<intptr_t>(name.c_str()), 0, 0, 0);
    EXPECT_TRUE(core.PresetNames().empty());
}

TEST_F(PreviewCoreTest, NamesThatAreNotNamesTouchNoFile) {
    PreviewCore core = Make(4);
    // A file beside the folder that a path-like name would reach.
    const fs::path outside = root / "outside.preview";
    { std::ofstream(outside) << "keep"; }
    // Each name is a path (parent steps, either separator, a drive prefix), empty, or "..". Save,
    // delete and load must all refuse it, and load must deliver nothing.
    for (const std::string name : {"../outside", "..\\outside", "a/b", "C:evil", "", ".."}) {
        core.OnRequest(kRequestSavePreset, reinterpret_cast<intptr_t>(name.c_str()), 0, 0, 0);
        core.OnRequest(kRequestDeletePreset, reinterpret_cast<intptr_t>(name.c_str()), 0, 0, 0);
        const size_t before = deliveries.size();
        core.OnRequest(kRequestLoadPreset, reinterpret_cast<intptr_t>(name.c_str()), 0, 0, 0);
        EXPECT_EQ(deliveries.size(), before) << name;
    }
    // The file beside the folder survives the deletes, the saves leave the folder empty, and the
    // log names the first refused name.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_NE(log.str().find("refused preset name ../outside"), std::string::npos);
}

TEST_F(PreviewCoreTest, ContextRecordNamesTheCoreType) {
    // The core type sits as a 16-bit value at byte 12 and the preset folder as text at byte 154,
    // the same offsets SystemInfoLines reads.
    const auto record = PreviewContextRecord(7, "C:\\presets\\");
    ASSERT_EQ(record.size(), static_cast<size_t>(kContextRecordSize));
    int16_t type = 0;
    std::memcpy(&type, record.data() + 12, sizeof type);
    EXPECT_EQ(type, 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 154), "C:\\presets\\");
}

}  // namespace
}  // namespace tessel::ui
