// The controller with audio running while the other threads change settings and
// read meters, as they do in the plug-in and in serve: the window path (record
// writes and reads through the controller), a remote peer (OnPacket on the
// packet worker), the mailbox's bypass switch and the test signal. Run under
// ThreadSanitizer by the test command; natively it checks what every thread
// sees.
#include "plugin/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "params/crc32.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::TempDir;

// Record changes each writer makes, and host blocks the audio thread runs at
// least, before they stop.
constexpr int kChangesPerWriter = 150;
constexpr int kMinBlocks = 400;

// Deliveries may come from the window thread and the packet worker at once.
class CountingWindow : public ControlWindow {
public:
    explicit CountingWindow(std::atomic<int>* count) : count_(count) {}
    void Deliver(int, const void*, int) override { count_->fetch_add(1); }

private:
    std::atomic<int>* count_;
};

std::vector<int16_t> Tone(int frames, int channels, int seed) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
    uint32_t state = 777u + static_cast<uint32_t>(seed);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>((state >> 16) & 0x7FF) - 1024;
            const int tone = ((f * (c + 3) + seed) % 160 < 80) ? 11000 : -11000;
            samples[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(tone + noise);
        }
    }
    return samples;
}

// A meter record that a block of this test can have produced (or the empty
// record of a slot not written yet).
bool Plausible(const dravenaMeterData& m) {
    const bool empty = m.channel_mask == 0 && m.band_count == 0;
    const bool stereo = m.channel_mask == 0x0A && (m.band_count == 4 || m.band_count == 5);
    return empty || stereo;
}

class ControllerConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(controller_.Open("Concurrency", dir_.File("Tessel51 concurrency.ini").c_str(),
                                   dir_.Dir().c_str(), 0),
                  1);
        controller_.SetControlWindow(std::make_unique<CountingWindow>(&deliveries_));
    }

    // Writers loop until they have made their changes and the audio thread has
    // run its blocks; the audio thread until every writer is through.
    bool WritersGoOn(int changes) const { return changes < kChangesPerWriter || !audioDone_; }

    TempDir dir_;
    DravenaController controller_;
    std::atomic<int> deliveries_{0};
    std::atomic<bool> audioDone_{false};
    std::atomic<int> writersDone_{0};
    std::atomic<int> implausible_{0};
};

