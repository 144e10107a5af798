/*
 * Reads and writes a record field through an untyped pointer, with width and signedness taken from
 * FieldType, and maps control creation flags to a field type and an action code.
 */
#include "ui/field.h"

#include <cstring>

#include "ui/codes.h"

namespace tessel::ui {
namespace {

template <typename T>
T Load(const void* p) {
    // Copying the bytes with memcpy reads a field at any byte offset without an alignment
    // requirement or an aliasing cast.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
void Store(void* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

}  // namespace

int32_t FieldRef::Read() const {
    if (ptr == nullptr) return 0;
    switch (type) {
        case FieldType::kWord32:
        case FieldType::kWord32Alt: return Load<int32_t>(ptr);
        case FieldType::kInt16: return Load<int16_t>(ptr);
        case FieldType::kInt8: return Load<int8_t>(ptr);
        // The signed and unsigned kinds differ only here: a stored 16-bit pattern of all ones
        // reads as -1 as kInt16 and as 65535 as kUint16.
        case FieldType::kUint16: return Load<uint16_t>(ptr);
        case FieldType::kUint8: return Load<uint8_t>(ptr);
        case FieldType::kText64: return 0;
    }
    return 0;
}

void FieldRef::Write(int32_t value) const {
    if (ptr == nullptr) return;
    switch (type) {
        case FieldType::kWord32:
        case FieldType::kWord32Alt: Store<int32_t>(ptr, value); break;
        case FieldType::kInt16:
        // Both 16-bit kinds keep only the low 16 bits, so Write(70000) on a kUint16 field stores
        // 4464.
        case FieldType::kUint16: Store<uint16_t>(ptr, static_cast<uint16_t>(value)); break;
        case FieldType::kInt8:
        case FieldType::kUint8: Store<uint8_t>(ptr, static_cast<uint8_t>(value)); break;
        case FieldType::kText64: break;
    }
}

std::string FieldRef::ReadText() const {
    if (ptr == nullptr || type != FieldType::kText64) return {};
    const char* text = static_cast<const char*>(ptr);
    return std::string(text, strnlen(text, terminated ? textSize - 1 : textSize));
}

void FieldRef::WriteText(const char* text) const {
    if (ptr == nullptr || type != FieldType::kText64) return;
    if (textSize == 0) return;
    // With textSize 12 and terminated false all 12 bytes may hold text; with the default 64 and
    // terminated true at most 63 do.
    const size_t room = terminated ? textSize - 1 : textSize;
    const size_t length = text != nullptr ? strnlen(text, room) : 0;
    auto* field = static_cast<char*>(ptr);
    if (length > 0) std::memcpy(field, text, length);
    // Zeroes every byte after the text, so no part of an earlier, longer text survives past the
    // new end.
    std::memset(field + length, 0, textSize - length);
}

FieldType FieldTypeFromFlags(unsigned flags) {
    // The first matching flag wins: kFlagSigned8 | kFlagWord32 yields kInt8.
    if (flags & kFlagSigned8) return FieldType::kInt8;
    if (flags & kFlagSigned16) return FieldType::kInt16;
    if (flags & kFlagUnsigned16) return FieldType::kUint16;
    if (flags & kFlagWord32) return FieldType::kWord32;
    return FieldType::kUint8;
}

int ActionFromFlags(unsigned flags) {
    // kFlagNoAction takes precedence over kFlagGlobalAction.
    if (flags & kFlagNoAction) return kActionNone;
    if (flags & kFlagGlobalAction) return kActionGlobalEdited;
    return kActionPresetEdited;
}

}  // namespace tessel::ui
