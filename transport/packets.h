// Packet format of the core–UI messaging: an 8-byte PacketHeader (params/records.h)
// followed by a payload. A packet is the raw little-endian image of a fixed
// structure; the parameter records carry the header in front of them, so a stored
// record is sent as it lies.
//
// This file fixes the type codes, their log names, the sizes of each packet and
// builders for the packets that are not stored records (identification, context,
// preset list). Builders write into caller buffers and allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "params/records.h"

namespace tessel {

// Packet type codes (the signed 32-bit word at offset 4).
enum PacketType : int32_t {
    PACKET_TYPE_IdentifyCore = 100,
    PACKET_TYPE_IdentifyCore_Request = 101,
    PACKET_TYPE_GlobalData = 102,
    PACKET_TYPE_GlobalData_Request = 103,
    PACKET_TYPE_GlobalData_Set = 104,
    PACKET_TYPE_Context = 105,
    PACKET_TYPE_Context_Request = 106,
    PACKET_TYPE_PresetData = 107,
    PACKET_TYPE_PresetData_Request = 108,
    PACKET_TYPE_PresetData_Set = 109,
    PACKET_TYPE_Preset_Save = 110,
    PACKET_TYPE_Preset_Load = 111,
    PACKET_TYPE_BackupPresetData = 112,
    PACKET_TYPE_BackupPresetData_Request = 113,
    PACKET_TYPE_BackupPreset_Load = 114,
    PACKET_TYPE_PresetList = 115,
    PACKET_TYPE_PresetList_Request = 116,
    PACKET_TYPE_BenchmarkData = 117,
    PACKET_TYPE_BenchmarkData_Request = 118,
    PACKET_TYPE_MeterData = 119,
    PACKET_TYPE_MeterData_Request = 120,
    PACKET_TYPE_AudioPing = 121,
    PACKET_TYPE_Preset_Delete = 122,
    // 123 to 126: controller operations without a log name.
    PACKET_TYPE_ControllerArg = 123,
    PACKET_TYPE_ControllerOp124 = 124,
    PACKET_TYPE_PresetImage = 125,
    PACKET_TYPE_ControllerOp126 = 126,
    eValPacket_AudioSimple = 73001,
    eValPacket_SongName = 73002,
    eValPacket_AudioPlex = 73003,
    eValPacket_Message = 73004,
    eValPacket_HostInfo = 73005,
    eValPacket_HostChannelInfo = 73006,
    eValPacket_ClientInfo = 73007,
};

inline constexpr int kPacketHeaderSize = 8;
// packet_length is a signed 16-bit field.
inline constexpr int kMaxPacketLength = 32767;
// A session's receive buffer holds every legal packet whole.
inline constexpr int kReceiveBufferSize = 32768;

// Whole-packet sizes for the running core type.
inline constexpr int kGlobalDataPacketSize = kGlobalDataSize;  // 60
inline constexpr int kPresetDataPacketSize = kPresetSize;      // 152
inline constexpr int kMeterDataPacketSize = kMeterRecordSize;  // 140
inline constexpr int kIdentifyPacketSize = 684;
inline constexpr int kContextPacketSize = 72;
inline constexpr int kRequestPacketSize = 8;  // requests without payload

// Context packet: the 64-byte context-name field after the header.
inline constexpr int kContextNameSize = 64;

// IdentifyCore layout (offsets in the 684-byte packet).
inline constexpr int kIdentifyVersionOffset = 8;      // 32-bit float
inline constexpr int kIdentifyDescriptorOffset = 12;  // six 16-bit values
inline constexpr int kIdentifyDescriptorCount = 6;
inline constexpr int kIdentifyPortOffset = 24;        // 16-bit
inline constexpr int kIdentifySettingsOffset = 26;    // 128-byte text
inline constexpr int kIdentifyPresetDirOffset = 154;  // 128-byte text
inline constexpr int kIdentifyContextOffset = 282;    // 64-byte text
inline constexpr int kIdentifyFormatOffset = 602;     // 82-byte text
inline constexpr int kIdentifyPathSize = 128;
inline constexpr int kIdentifyFormatSize = kIdentifyPacketSize - kIdentifyFormatOffset;  // 82

// PresetList layout: selector at 8, text with its NUL from 12; packet_length is the
// text length + 13.
inline constexpr int kPresetListSelectorOffset = 8;
inline constexpr int kPresetListTextOffset = 12;
inline constexpr int kPresetListOverhead = 13;
// The selector of a PresetList_Request.
inline constexpr int kPresetListRequestSelectorOffset = 12;
// Buffer the list reply is built in.
inline constexpr int kPresetListBufferSize = 65536;

// Preset-name payloads (110, 111, 122) start after the header; at most 64 bytes used.
inline constexpr int kPacketNameOffset = 8;

// Writes the log name of code into buffer (at most size - 1 characters, always
// terminated), or "Unknown Packet %i" with the code when it has none.
void PacketTypeName(char* buffer, size_t size, int32_t code);

// The header fields of a received packet (zero for a buffer shorter than the field).
int16_t ReadPacketLength(const void* packet, size_t available);
int32_t ReadPacketType(const void* packet, size_t available);

// Writes packet_length (16-bit store) and packet_type; the padding is left as it is.
void WritePacketHeader(void* packet, int32_t length, int32_t type);

// The values of an identification packet.
struct IdentifyFields {
    float version = 0.0f;
    int16_t descriptor[kIdentifyDescriptorCount] = {};
    uint16_t port = 0;
    std::string_view settingsPath;
    std::string_view presetDir;
    std::string_view contextName;
    std::string_view formatName;
};

// Zero-fills the 684 bytes and writes the fields; texts are cut to their field
// (the paths and the format name always keep a terminating NUL; the context name
// is NUL-terminated only when shorter than 64 bytes).
void BuildIdentifyPacket(unsigned char (&out)[kIdentifyPacketSize], const IdentifyFields& fields);

// Header (72, 105) and the context name cut to 64 bytes, zero-padded.
void BuildContextPacket(unsigned char (&out)[kContextPacketSize], std::string_view contextName);

// Writes a PresetList packet into buffer: header, selector, the joined text (each
// name followed by a line feed) and its NUL. The text is cut at the last whole
// name that keeps the packet within kMaxPacketLength and the buffer. Returns the
// packet length, or 0 if the buffer cannot hold even an empty list.
int BuildPresetListPacket(unsigned char* buffer, size_t size, int32_t selector,
                          std::string_view joinedNames);

}  // namespace tessel