TEST_F(ControllerConcurrency, AudioRunsWhileWindowPeerAndMailboxChangeSettingsAndReadMeters) {
    constexpr int kWriters = 3;
    std::atomic<int> blocks{0};

    std::thread audio([&] {
        uint8_t status[kStatusBlockSize] = {};
        for (int n = 0; n < kMinBlocks || writersDone_.load() < kWriters; ++n) {
            std::vector<int16_t> samples = Tone(576, 2, n);
            // Mostly 44.1 kHz, now and then a stretch at 48 kHz, and a flush.
            const int rate = (n / 50) % 4 == 3 ? 48000 : 44100;
            if (n % 97 == 96)
                controller_.ProcessHostBlock(nullptr, nullptr, nullptr, nullptr, 0, 2, rate);
            controller_.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, 576, 2, rate);
            controller_.GetMeterSnapshot(status, kMeterDelayGlobal, kShellMeterReader);
            blocks.store(n + 1);
            if (n + 1 >= kMinBlocks) audioDone_.store(true);
        }
    });

    // The window: presets and global records written and read back through the
    // controller, meters read as the window reads them, the test signal.
    std::thread window([&] {
        for (int k = 0; WritersGoOn(k); ++k) {
            Preset p{};
            controller_.GetPreset(&p, kPresetSize);
            p.output_level = static_cast<int8_t>(k % 12 - 6);
            p.bands_enum = static_cast<uint8_t>((k / 7) % 3);
            p.lowpass_filter_cutoff = static_cast<uint8_t>(k % 5 == 0 ? 60 : 100);
            p.lim_smoothrelease = static_cast<uint8_t>(k % 2);
            controller_.SetPreset(&p, kPresetSize);
            GlobalData g{};
            controller_.GetGlobalDataSized(&g, kGlobalDataSize);
            g.outlevel_lf = static_cast<uint8_t>(60 + k % 40);
            g.band_mute[2] = static_cast<uint8_t>(k % 3 == 0);
            controller_.SetGlobalDataSized(&g, kGlobalDataSize);
            dravenaMeterData m{};
            controller_.GetMeterData(&m, kMeterDelayGlobal, kShellMeterReader);
            if (!Plausible(m)) implausible_.fetch_add(1);
            {
                const auto lock = controller_.LockRecords();
                int size = 0;
                const auto* record =
                    static_cast<const dravenaMeterData*>(controller_.GetRecord(kKindMeter, &size));
                if (record == nullptr || size != kMeterRecordSize || !Plausible(*record)) {
                    implausible_.fetch_add(1);
                }
            }
            if (k % 40 == 0) controller_.StartTestSignal();
            std::this_thread::yield();
        }
        writersDone_.fetch_add(1);
    });

    // A remote peer: preset and global sets, meter requests, audio pings and
    // preset swaps, on the packet worker's path.
    std::thread peer([&] {
        auto* const session = reinterpret_cast<CClientTCPSession*>(uintptr_t{0x2000});
        for (int k = 0; WritersGoOn(k); ++k) {
            Preset p{};
            controller_.ReadPreset(&p);
            p.mbrange = static_cast<uint8_t>(k % 20);
            p.inagc_atk = static_cast<uint8_t>(k % 60);
            p.hiss_reduction_aggressiveness = static_cast<uint8_t>(k % 4);
            WritePacketHeader(&p, kPresetSize, PACKET_TYPE_PresetData_Set);
            p.crc = PresetCrc(p);
            controller_.OnPacket(session, reinterpret_cast<const uint8_t*>(&p), kPresetSize);
            GlobalData g{};
            controller_.GetGlobalData(&g);
            g.skip_multiband = static_cast<uint8_t>(k % 11 == 0);
            g.bassenhancement = static_cast<uint8_t>(k % 2);
            WritePacketHeader(&g, kGlobalDataSize, PACKET_TYPE_GlobalData_Set);
            controller_.OnPacket(session, reinterpret_cast<const uint8_t*>(&g), kGlobalDataSize);
            uint8_t request[8];
            WritePacketHeader(request, 8, PACKET_TYPE_MeterData_Request);
            controller_.OnPacket(session, request, 8);
            if (k % 25 == 0) {
                WritePacketHeader(request, 8, PACKET_TYPE_AudioPing);
                controller_.OnPacket(session, request, 8);
            }
            if (k % 30 == 0) {
                WritePacketHeader(request, 8, PACKET_TYPE_BackupPreset_Load);
                controller_.OnPacket(session, request, 8);
            }
            std::this_thread::yield();
        }
        writersDone_.fetch_add(1);
    });

    // The mailbox: bypass read and switched as the shell's mailbox window does.
    std::thread mailbox([&] {
        for (int k = 0; WritersGoOn(k); ++k) {
            GlobalData g{};
            controller_.GetGlobalData(&g);
            g.bypass = static_cast<uint8_t>(k % 2);
            controller_.SetGlobalData(&g);
            if (controller_.GetBypass() > 1) implausible_.fetch_add(1);
            std::this_thread::yield();
        }
        writersDone_.fetch_add(1);
    });

    window.join();
    peer.join();
    mailbox.join();
    audio.join();

    EXPECT_GE(blocks.load(), kMinBlocks);
    EXPECT_EQ(implausible_.load(), 0);
    EXPECT_GT(deliveries_.load(), 0);

    // The last change always arrives: after one more block the audio thread
    // works from exactly the records the writers left (their packet headers
    // aside, which the sends rewrite).
    std::vector<int16_t> samples = Tone(576, 2, 1);
    controller_.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, 576, 2, 44100);
    const Engine* e = controller_.engine();
    ASSERT_NE(e->live, nullptr);
    auto body = [](const auto& record) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        return std::vector<unsigned char>(bytes + kPacketHeaderSize, bytes + sizeof record);
    };
    EXPECT_EQ(body(e->live->records.preset), body(e->records.preset));
    EXPECT_EQ(body(e->live->records.global), body(e->records.global));
}

TEST_F(ControllerConcurrency, TheAudioPathRunsWhileAWriterHoldsTheRecords) {
    // Were the audio thread to wait for the writers, this would never finish:
    // blocks, a flush, the meter snapshot and the test signal all run on another
    // thread while the records mutex is held.
    controller_.StartTestSignal();
    std::atomic<uint32_t> sequence{0};
    {
        const auto lock = controller_.LockRecords();
        Preset p{};
        controller_.ReadPreset(&p);
        p.bands_enum = 0;
        controller_.WritePreset(&p);
        std::thread audio([&] {
            uint8_t status[kStatusBlockSize] = {};
            for (int n = 0; n < 3; ++n) {
                std::vector<int16_t> samples = Tone(576, 2, n);
                controller_.ProcessHostBlock(samples.data(), nullptr, nullptr, nullptr, 576, 2,
                                             48000);
                controller_.GetMeterSnapshot(status, kMeterDelayGlobal, kShellMeterReader);
            }
            controller_.ProcessHostBlock(nullptr, nullptr, nullptr, nullptr, 0, 2, 48000);
            sequence.store(controller_.GetMeterSequence());
        });
        audio.join();
    }
    EXPECT_EQ(sequence.load(), 3u);
    EXPECT_EQ(controller_.engine()->crossoverDesign, 0);
    // The test signal, armed at the rate of the time (44.1 kHz) before the
    // blocks, started with the first of them.
    EXPECT_EQ(controller_.pingCounter(0), 44100 / 4 - 3 * 576);
}

}  // namespace
}  // namespace tessel
