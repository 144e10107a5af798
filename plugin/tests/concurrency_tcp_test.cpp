// Audio running while remote peers change settings and read meters over TCP:
// the real packet worker applies their records while the audio thread runs
// blocks (run under ThreadSanitizer by the test command).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "params/crc32.h"
#include "plugin/controller.h"
#include "transport/tcp_session.h"
#include "plugin/tests/packet_client.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::Bytes;
using testing_util::MakeRequest;
using testing_util::PacketClient;
using testing_util::PacketType;
using testing_util::TempDir;

constexpr int kSetsPerPeer = 60;
constexpr int kMinBlocks = 200;

std::vector<int16_t> Tone(int frames, int seed) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int f = 0; f < frames; ++f) {
        const int v = ((f + seed * 7) % 120 < 60) ? 10000 : -10000;
        samples[static_cast<size_t>(2 * f)] = static_cast<int16_t>(v);
        samples[static_cast<size_t>(2 * f + 1)] = static_cast<int16_t>(-v / 2);
    }
    return samples;
}

// Sends a meter request and reads up to its answer (records other peers' sets
// sent meanwhile are skipped). False if no meter answer came.
bool MeterRoundTrip(PacketClient& client, dravenaMeterData& meter) {
    if (!client.Send(MakeRequest(PACKET_TYPE_MeterData_Request))) return false;
    for (int skipped = 0; skipped < 4096; ++skipped) {
        const Bytes p = client.ReadPacket();
        if (p.empty()) return false;
        if (PacketType(p) != PACKET_TYPE_MeterData) continue;
        if (p.size() != static_cast<size_t>(kMeterRecordSize)) return false;
        std::memcpy(&meter, p.data(), sizeof meter);
        return true;
    }
    return false;
}

TEST(RemoteTcpConcurrency, PeersSetRecordsAndReadMetersWhileAudioRuns) {
    TempDir dir;
    DravenaController controller;
    controller.SetListenerFactory(&CreateTcpListener);
    ASSERT_EQ(controller.Open("Concurrent Core", dir.File("Tessel51 tcp.ini").c_str(),
                              dir.Dir().c_str(), testing_util::FreeLoopbackPort()),
              1);
    const auto port = static_cast<uint16_t>(controller.GetTcpPort());
    ASSERT_NE(port, 0);

    std::atomic<bool> audioDone{false};
    std::atomic<int> peersDone{0};
    std::atomic<int> failures{0};
    std::atomic<int> blocks{0};

    std::thread audio([&] {
        for (int n = 0; n < kMinBlocks || peersDone.load() < 2; ++n) {
            std::vector<int16_t> samples = Tone(576, n);
            controller.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, 576, 2, 44100);
            blocks.store(n + 1);
            if (n + 1 >= kMinBlocks) audioDone.store(true);
            std::this_thread::yield();
        }
    });

    // One peer sets presets, the other global records; both read meters after
    // every set and keep going until the audio thread has run its blocks.
    auto peer = [&](bool presets) {
        PacketClient client(port);
        if (!client.Connected()) {
            failures.fetch_add(1);
            peersDone.fetch_add(1);
            return;
        }
        for (int k = 0; k < kSetsPerPeer || !audioDone.load(); ++k) {
            if (presets) {
                Preset p{};
                controller.ReadPreset(&p);
                p.bands_enum = static_cast<uint8_t>(k % 3);
                p.output_level = static_cast<int8_t>(k % 9 - 4);
                WritePacketHeader(&p, kPresetSize, PACKET_TYPE_PresetData_Set);
                p.crc = PresetCrc(p);
                if (!client.Send(&p, sizeof p)) failures.fetch_add(1);
            } else {
                GlobalData g{};
                controller.GetGlobalData(&g);
                g.bypass = static_cast<uint8_t>(k % 5 == 0);
                g.outlevel_rf = static_cast<uint8_t>(50 + k % 50);
                WritePacketHeader(&g, kGlobalDataSize, PACKET_TYPE_GlobalData_Set);
                if (!client.Send(&g, sizeof g)) failures.fetch_add(1);
            }
            dravenaMeterData meter{};
            if (!MeterRoundTrip(client, meter)) {
                failures.fetch_add(1);
                break;
            }
            // Whole records only: the stereo mask, or an empty slot.
            if (meter.channel_mask != 0x0A && meter.channel_mask != 0) failures.fetch_add(1);
        }
        peersDone.fetch_add(1);
    };
    std::thread presetPeer(peer, true);
    std::thread globalPeer(peer, false);
    presetPeer.join();
    globalPeer.join();
    audio.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(blocks.load(), kMinBlocks);
    // Every set was applied by the worker before it answered the meter request
    // behind it; one more block takes the last of them.
    std::vector<int16_t> samples = Tone(576, 0);
    controller.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, 576, 2, 44100);
    Preset live{};
    controller.ReadPreset(&live);
    const Engine* e = controller.engine();
    EXPECT_EQ(e->live->records.preset.bands_enum, live.bands_enum);
    EXPECT_EQ(e->live->records.preset.output_level, live.output_level);
    controller.Close();
}

}  // namespace
}  // namespace tessel
