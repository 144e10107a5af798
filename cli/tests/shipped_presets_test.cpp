// The presets shipped in presets/: each loads as the window and the tool load
// it, carries its file name as its preset name, writes every field (none falls
// back to a reference value by accident) and differs from the reference settings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "params/fields.h"
#include "params/records.h"
#include "params/reference.h"
#include "persistence/preset_store.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

TEST(ShippedPresets, EachLoadsWholeUnderItsOwnName) {
    const fs::path dir = TESSEL_PRESETS_DIR;
    PresetStore store;
    for (const char* name :
         {"Speech", "Pop Music", "Classical", "Gentle Broadcast", "Loud Broadcast"}) {
        const std::string file = (dir / (std::string(name) + ".brn")).string();
        ASSERT_TRUE(fs::exists(file)) << file;
        Preset reference;
        LoadReferenceSettings(reference);
        Preset live = reference;
        ASSERT_EQ(store.LoadPresetFile(file, live), 1) << name;
        EXPECT_STREQ(live.presetname, name);
        // Every field of the record has its key in the file.
        Preset scratch{};
        const auto group = DescribeRecord(kDravenaCoreType, kDescribePreset, "", &scratch,
                                          static_cast<int>(sizeof scratch));
        ASSERT_TRUE(group);
        for (const FieldNode& node : group->nodes) {
            EXPECT_NE(ReadProfileString(file, store.PresetSection(), node.key, "\x01missing", 256),
                      "\x01missing")
                << name << ": " << node.key;
        }
        // Beyond the name, the sound settings differ from the reference.
        std::memcpy(live.presetname, reference.presetname, sizeof live.presetname);
        EXPECT_NE(std::memcmp(&live, &reference, sizeof live), 0) << name;
    }
}

}  // namespace
}  // namespace tessel
