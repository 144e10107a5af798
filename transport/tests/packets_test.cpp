/*
 * Checks packet naming and fixed byte layouts. PacketTypeName is tested on table codes, on unknown
 * codes and on cutting to the buffer. The header readers and writer are tested with signed lengths
 * and short buffers. The identify, context and preset-list builders are tested for their offsets,
 * zero fill and cut texts. Each built packet is read back through ReadPacketLength and
 * ReadPacketType.
 */
#include "transport/packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessel {
namespace {

// The buffer starts zeroed, and the returned string ends at the first NUL that PacketTypeName
// leaves.
std::string Name(int32_t code) {
    char buffer[256] = {};
    PacketTypeName(buffer, sizeof buffer, code);
    return buffer;
}

TEST(PacketTypeNameTest, NamesFromTheTableAndUnknownCodes) {
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {
        {100, "PACKET_TYPE_IdentifyCore"},
        {104, "PACKET_TYPE_GlobalData_Set"},
        {109, "PACKET_TYPE_PresetData_Set"},
        {116, "PACKET_TYPE_PresetList_Request"},
        {118, "PACKET_TYPE_BenchmarkData_Request"},
        {122, "PACKET_TYPE_Preset_Delete"},
        {123, "Unknown Packet 123"},
        {126, "Unknown Packet 126"},
        {99, "Unknown Packet 99"},
        {-5, "Unknown Packet -5"},
        {73001, "eValPacket_AudioSimple"},
        {73006, "eValPacket_HostChannelInfo"},
        {73008, "Unknown Packet 73008"},
    };
    // Codes outside the table come back as "Unknown Packet " followed by the decimal code, sign
    // included, as -5 shows.
    for (const auto& c : cases) EXPECT_EQ(Name(c.code), c.name) << c.code;
}

TEST(PacketTypeNameTest, EveryCodeFrom100To122HasAName) {
    for (int32_t code = 100; code <= 122; ++code) {
        EXPECT_EQ(Name(code).rfind("PACKET_TYPE_", 0), 0u) << code;
    }
}

TEST(PacketTypeNameTest, CutsToTheBuffer) {
    char small[8];
    std::memset(small, 'x', sizeof small);
    // With 8 bytes, seven characters are kept and the last byte is overwritten with a terminator.
    PacketTypeName(small, sizeof small, 100);
    EXPECT_STREQ(small, "PACKET_");
}

TEST(PacketHeaderTest, ReadsSignedFieldsAndLeavesPadding) {
    unsigned char packet[8] = {0xFF, 0x7F, 0xAA, 0xBB, 0, 0, 0, 0};
    // The length is bytes 0 and 1 read as a signed little-endian 16-bit value: FF 7F gives 32767
    // and 00 80 gives -32768.
    EXPECT_EQ(ReadPacketLength(packet, 8), 32767);
    packet[0] = 0x00;
    packet[1] = 0x80;
    EXPECT_EQ(ReadPacketLength(packet, 8), -32768);
    // WritePacketHeader sets the length and the type in bytes 4 to 7 but leaves bytes 2 and 3 (AA,
    // BB) as they were.
    WritePacketHeader(packet, 140, PACKET_TYPE_MeterData);
    EXPECT_EQ(ReadPacketLength(packet, 8), 140);
    EXPECT_EQ(ReadPacketType(packet, 8), 119);
    EXPECT_EQ(packet[2], 0xAA);
    EXPECT_EQ(packet[3], 0xBB);
    // A short buffer yields no type rather than a read past its end.
    EXPECT_EQ(ReadPacketType(packet, 7), 0);
    EXPECT_EQ(ReadPacketLength(packet, 1), 0);
}

TEST(IdentifyPacketTest, LayoutAndCutTexts) {
    unsigned char out[kIdentifyPacketSize];
    // Filling the output with 0xEE first means every zero checked below was written by the builder
    // itself.
    std::memset(out, 0xEE, sizeof out);
    IdentifyFields fields;
    fields.version = 1.724f;
    const int16_t descriptor[6] = {4, 6, 2, 5, 5, 1};
    std::memcpy(fields.descriptor, descriptor, sizeof descriptor);
    fields.port = 5001;
    // A 300-character path is cut to 127 characters plus a terminator in its 128 bytes, while a
    // 70-character context name is cut to its 64 bytes with no terminator.
    const std::string longPath(300, 'p');
    fields.settingsPath = longPath;
    fields.presetDir = "C:\\Presets\\";
    const std::string context(70, 'c');
    fields.contextName = context;
    fields.formatName = "int32";
    BuildIdentifyPacket(out, fields);

    // The layout checked below is: length 684, type 100, zero padding, float version at 8, six
    // int16 descriptors at 12, port at 24, path at 26, preset directory at 154, context at 282,
    // zeros from 346 to 601, format name at 602, and zeros to the end.
    EXPECT_EQ(ReadPacketLength(out, sizeof out), 684);
    EXPECT_EQ(ReadPacketType(out, sizeof out), 100);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    float version;
    std::memcpy(&version, out + 8, 4);
    EXPECT_EQ(version, 1.724f);
    for (int i = 0; i < 6; ++i) {
        int16_t v;
        std::memcpy(&v, out + 12 + 2 * i, 2);
        EXPECT_EQ(v, descriptor[i]);
    }
    EXPECT_EQ(out[24] | (out[25] << 8), 5001);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 26)), std::string(127, 'p'));
    EXPECT_EQ(out[26 + 127], 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out + 154), "C:\\Presets\\");
    // The context name fills its 64 bytes without a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 282), 64), std::string(64, 'c'));
    for (int i = 346; i < 602; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_STREQ(reinterpret_cast<char*>(out + 602), "int32");
    for (int i = 608; i < 684; ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(ContextPacketTest, ShortAndLongNames) {
    unsigned char out[kContextPacketSize];
    // A context packet is 72 bytes with type 105 and the name at byte 8. A 21-character name is
    // zero-filled to the end, and an 80-character name is cut to 64 bytes.
    BuildContextPacket(out, "Tessel 5.1 for Winamp");
    EXPECT_EQ(ReadPacketLength(out, sizeof out), 72);
    EXPECT_EQ(ReadPacketType(out, sizeof out), 105);
    EXPECT_STREQ(reinterpret_cast<char*>(out + 8), "Tessel 5.1 for Winamp");
    for (int i = 8 + 21; i < 72; ++i) ASSERT_EQ(out[i], 0);
    BuildContextPacket(out, std::string(80, 'n'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 8), 64), std::string(64, 'n'));
}

TEST(PresetListPacketTest, EmptyAndFilledLists) {
    std::vector<unsigned char> buffer(kPresetListBufferSize, 0xCC);
    // An empty list is 13 bytes: an 8-byte header, a 4-byte selector and one NUL.
    int length = BuildPresetListPacket(buffer.data(), buffer.size(), 7, "");
    EXPECT_EQ(length, 13);
    EXPECT_EQ(ReadPacketLength(buffer.data(), buffer.size()), 13);
    EXPECT_EQ(ReadPacketType(buffer.data(), buffer.size()), 115);
    int32_t selector;
    std::memcpy(&selector, buffer.data() + 8, 4);
    EXPECT_EQ(selector, 7);
    EXPECT_EQ(buffer[12], 0);

    const std::string names = "REFERENCE SETTINGS\nAlpha\n";
    length = BuildPresetListPacket(buffer.data(), buffer.size(), 0, names);
    // The names text starts at byte 12 and is followed by its NUL, so the length is the text size
    // plus 13.
    EXPECT_EQ(length, static_cast<int>(names.size()) + 13);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data() + 12)), names);
}

