// CRC-32 as used by zip and Ethernet (reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, final complement), and the Preset record's check word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "params/records.h"

namespace tessel {

uint32_t Crc32(const void* data, size_t size);

// CRC-32 over the 152-byte Preset image without its check word: bytes 0..7, then
// bytes 12..151. Whatever the check word holds does not change the result.
uint32_t PresetCrc(const Preset& preset);

}  // namespace tessel
