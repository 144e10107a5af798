/*
 * Tests Crc32 against fixed golden values and against a bit-at-a-time reference over many lengths.
 * It also checks that PresetCrc covers every byte of a Preset except the check word at bytes
 * 8..11.
 */
#include "params/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessel {
namespace {

// Bit-at-a-time CRC-32 straight from the definition, no table.
uint32_t SlowCrc32(const unsigned char* data, size_t size) {
    // Starts with all bits set, shifts right one bit at a time with the reflected polynomial, and
    // inverts at the end. The empty input therefore gives zero, matching the golden table.
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~reg;
}

TEST(Crc32, GoldenValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0xCBF43926u},
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
    };
    for (const Case& c : cases) EXPECT_EQ(Crc32(c.text.data(), c.text.size()), c.crc) << c.text;
}

TEST(Crc32, AgreesWithBitwiseDefinition) {
    std::vector<unsigned char> data(1500);
    uint32_t seed = 12345;
    for (unsigned char& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    for (size_t len : {1u, 2u, 3u, 7u, 64u, 152u, 1499u, 1500u}) {
        EXPECT_EQ(Crc32(data.data(), len), SlowCrc32(data.data(), len)) << len;
    }
}

TEST(PresetCrc, CoversEverythingButTheCheckWord) {
    Preset p;
    unsigned char bytes[sizeof p];
    // Because 7 is odd, i * 7 + 3 is a one-to-one map modulo 256, so all 152 bytes differ. A CRC
    // that skipped or swapped bytes would not go unnoticed.
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    std::memcpy(&p, bytes, sizeof p);

    unsigned char without[sizeof p - 4];
    // Joins bytes 0..7 and 12..151 into 148 bytes, the input PresetCrc must be equivalent to.
    std::memcpy(without, bytes, 8);
    std::memcpy(without + 8, bytes + 12, sizeof p - 12);
    const uint32_t crc = PresetCrc(p);
    EXPECT_EQ(crc, SlowCrc32(without, sizeof without));

    p.crc = crc;  // storing the check word does not change it
    EXPECT_EQ(PresetCrc(p), crc);
    // One flipped bit each at the start of the header, its last byte, the first name byte and the
    // last reserved byte must change the CRC, so every region outside the check word is covered.
    for (size_t changed : {0u, 7u, 12u, 151u}) {
        Preset q = p;
        unsigned char image[sizeof q];
        std::memcpy(image, &q, sizeof q);
        image[changed] ^= 0x01;
        std::memcpy(&q, image, sizeof q);
        EXPECT_NE(PresetCrc(q), crc) << "byte " << changed;
    }
}

}  // namespace
}  // namespace tessel
