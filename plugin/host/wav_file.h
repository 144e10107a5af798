// 16-bit PCM WAV files as the test host and the native tool exchange them: the
// same bytes for the same samples on both targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel {

struct WavAudio {
    int channels = 0;
    int sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved
};

// The 44-byte header of a 16-bit PCM WAV file holding dataBytes of samples: RIFF
// size, "fmt " chunk and data chunk header. Empty if the data would not fit a RIFF
// file. A writer that streams the samples writes this header first.
std::string WavHeader(int channels, int sampleRate, uint64_t dataBytes);

// The largest data chunk a RIFF file can hold.
inline constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// The file image: RIFF/WAVE, a 16-byte "fmt " chunk (PCM, 16 bits) and the data
// chunk, all little-endian. Empty if the data would not fit a RIFF file.
std::string SerializeWav(const WavAudio& audio);

// Parses a 16-bit PCM WAV image (format 1, or WAVE_FORMAT_EXTENSIBLE with the PCM
// subformat). Unknown chunks are skipped; a data chunk cut short by the end of the
// file gives the whole frames present. False with a reason in error otherwise.
bool ParseWav(std::string_view bytes, WavAudio& audio, std::string& error);

}  // namespace tessel
