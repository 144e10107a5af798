/*
 * Reassembles length-prefixed packets in one fixed buffer, reading each in two steps: the two
 * length bytes, then the rest. The caller reads at most Wanted bytes into WritePointer and passes
 * the count to Commit, which advances the step and reports the outcome.
 */
#include "transport/packet_cutter.h"

#include <algorithm>

namespace tessel {

int16_t PacketCutter::LengthField(const uint8_t* bytes) {
    // Little-endian: bytes 0x10 0x00 give 16, while 0xFF 0xFF give 0xFFFF, which as int16_t is -1.
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

int32_t PacketCutter::TypeField(const uint8_t* bytes) {
    const uint32_t v = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
                       (static_cast<uint32_t>(bytes[6]) << 16) |
                       (static_cast<uint32_t>(bytes[7]) << 24);
    return static_cast<int32_t>(v);
}

uint8_t* PacketCutter::WritePointer() {
    return disabled_ ? buffer_.data() : buffer_.data() + have_;
}

size_t PacketCutter::Wanted() const {
    return disabled_ ? kBufferSize : need_ - have_;
}

PacketCutter::Result PacketCutter::Commit(size_t n) {
    if (n == 0) {
        return Result::kNeedMore;
    }
    if (disabled_) {
        return Result::kDiscarded;
    }
    // Clamping keeps have_ at or below need_ even when n exceeds Wanted().
    have_ += std::min(n, need_ - have_);
    if (have_ < need_) {
        return Result::kNeedMore;
    }
    if (need_ == kLengthFieldSize) {
        // The length field is in: decide what the rest of this packet is.
        lastLength_ = LengthField(buffer_.data());
        if (lastLength_ < 0) {
            disabled_ = true;
            have_ = 0;
            return Result::kDisabled;
        }
        if (lastLength_ <= static_cast<int16_t>(kLengthFieldSize)) {
            // 0, 1 or 2 bytes: nothing more belongs to this packet.
            have_ = 0;
            return Result::kDropped;
        }
        need_ = static_cast<size_t>(lastLength_);  // 3 ... 32767, fits kBufferSize
        return Result::kNeedMore;
    }
    // The whole packet is in.
    const size_t size = need_;
    // The length bytes were read to offset 0, so the finished packet, header included, starts at
    // the buffer start. The reset makes the next read a length read again.
    have_ = 0;
    need_ = kLengthFieldSize;
    if (size < kHeaderSize) {
        return Result::kDropped;
    }
    packetSize_ = size;
    return Result::kPacket;
}

}  // namespace tessel
