// PacketCutter against a whole-stream reference, fed in chunks of many sizes.
#include "transport/packet_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tessel {
namespace {

using Bytes = std::vector<uint8_t>;

// Fills actualSize bytes with 0xAB and writes the little-endian header over the front: 16-bit
// length, two zero bytes, 32-bit type. Only as much header as fits is copied, so Packet(152, 109,
// 100) claims 152 bytes but holds 100, and Packet(-1, 0, 2) is a bare length field.
Bytes Packet(int16_t length, int32_t type, size_t actualSize) {
    Bytes p(actualSize, 0xAB);
    const auto l = static_cast<uint16_t>(length);
    const auto t = static_cast<uint32_t>(type);
    const uint8_t header[8] = {uint8_t(l),       uint8_t(l >> 8), 0, 0, uint8_t(t), uint8_t(t >> 8),
                               uint8_t(t >> 16), uint8_t(t >> 24)};
    std::copy(header, header + std::min<size_t>(8, actualSize), p.begin());
    return p;
}

Bytes WellFormed(int16_t length, int32_t type) {
    // The length field matches the byte count, so WellFormed(8, 120) is 8 bytes.
    return Packet(length, type, static_cast<size_t>(length));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct Outcome {
    std::vector<Bytes> packets;
    bool disabled = false;
};

// The stream rules written out plainly over the whole stream at once.
Outcome Reference(const Bytes& s) {
    Outcome o;
    size_t pos = 0;
    // Needs two bytes for a length field; a negative length disables and stops, 0 to 2 skip just
    // those two bytes, 3 to 7 skip the declared length undelivered, 8 and up deliver it, and a
    // packet running past the end is never delivered.
    while (pos + 2 <= s.size()) {
        // Reads the field little-endian and as signed, so 0xFFFF is -1 and 0x8000 is -32768.
        const auto len = static_cast<int16_t>(static_cast<uint16_t>(s[pos] | (s[pos + 1] << 8)));
        if (len < 0) {
            o.disabled = true;
            break;
        }
        if (len <= 2) {
            pos += 2;
            continue;
        }
        if (pos + static_cast<size_t>(len) > s.size()) {
            break;
        }
        if (len >= 8) {
            o.packets.emplace_back(s.begin() + static_cast<long>(pos),
                                   s.begin() + static_cast<long>(pos) + len);
        }
        pos += static_cast<size_t>(len);
    }
    return o;
}

// Feeds s in chunks of at most chunk bytes, never more than the cutter wants.
Outcome Cut(const Bytes& s, size_t chunk) {
    Outcome o;
    PacketCutter cutter;
    size_t pos = 0;
    while (pos < s.size()) {
        // Capping by Wanted() means the cutter is never handed more than it asks for; with chunk 1
        // every byte is a separate Commit.
        const size_t n = std::min({chunk, cutter.Wanted(), s.size() - pos});
        std::copy_n(s.begin() + static_cast<long>(pos), n, cutter.WritePointer());
        pos += n;
        switch (cutter.Commit(n)) {
            case PacketCutter::Result::kPacket:
                // A delivered packet's length field must equal its delivered size.
                EXPECT_EQ(PacketCutter::LengthField(cutter.Packet()),
                          static_cast<int16_t>(cutter.PacketSize()));
                o.packets.emplace_back(cutter.Packet(), cutter.Packet() + cutter.PacketSize());
                break;
            case PacketCutter::Result::kDisabled:
                // kDisabled may be reported only once; later bytes come back as kDiscarded and
                // fall to the default branch with kNeedMore.
                EXPECT_FALSE(o.disabled);
                o.disabled = true;
                break;
            default: break;
        }
    }
    // The cutter's own flag must agree with whether kDisabled was seen.
    EXPECT_EQ(cutter.Disabled(), o.disabled);
    return o;
}

struct StreamCase {
    const char* name;
    Bytes stream;
    size_t expectedPackets;
    bool expectedDisabled;
};

std::vector<StreamCase> Cases() {
    // Each case's counts are first checked against Reference, so the reference is pinned as well
    // as the cutter; in "most negative length" the packet before the bad field is still delivered.
    return {
        {"one request", WellFormed(8, 120), 1, false},
        {"two in one segment", Concat({WellFormed(8, 101), WellFormed(152, 109)}), 2, false},
        {"largest legal packet", WellFormed(32767, 104), 1, false},
        {"negative length disables", Concat({Packet(-1, 0, 2), WellFormed(8, 120)}), 0, true},
        {"most negative length", Concat({WellFormed(8, 120), Packet(-32768, 0, 8)}), 1, true},
        {"length 0 and 1 drop two bytes",
         Concat({Packet(0, 0, 2), Packet(1, 0, 2), WellFormed(8, 103)}), 1, false},
        {"lengths 2 to 7 dropped whole",
         Concat({Packet(2, 0, 2), Packet(5, 0, 5), Packet(7, 0, 7), WellFormed(60, 104)}), 1,
         false},
        {"truncated packet not delivered", Packet(152, 109, 100), 0, false},
        {"header only, rest missing", Packet(8, 120, 2), 0, false},
    };
}

TEST(PacketCutterTest, MatchesReferenceForEveryChunking) {
    for (const StreamCase& c : Cases()) {
        const Outcome ref = Reference(c.stream);
        ASSERT_EQ(ref.packets.size(), c.expectedPackets) << c.name;
        ASSERT_EQ(ref.disabled, c.expectedDisabled) << c.name;
        // Sizes 1, 2, 7 and 8 split the length field and the header at every point; kBufferSize
        // hands over all the cutter wants at once.
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{8}, size_t{1000},
                             PacketCutter::kBufferSize}) {
            const Outcome got = Cut(c.stream, chunk);
            EXPECT_EQ(got.packets, ref.packets) << c.name << " chunk " << chunk;
            EXPECT_EQ(got.disabled, ref.disabled) << c.name << " chunk " << chunk;
        }
    }
}

