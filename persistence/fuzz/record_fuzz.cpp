// Fuzz target: record text conversion. The input is parsed as an INI file; its
// first section is read into a Preset and a GlobalData record over the reference
// values, and the records are written to text and read back. Nothing may fault,
// and after one round the records must survive further rounds byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "params/fields.h"
#include "params/reference.h"
#include "persistence/ini.h"

namespace {

template <typename Record>
void RoundTrip(int kind, const std::string& section, Record& record) {
    auto group =
        tessel::DescribeRecord(tessel::kDravenaCoreType, kind, section, &record, sizeof record);
    if (!group) std::abort();
    tessel::IniDocument out("fuzz", "fuzz.ini");
    out.MergeSection(*group);
    tessel::IniDocument in("fuzz", "fuzz.ini");
    in.Parse(out.Serialize());
    Record reread = record;
    auto readGroup =
        tessel::DescribeRecord(tessel::kDravenaCoreType, kind, section, &reread, sizeof reread);
    if (in.CopySection(section, *readGroup) != 1) std::abort();
    record = reread;
}

template <typename Record>
void Check(int kind, const tessel::IniDocument& doc, const std::string& section, Record record) {
    auto group =
        tessel::DescribeRecord(tessel::kDravenaCoreType, kind, section, &record, sizeof record);
    if (!group) std::abort();
    doc.CopySection(section, *group);
    for (const tessel::FieldNode& node : group->nodes) (void)tessel::ToText(node);
    RoundTrip(kind, section, record);
    Record stable = record;
    RoundTrip(kind, section, stable);
    if (std::memcmp(&stable, &record, sizeof record) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessel::IniDocument doc("fuzz", "fuzz.ini");
    doc.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string section = doc.Sections().empty() ? "Dravena_preset" : doc.Sections()[0]->Name();

    tessel::Preset preset{};
    tessel::LoadReferenceSettings(preset);
    Check(tessel::kDescribePreset, doc, section, preset);

    tessel::GlobalData global{};
    tessel::LoadGlobalDefaults(global);
    Check(tessel::kDescribeGlobal, doc, section, global);
    return 0;
}
