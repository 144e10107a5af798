// Named field tables: how a core's Preset and GlobalData records are written to
// and read from text (INI settings file, preset files).
//
// DescribeRecord builds a FieldGroup whose nodes point into the caller's record;
// ToText/FromText convert one node. The record must outlive the group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

// Type code of a field node; the numbers are part of the record mechanism.
enum FieldType : int32_t {
    FT_INT32 = 0,   // 32-bit integer, decimal
    FT_INT32B = 1,  // 32-bit integer, handled exactly like FT_INT32
    FT_INT16 = 2,   // signed 16-bit
    FT_UINT16 = 3,  // unsigned 16-bit
    FT_INT8 = 4,    // signed 8-bit
    FT_UINT8 = 5,   // unsigned 8-bit
    FT_TEXT = 6,    // NUL-terminated character array of `size` bytes
};

// Size recorded in a node: the buffer length of a text field; numeric fields
// carry 256, which nothing reads.
inline constexpr int32_t kTextFieldSize = 64;
inline constexpr int32_t kNumericFieldSize = 256;

// Bytes a field of the given type occupies in its record (0 for an unknown code).
int FieldWidth(FieldType type);

struct FieldNode {
    FieldType type = FT_UINT8;
    unsigned char* address = nullptr;  // the field inside the caller's record
    int32_t size = kNumericFieldSize;
    std::string key;
};

struct FieldGroup {
    std::string name;              // normally the INI section name
    std::vector<FieldNode> nodes;  // in the order keys are written as text

    // The node with this key, or null.
    const FieldNode* Find(std::string_view key) const;
};

// DescribeRecord kinds (not the controller's RecordKind numbers).
inline constexpr int kDescribePreset = 0;
inline constexpr int kDescribeGlobal = 1;

// A new group naming the persisted fields of a record of the given core type, or
// null when the address is null, the core type has no description, the kind is
// neither kDescribePreset nor kDescribeGlobal, or the size is not the size the
// core type's records have.
std::unique_ptr<FieldGroup> DescribeRecord(int coreType, int kind, std::string_view groupName,
                                           void* recordAddress, int recordSize);

// A numeric field printed with "%i" (16- and 8-bit fields sign- or zero-extended by
// their type); a text field's characters up to the terminator (never beyond size).
std::string ToText(const FieldNode& node);

// A numeric field receives the base-10 value of the text (leading blanks and a
// sign allowed, stops at the first non-digit, no digits gives 0), wrapped to the
// field width without clamping. A text field receives at most size - 1
// characters, is always terminated, and the rest of its buffer is zeroed.
void FromText(const FieldNode& node, std::string_view text);

}  // namespace tessel
