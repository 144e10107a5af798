/*
 * Reads and writes 16-bit PCM WAV images held in byte strings, little-endian throughout through
 * the Put and Get helpers. WavHeader builds the 44-byte header and SerializeWav appends the
 * samples to it. ParseWav walks the chunks after the 12-byte RIFF/WAVE preamble, takes the format
 * from "fmt " and the samples from the first "data" chunk that follows it.
 */
#include "plugin/host/wav_file.h"

#include <cstring>
#include <limits>

namespace tessel {
namespace {

// Appends the low 16 bits of v, low byte first; anything above bit 15 is dropped.
void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// No bounds check: callers keep at + 1 inside b.
uint32_t Get16(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
uint32_t Get32(std::string_view b, size_t at) {
    return Get16(b, at) | Get16(b, at + 2) << 16;
}

constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatExtensible = 0xFFFE;

}  // namespace

std::string WavHeader(int channels, int sampleRate, uint64_t dataBytes) {
    // Capping dataBytes keeps 36 + dataBytes within the 32-bit RIFF size, so neither cast below
    // wraps.
    if (channels < 1 || sampleRate < 1 || dataBytes > kMaxWavDataBytes) return {};
    const auto c = static_cast<uint32_t>(channels);
    const auto rate = static_cast<uint32_t>(sampleRate);
    std::string out;
    out.reserve(44);
    out += "RIFF";
    Put32(out, static_cast<uint32_t>(36 + dataBytes));
    out += "WAVEfmt ";
    Put32(out, 16);
    Put16(out, kFormatPcm);
    Put16(out, c);
    Put32(out, rate);
    // Byte rate, then block align: 44100 Hz stereo gives 176400 and 4.
    Put32(out, rate * c * 2);
    Put16(out, c * 2);
    Put16(out, 16);
    out += "data";
    Put32(out, static_cast<uint32_t>(dataBytes));
    return out;
}

std::string SerializeWav(const WavAudio& audio) {
    const uint64_t dataBytes = static_cast<uint64_t>(audio.samples.size()) * 2;
    std::string out = WavHeader(audio.channels, audio.sampleRate, dataBytes);
    if (out.empty()) return {};
    out.reserve(44 + dataBytes);
    // Each sample goes out as its two's-complement 16-bit image, low byte first.
    for (int16_t s : audio.samples) Put16(out, static_cast<uint16_t>(s));
    return out;
}

bool ParseWav(std::string_view bytes, WavAudio& audio, std::string& error) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    // Every chunk starts with an 8-byte header: a four-character id and a 32-bit body size.
    while (at + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(at, 4);
        const uint32_t size = Get32(bytes, at + 4);
        const size_t body = at + 8;
        const size_t available = bytes.size() - body;
        if (id == "fmt ") {
            if (size < 16 || available < 16) {
                error = "short fmt chunk";
                return false;
            }
            uint32_t format = Get16(bytes, body);
            if (format == kFormatExtensible && size >= 40 && available >= 40) {
                format = Get16(bytes, body + 24);  // first two bytes of the subformat GUID
            }
            audio.channels = static_cast<int>(Get16(bytes, body + 2));
            audio.sampleRate = static_cast<int>(Get32(bytes, body + 4));
            const uint32_t bits = Get16(bytes, body + 14);
            if (format != kFormatPcm || bits != 16) {
                error = "only 16-bit PCM WAV files are supported";
                return false;
            }
            if (audio.channels < 1 || audio.sampleRate < 1 ||
                audio.sampleRate > std::numeric_limits<int>::max()) {
                error = "no usable channel count or sample rate";
                return false;
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                error = "data chunk before the fmt chunk";
                return false;
            }
            // A body cut short by the end of the file keeps what is present. Whole frames only: 10
            // bytes of stereo give 2 frames (4 samples), and the last 2 bytes are dropped.
            const size_t length = size < available ? size : available;
            const size_t frameBytes = static_cast<size_t>(audio.channels) * 2;
            const size_t frames = length / frameBytes;
            audio.samples.resize(frames * static_cast<size_t>(audio.channels));
            for (size_t i = 0; i < audio.samples.size(); ++i) {
                audio.samples[i] = static_cast<int16_t>(Get16(bytes, body + 2 * i));
            }
            // Chunks after the first data chunk are never looked at.
            return true;
        }
        // A chunk claiming more bytes than remain ends the walk.
        if (size > available) break;
        // Bodies are padded to even length, so an odd size skips one pad byte.
        at = body + size + (size & 1);
    }
    error = haveFormat ? "no data chunk" : "no fmt chunk";
    return false;
}

}  // namespace tessel