TEST(PresetListPacketTest, OverlongListKeepsWholeNamesWithinTheLengthField) {
    std::string names;
    // Each name is 100 bytes with its newline. The list grows past 40000 bytes, beyond what the
    // 16-bit length field allows.
    const std::string one = std::string(99, 'n') + "\n";
    while (names.size() < 40000) names += one;
    std::vector<unsigned char> buffer(kPresetListBufferSize);
    const int length = BuildPresetListPacket(buffer.data(), buffer.size(), 0, names);
    ASSERT_GT(length, 13);
    EXPECT_LE(length, kMaxPacketLength);
    const size_t text = static_cast<size_t>(length - 13);
    EXPECT_EQ(text % one.size(), 0u);
    // Only whole names are kept: (32767 - 13) / 100 × 100 = 32700 bytes of text, giving a length
    // of 32713.
    EXPECT_EQ(text, (32767 - 13) / one.size() * one.size());
    EXPECT_EQ(buffer[12 + text], 0);
    // The kept text ends on a newline, so no name is cut in half. A 12-byte buffer cannot hold
    // even the empty list and yields 0, and a 163-byte buffer keeps just one name, for a length of
    // 113.
    EXPECT_EQ(buffer[12 + text - 1], '\n');
    // A buffer too small for the empty list builds nothing.
    EXPECT_EQ(BuildPresetListPacket(buffer.data(), 12, 0, ""), 0);
    // A small buffer cuts to whole names that fit it.
    EXPECT_EQ(BuildPresetListPacket(buffer.data(), 13 + 150, 0, names), 13 + 100);
}

}  // namespace
}  // namespace tessel
