// Fuzz target: the INI parser and writer. Any input must parse without a fault,
// and one load/save must reach a fixed point: saving the reloaded text gives the
// same text, with either line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "persistence/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    tessel::IniDocument doc("fuzz", "fuzz.ini");
    doc.Parse(input);
    const std::string once = doc.Serialize("\n");

    tessel::IniDocument again("fuzz", "fuzz.ini");
    again.Parse(once);
    if (again.Serialize("\n") != once) std::abort();

    tessel::IniDocument windows("fuzz", "fuzz.ini");
    windows.Parse(doc.Serialize("\r\n"));
    if (windows.Serialize("\n") != once) std::abort();

    // Lookups and edits on whatever came in.
    for (const auto& section : doc.Sections()) {
        if (doc.FindSection(section->Name()) == nullptr) std::abort();
        for (const auto& entry : section->Entries()) {
            if (entry->GetKind() == tessel::IniEntry::Kind::Setting &&
                doc.GetValue(section->Name(), entry->Key()) == nullptr) {
                std::abort();
            }
        }
    }
    doc.SetValue(input.substr(0, 8), "key", input.substr(size / 2));
    (void)doc.Serialize();
    return 0;
}
