/*
 * Turns packet type codes into log names, reads and writes the 8-byte packet header, and builds
 * the identify, context and preset-list packets. The header holds a 16-bit length at offset 0 and
 * a 32-bit type at offset 4. Each builder first makes sure every byte it owns is zero, then writes
 * the header through WritePacketHeader, then places numbers by memcpy and texts by PutText at
 * fixed offsets.
 */
#include "transport/packets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessel {
namespace {

// One row of the log-name table: a type code and the text PacketTypeName prints for it.
struct TypeName {
    int32_t code;
    const char* name;
};

// Searched front to back by PacketTypeName; codes 123 to 126 have no row, so they print as
// unknown.
constexpr TypeName kTypeNames[] = {
    {PACKET_TYPE_IdentifyCore, "PACKET_TYPE_IdentifyCore"},
    {PACKET_TYPE_IdentifyCore_Request, "PACKET_TYPE_IdentifyCore_Request"},
    {PACKET_TYPE_GlobalData, "PACKET_TYPE_GlobalData"},
    {PACKET_TYPE_GlobalData_Request, "PACKET_TYPE_GlobalData_Request"},
    {PACKET_TYPE_GlobalData_Set, "PACKET_TYPE_GlobalData_Set"},
    {PACKET_TYPE_Context, "PACKET_TYPE_Context"},
    {PACKET_TYPE_Context_Request, "PACKET_TYPE_Context_Request"},
    {PACKET_TYPE_PresetData, "PACKET_TYPE_PresetData"},
    {PACKET_TYPE_PresetData_Request, "PACKET_TYPE_PresetData_Request"},
    {PACKET_TYPE_PresetData_Set, "PACKET_TYPE_PresetData_Set"},
    {PACKET_TYPE_Preset_Save, "PACKET_TYPE_Preset_Save"},
    {PACKET_TYPE_Preset_Load, "PACKET_TYPE_Preset_Load"},
    {PACKET_TYPE_BackupPresetData, "PACKET_TYPE_BackupPresetData"},
    {PACKET_TYPE_BackupPresetData_Request, "PACKET_TYPE_BackupPresetData_Request"},
    {PACKET_TYPE_BackupPreset_Load, "PACKET_TYPE_BackupPreset_Load"},
    {PACKET_TYPE_PresetList, "PACKET_TYPE_PresetList"},
    {PACKET_TYPE_PresetList_Request, "PACKET_TYPE_PresetList_Request"},
    {PACKET_TYPE_BenchmarkData, "PACKET_TYPE_BenchmarkData"},
    {PACKET_TYPE_BenchmarkData_Request, "PACKET_TYPE_BenchmarkData_Request"},
    {PACKET_TYPE_MeterData, "PACKET_TYPE_MeterData"},
    {PACKET_TYPE_MeterData_Request, "PACKET_TYPE_MeterData_Request"},
    {PACKET_TYPE_AudioPing, "PACKET_TYPE_AudioPing"},
    {PACKET_TYPE_Preset_Delete, "PACKET_TYPE_Preset_Delete"},
    {eValPacket_AudioSimple, "eValPacket_AudioSimple"},
    {eValPacket_SongName, "eValPacket_SongName"},
    {eValPacket_AudioPlex, "eValPacket_AudioPlex"},
    {eValPacket_Message, "eValPacket_Message"},
    {eValPacket_HostInfo, "eValPacket_HostInfo"},
    {eValPacket_HostChannelInfo, "eValPacket_HostChannelInfo"},
    {eValPacket_ClientInfo, "eValPacket_ClientInfo"},
};

// Copies text into a field of size bytes, zero-padding the rest. With terminate the
// last byte always stays 0.
void PutText(unsigned char* field, size_t size, std::string_view text, bool terminate) {
    std::memset(field, 0, size);
    // With terminate the last byte is left out of the copy, and the memset above has already made
    // it NUL. Example: size 64 and a 70-byte text copy 63 bytes with terminate, or all 64 bytes
    // and no NUL without it.
    const size_t room = terminate ? size - 1 : size;
    std::memcpy(field, text.data(), std::min(text.size(), room));
}

}  // namespace

void PacketTypeName(char* buffer, size_t size, int32_t code) {
    // Nothing is written without at least one byte, since snprintf needs room for the terminator.
    if (buffer == nullptr || size == 0) return;
    for (const TypeName& entry : kTypeNames) {
        if (entry.code == code) {
            std::snprintf(buffer, size, "%s", entry.name);
            return;
        }
    }
    // For example code 124 gives "Unknown Packet 124", cut to size - 1 characters like a known
    // name.
    std::snprintf(buffer, size, "Unknown Packet %i", static_cast<int>(code));
}

