// The record field a control edits: a pointer into one of the master's record
// copies and the field's type. Reading widens to 32 bits (sign- or zero-extended by
// type); writing truncates to the field's width. An unbound field reads 0 and
// writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel::ui {

enum class FieldType : int {
    kWord32 = 0,
    kInt16 = 1,
    kInt8 = 2,
    kWord32Alt = 3,
    kUint16 = 4,
    kUint8 = 5,
    kText64 = 6,  // page selector only: the item text is the value
};

inline constexpr size_t kFieldTextSize = 64;

struct FieldRef {
    void* ptr = nullptr;
    FieldType type = FieldType::kUint8;
    // Text fields: the field's size in bytes, and whether its last byte is always a
    // terminator (the 64-byte names) or the text may fill it (a program's 12-character
    // name).
    size_t textSize = kFieldTextSize;
    bool terminated = true;

    bool bound() const { return ptr != nullptr; }
    int32_t Read() const;
    void Write(int32_t value) const;
    // Text fields (type 6): never past the field's size; a terminated field holds at
    // most textSize - 1 characters and is always terminated when written.
    std::string ReadText() const;
    void WriteText(const char* text) const;
};

// Creation flags of the page controls (slider and check button): field type and
// action; without flags an 8-bit unsigned preset field with action 1.
inline constexpr unsigned kFlagInverted = 8;
inline constexpr unsigned kFlagSigned8 = 16;
inline constexpr unsigned kFlagSigned16 = 32;
inline constexpr unsigned kFlagUnsigned16 = 64;
inline constexpr unsigned kFlagGlobalAction = 128;
inline constexpr unsigned kFlagNoAction = 256;
inline constexpr unsigned kFlagTextLeftAlign = 512;
inline constexpr unsigned kFlagTextLeft = 1024;
inline constexpr unsigned kFlagTextRight = 2048;
// A 32-bit field (selectors and check buttons on the few 32-bit settings).
inline constexpr unsigned kFlagWord32 = 4096;

FieldType FieldTypeFromFlags(unsigned flags);
int ActionFromFlags(unsigned flags);

}  // namespace tessel::ui
