// PacketCutter: cuts a TCP byte stream into whole packets.
//
// A packet opens with the 8-byte PacketHeader: signed 16-bit packet_length
// (little-endian, the whole packet in bytes, header included), 2 bytes of padding,
// signed 32-bit packet type. The cutter owns the session's 32768-byte receive
// buffer and tells the reader where the next bytes go and how many it may take, so
// every packet is read straight into the buffer, header first, then the rest, and
// no byte of the next packet is ever read early.
//
// Nothing that comes from the peer is trusted:
// - a negative packet_length disables the cutter for good; from then on every
//   byte is taken into the buffer and dropped;
// - a packet_length of 0 or 1 cannot even cover the two bytes that carried it:
//   those two bytes are dropped and cutting goes on with the next byte;
// - a packet_length of 2 to 7 announces a packet shorter than the header: its
//   bytes are read (to stay in step with the stream) and dropped;
// - 8 to 32767 bytes make a packet, which always fits the buffer.
// The cutter has no I/O and no clock, so the session reader and the fuzz target
// drive the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessel {

class PacketCutter {
public:
    static constexpr size_t kBufferSize = 32768;
    static constexpr size_t kHeaderSize = 8;
    // The length field is the first two bytes; they are read on their own.
    static constexpr size_t kLengthFieldSize = 2;

    enum class Result {
        kNeedMore,   // the bytes were taken; no packet is complete yet
        kPacket,     // a whole packet is in Packet() / PacketSize()
        kDropped,    // a packet shorter than the header was read and dropped
        kDisabled,   // a negative packet_length was just seen: disabled from now on
        kDiscarded,  // disabled: the bytes were dropped
    };

    PacketCutter() = default;
    PacketCutter(const PacketCutter&) = delete;
    PacketCutter& operator=(const PacketCutter&) = delete;

    // Where the next received bytes go, and how many may go there (always >= 1).
    uint8_t* WritePointer();
    size_t Wanted() const;

    // Accounts for n bytes (1 <= n <= Wanted()) written at WritePointer(). Larger n
    // are cut to Wanted(); 0 changes nothing and answers kNeedMore.
    Result Commit(size_t n);

    // The packet of the last kPacket result; valid until the next Commit.
    const uint8_t* Packet() const { return buffer_.data(); }
    size_t PacketSize() const { return packetSize_; }
    int16_t LastLength() const { return lastLength_; }

    // packet_length (signed 16-bit little-endian) from the first two bytes, and
    // packet_type (signed 32-bit little-endian) from offset 4 of an 8-byte header.
    static int16_t LengthField(const uint8_t* bytes);
    static int32_t TypeField(const uint8_t* bytes);

    bool Disabled() const { return disabled_; }
    // True while a packet has begun but is not yet complete (some of its bytes
    // are in the buffer).
    bool InPacket() const { return have_ != 0; }
    // True once the length field of the current packet is in and the rest is
    // being read.
    bool HaveLength() const { return !disabled_ && need_ != kLengthFieldSize; }

private:
    std::array<uint8_t, kBufferSize> buffer_{};
    size_t have_ = 0;                 // bytes of the current packet in the buffer
    size_t need_ = kLengthFieldSize;  // bytes the current step wants in all
    size_t packetSize_ = 0;
    int16_t lastLength_ = 0;
    bool disabled_ = false;
};

}  // namespace tessel
