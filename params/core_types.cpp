/*
 * Maps a core type code to a row of a fixed table indexed by that code. Every query goes through
 * Find, which rejects codes outside 0..10, so an unknown code falls back to "UnknownCore" or size
 * 0. A global size of 0 marks a type without a record description.
 */
#include "params/core_types.h"

#include "params/records.h"

namespace tessel {
namespace {

struct CoreTypeEntry {
    const char* name;
    int global_size;  // 0: no record description for this type
    int preset_size;
};

// Indexed by core type code. Codes 3 and 5 share a short name; only 3 is described.
constexpr CoreTypeEntry kCoreTypes[] = {
    {"Tessel", 44, 148},
    {"Vardo", 36, 120},
    {"Kestan", 0, 0},
    {"Morlin", 28, 116},
    {"Dravena", kGlobalDataSize, kPresetSize},
    {"Morlin", 0, 0},
    {"Quellan", 36, 108},
    {"Tessel51APP", 40, 1320},
    {"Corvan", 36, 1340},
    {"Wendel", 44, 104},
    {"TesselHDAPP", 36, 332},
};
constexpr int kCoreTypeCount = static_cast<int>(sizeof kCoreTypes / sizeof kCoreTypes[0]);
// Holds the table to exactly the 0..10 range that the header promises.
static_assert(kCoreTypeCount == 11);

const CoreTypeEntry* Find(int code) {
    if (code < 0 || code >= kCoreTypeCount) return nullptr;
    return &kCoreTypes[code];
}

}  // namespace

const char* CoreTypeName(int code) {
    const CoreTypeEntry* e = Find(code);
    return e != nullptr ? e->name : "UnknownCore";
}

bool CoreTypeDescribed(int code) {
    const CoreTypeEntry* e = Find(code);
    // Only the global size decides whether a type is described, so codes 2 and 5 give false.
    return e != nullptr && e->global_size != 0;
}

int CoreGlobalRecordSize(int code) {
    const CoreTypeEntry* e = Find(code);
    return e != nullptr ? e->global_size : 0;
}

int CorePresetRecordSize(int code) {
    const CoreTypeEntry* e = Find(code);
    return e != nullptr ? e->preset_size : 0;
}

}  // namespace tessel
