// libFuzzer target: arbitrary byte streams through the session reader's packet
// cutting. The first input byte picks how the stream is chunked (as TCP may split
// it); the rest is the stream. Every cut packet is checked against its header and
// against a plain whole-stream cut of the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/packet_cutter.h"

namespace {

using tessel::PacketCutter;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The stream rules over the whole stream at once: offsets and sizes of the packets.
std::vector<std::pair<size_t, size_t>> Reference(const uint8_t* s, size_t size, bool& disabled) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t pos = 0;
    disabled = false;
    while (pos + 2 <= size) {
        const int16_t len = PacketCutter::LengthField(s + pos);
        if (len < 0) {
            disabled = true;
            break;
        }
        if (len <= 2) {
            pos += 2;
            continue;
        }
        if (pos + static_cast<size_t>(len) > size) {
            break;
        }
        if (len >= 8) {
            out.emplace_back(pos, static_cast<size_t>(len));
        }
        pos += static_cast<size_t>(len);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned chunking = data[0];
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    bool refDisabled = false;
    const auto ref = Reference(stream, length, refDisabled);

    static PacketCutter cutter;  // 32 KiB buffer: built once, reset per input
    cutter.~PacketCutter();
    new (&cutter) PacketCutter();

    size_t pos = 0;
    size_t next = 0;
    unsigned step = 0;
    while (pos < length) {
        // Chunk sizes 1 ... 64 in a pattern chosen by the first byte, or as much as
        // the cutter takes.
        const size_t want = cutter.Wanted();
        Check(want >= 1 && want <= PacketCutter::kBufferSize);
        size_t n = chunking == 0 ? want : 1 + ((chunking * (step + 1) * 2654435761u) >> 26);
        ++step;
        n = n < want ? n : want;
        n = n < length - pos ? n : length - pos;
        uint8_t* dst = cutter.WritePointer();
        std::memcpy(dst, stream + pos, n);
        pos += n;
        switch (cutter.Commit(n)) {
            case PacketCutter::Result::kPacket: {
                const size_t got = cutter.PacketSize();
                Check(got >= PacketCutter::kHeaderSize && got <= 32767);
                Check(PacketCutter::LengthField(cutter.Packet()) == static_cast<int16_t>(got));
                Check(next < ref.size() && ref[next].second == got);
                Check(std::memcmp(cutter.Packet(), stream + ref[next].first, got) == 0);
                ++next;
                break;
            }
            case PacketCutter::Result::kDisabled: Check(refDisabled); break;
            default: break;
        }
    }
    Check(next == ref.size());
    Check(cutter.Disabled() == refDisabled);
    return 0;
}