int16_t ReadPacketLength(const void* packet, size_t available) {
    int16_t length = 0;
    // memcpy reads the field in host byte order with no alignment needed; a buffer under 2 bytes
    // yields 0.
    if (packet != nullptr && available >= sizeof length)
        std::memcpy(&length, packet, sizeof length);
    return length;
}

int32_t ReadPacketType(const void* packet, size_t available) {
    int32_t type = 0;
    // The type occupies bytes 4 to 7, so fewer than 8 available bytes yield 0.
    if (packet != nullptr && available >= 4 + sizeof type) {
        std::memcpy(&type, static_cast<const unsigned char*>(packet) + 4, sizeof type);
    }
    return type;
}

void WritePacketHeader(void* packet, int32_t length, int32_t type) {
    // Only the low 16 bits of length fit the field, which is why BuildPresetListPacket keeps
    // lengths within kMaxPacketLength.
    const auto length16 = static_cast<int16_t>(length);
    auto* bytes = static_cast<unsigned char*>(packet);
    std::memcpy(bytes, &length16, sizeof length16);
    std::memcpy(bytes + 4, &type, sizeof type);
}

void BuildIdentifyPacket(unsigned char (&out)[kIdentifyPacketSize], const IdentifyFields& fields) {
    // Zeroing the whole packet also clears the gap between the context name (ending at 346) and
    // the format name (starting at 602).
    std::memset(out, 0, sizeof out);
    WritePacketHeader(out, kIdentifyPacketSize, PACKET_TYPE_IdentifyCore);
    std::memcpy(out + kIdentifyVersionOffset, &fields.version, sizeof fields.version);
    std::memcpy(out + kIdentifyDescriptorOffset, fields.descriptor, sizeof fields.descriptor);
    std::memcpy(out + kIdentifyPortOffset, &fields.port, sizeof fields.port);
    PutText(out + kIdentifySettingsOffset, kIdentifyPathSize, fields.settingsPath, true);
    PutText(out + kIdentifyPresetDirOffset, kIdentifyPathSize, fields.presetDir, true);
    // Not terminated, so a 64-byte name fills its field exactly, as in the Context packet.
    PutText(out + kIdentifyContextOffset, kContextNameSize, fields.contextName, false);
    PutText(out + kIdentifyFormatOffset, kIdentifyFormatSize, fields.formatName, true);
}

void BuildContextPacket(unsigned char (&out)[kContextPacketSize], std::string_view contextName) {
    // Only the header is cleared here; PutText zero-fills bytes 8 to 71, so all 72 bytes end up
    // defined.
    std::memset(out, 0, kPacketHeaderSize);
    WritePacketHeader(out, kContextPacketSize, PACKET_TYPE_Context);
    PutText(out + kPacketHeaderSize, kContextNameSize, contextName, false);
}

int BuildPresetListPacket(unsigned char* buffer, size_t size, int32_t selector,
                          std::string_view joinedNames) {
    // 13 bytes is the smallest list: 8 header bytes, the 4-byte selector and the NUL.
    if (buffer == nullptr || size < static_cast<size_t>(kPresetListOverhead)) return 0;
    // The largest text that fits. Example: a 65536-byte buffer gives 32767 - 13 = 32754 text
    // bytes.
    const size_t limit =
        std::min(size, static_cast<size_t>(kMaxPacketLength)) - kPresetListOverhead;
    std::string_view text = joinedNames;
    if (text.size() > limit) {
        // Keep whole names only: cut after the last line feed that fits.
        const size_t cut = text.rfind('\n', limit - 1);
        // rfind from limit - 1 finds the last line feed inside the allowed length, so the kept
        // text ends with it and is at most limit bytes long. Example: limit 10 and
        // "alpha\nbeta\ngamma\n" keep "alpha\n" (6 bytes), since the next line feed is at index
        // 10. With no line feed in reach, or limit 0, an empty list is sent.
        text = cut == std::string_view::npos || limit == 0 ? std::string_view{}
                                                           : text.substr(0, cut + 1);
    }
    // At most min(size, 32767), so the packet fits both the buffer and the 16-bit length field.
    const int length = static_cast<int>(text.size()) + kPresetListOverhead;
    std::memset(buffer, 0, kPacketHeaderSize);
    WritePacketHeader(buffer, length, PACKET_TYPE_PresetList);
    std::memcpy(buffer + kPresetListSelectorOffset, &selector, sizeof selector);
    std::memcpy(buffer + kPresetListTextOffset, text.data(), text.size());
    // The NUL lands on the last byte of the packet, at index length - 1.
    buffer[kPresetListTextOffset + text.size()] = 0;
    return length;
}

}  // namespace tessel
