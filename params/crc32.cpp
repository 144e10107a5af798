#include "params/crc32.h"

#include <array>
#include <cstring>

namespace tessel {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // 0x04C11DB7 bit-reversed

// One entry per byte value: the register after shifting that byte through
// eight rounds of the reflected polynomial.
constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);

// Runs bytes through the register (pre- and post-complement are the caller's).
uint32_t Update(uint32_t reg, const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) reg = kTable[(reg ^ bytes[i]) & 0xFFu] ^ (reg >> 8);
    return reg;
}

}  // namespace

uint32_t Crc32(const void* data, size_t size) {
    return ~Update(0xFFFFFFFFu, static_cast<const unsigned char*>(data), size);
}

uint32_t PresetCrc(const Preset& preset) {
    unsigned char image[sizeof(Preset)];
    std::memcpy(image, &preset, sizeof image);
    constexpr size_t kCrcOffset = offsetof(Preset, crc);
    constexpr size_t kAfterCrc = kCrcOffset + sizeof(uint32_t);
    uint32_t reg = Update(0xFFFFFFFFu, image, kCrcOffset);
    reg = Update(reg, image + kAfterCrc, sizeof image - kAfterCrc);
    return ~reg;
}

}  // namespace tessel