TEST(PacketCutterTest, RandomStreamsMatchReference) {
    // A fixed seed keeps the 300 rounds the same on every run.
    std::mt19937 rng(51);
    for (int round = 0; round < 300; ++round) {
        Bytes s;
        const int parts = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < parts; ++i) {
            // Mostly small lengths, sometimes garbage or a negative length.
            const uint32_t pick = rng() % 10;
            // About 70 % of lengths are 0 to 299, 20 % are 0 to 7 for the dropping rules, and 10 %
            // are -1 to -5, which disable.
            const int16_t len = pick < 7   ? static_cast<int16_t>(rng() % 300)
                                : pick < 9 ? static_cast<int16_t>(rng() % 8)
                                           : static_cast<int16_t>(-1 - static_cast<int>(rng() % 5));
            // A length below 2 still gets its two-byte field; any other part is exactly its
            // length, so the stream stays aligned until the cut.
            const Bytes p =
                Packet(len, static_cast<int32_t>(rng()), len < 2 ? 2 : static_cast<size_t>(len));
            s.insert(s.end(), p.begin(), p.end());
        }
        const size_t cut = rng() % (s.size() + 1);  // sometimes end mid-packet
        s.resize(cut);
        const Outcome ref = Reference(s);
        const size_t chunk = 1 + rng() % 64;
        const Outcome got = Cut(s, chunk);
        EXPECT_EQ(got.packets, ref.packets) << "round " << round;
        EXPECT_EQ(got.disabled, ref.disabled) << "round " << round;
    }
}

TEST(PacketCutterTest, StepsReadHeaderFirstThenTheRest) {
    PacketCutter cutter;
    // A fresh cutter asks for just the two-byte length field; once that says 60 it asks for the
    // other 58, and after delivering it asks for 2 again.
    EXPECT_EQ(cutter.Wanted(), 2u);
    const Bytes p = WellFormed(60, 104);
    std::copy_n(p.begin(), 2, cutter.WritePointer());
    EXPECT_EQ(cutter.Commit(2), PacketCutter::Result::kNeedMore);
    EXPECT_TRUE(cutter.InPacket());
    EXPECT_TRUE(cutter.HaveLength());
    EXPECT_EQ(cutter.Wanted(), 58u);
    std::copy(p.begin() + 2, p.end(), cutter.WritePointer());
    ASSERT_EQ(cutter.Commit(58), PacketCutter::Result::kPacket);
    // TypeField reads the 32-bit type at offset 4, here 104.
    EXPECT_EQ(PacketCutter::TypeField(cutter.Packet()), 104);
    EXPECT_FALSE(cutter.InPacket());
    EXPECT_EQ(cutter.Wanted(), 2u);
}

TEST(PacketCutterTest, DisabledCutterTakesAndDropsEverything) {
    PacketCutter cutter;
    const Bytes neg = Packet(-1, 0, 2);
    std::copy(neg.begin(), neg.end(), cutter.WritePointer());
    // After a negative length, which LastLength reports as -1, the cutter asks for a whole buffer
    // each time and discards it; a Commit of 0 reports kNeedMore and it stays disabled.
    ASSERT_EQ(cutter.Commit(2), PacketCutter::Result::kDisabled);
    EXPECT_EQ(cutter.LastLength(), -1);
    EXPECT_EQ(cutter.Wanted(), PacketCutter::kBufferSize);
    EXPECT_EQ(cutter.Commit(PacketCutter::kBufferSize), PacketCutter::Result::kDiscarded);
    EXPECT_EQ(cutter.Commit(0), PacketCutter::Result::kNeedMore);
    EXPECT_TRUE(cutter.Disabled());
}

}  // namespace
}  // namespace tessel
