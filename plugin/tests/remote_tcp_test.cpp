// The controller as a network-reachable core: test clients speak only the bytes of
// the packet format over TCP on 127.0.0.1 and get their answers from the real
// controller. No audio runs here, so these tests also run under ThreadSanitizer.
// What the session layer alone decides (cutting, send modes, port probing) is
// covered by the transport's own tests against a stub handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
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
using testing_util::MakeNameRequest;
using testing_util::MakeRequest;
using testing_util::PacketClient;
using testing_util::PacketType;
using testing_util::TempDir;

// Long enough to be sure that nothing is coming after a request that was answered
// in order behind it.
constexpr int kNothingMs = 300;

class RemoteTcpTest : public ::testing::Test {
protected:
    void SetUp() override { Start(testing_util::FreeLoopbackPort()); }
    void Start(uint16_t port, uint32_t sessionTimeoutMs = CPacketHost::kDefaultSessionTimeoutMs) {
        controller_ = std::make_unique<DravenaController>();
        controller_->SetListenerFactory(&CreateTcpListener);
        controller_->SetSessionTimeout(sessionTimeoutMs);
        ASSERT_EQ(controller_->Open("Remote Core", dir_.File("Tessel51 tcp.ini").c_str(),
                                    dir_.Dir().c_str(), port),
                  1);
        port_ = static_cast<uint16_t>(controller_->GetTcpPort());
        ASSERT_NE(port_, 0);
    }
    std::unique_ptr<PacketClient> Connect() {
        auto client = std::make_unique<PacketClient>(port_);
        EXPECT_TRUE(client->Connected());
        // One round trip, so that the session is registered before the test goes on.
        EXPECT_EQ(PacketType(client->Ask(MakeRequest(PACKET_TYPE_MeterData_Request))),
                  PACKET_TYPE_MeterData);
        return client;
    }
    // The next packet the client gets is the answer to a meter request sent now:
    // nothing else was queued for it before.
    static void ExpectNothingQueued(PacketClient& client) {
        EXPECT_EQ(PacketType(client.Ask(MakeRequest(PACKET_TYPE_MeterData_Request))),
                  PACKET_TYPE_MeterData);
    }
    Bytes PresetSet(PacketClient& client, const std::string& name, bool goodCrc) {
        Bytes p = client.Ask(MakeRequest(PACKET_TYPE_PresetData_Request));
        EXPECT_EQ(p.size(), static_cast<size_t>(kPresetSize));
        p.resize(kPresetSize);
        Preset preset;
        std::memcpy(&preset, p.data(), sizeof preset);
        std::memset(preset.presetname, 0, sizeof preset.presetname);
        std::memcpy(preset.presetname, name.data(), name.size());
        WritePacketHeader(&preset, kPresetSize, PACKET_TYPE_PresetData_Set);
        preset.crc = PresetCrc(preset) ^ (goodCrc ? 0u : 0x80u);
        std::memcpy(p.data(), &preset, sizeof preset);
        return p;
    }
    static std::string Name(const Bytes& presetPacket) {
        if (presetPacket.size() != static_cast<size_t>(kPresetSize)) return "<none>";
        return std::string(reinterpret_cast<const char*>(presetPacket.data()) + 12);
    }

    TempDir dir_;
    std::unique_ptr<DravenaController> controller_;
    uint16_t port_ = 0;
};

TEST_F(RemoteTcpTest, IdentificationAndContext) {
    auto a = Connect();
    const Bytes id = a->Ask(MakeRequest(PACKET_TYPE_IdentifyCore_Request));
    ASSERT_EQ(id.size(), static_cast<size_t>(kIdentifyPacketSize));
    EXPECT_EQ(PacketType(id), PACKET_TYPE_IdentifyCore);
    EXPECT_EQ(testing_util::ReadU16(id, kIdentifyPortOffset), port_);
    EXPECT_EQ(testing_util::ReadU16(id, kIdentifyDescriptorOffset), kDravenaCoreType);
    EXPECT_STREQ(reinterpret_cast<const char*>(id.data()) + kIdentifyContextOffset, "Remote Core");

    const Bytes context = a->Ask(MakeRequest(PACKET_TYPE_Context_Request));
    ASSERT_EQ(context.size(), static_cast<size_t>(kContextPacketSize));
    EXPECT_EQ(PacketType(context), PACKET_TYPE_Context);
    EXPECT_STREQ(reinterpret_cast<const char*>(context.data()) + 8, "Remote Core");

    const Bytes meter = a->Ask(MakeRequest(PACKET_TYPE_MeterData_Request));
    EXPECT_EQ(meter.size(), static_cast<size_t>(kMeterRecordSize));
}

TEST_F(RemoteTcpTest, GlobalSetIsEchoedToTheOtherSessionOnly) {
    auto a = Connect();
    auto b = Connect();
    Bytes global = a->Ask(MakeRequest(PACKET_TYPE_GlobalData_Request));
    ASSERT_EQ(global.size(), static_cast<size_t>(kGlobalDataSize));
    EXPECT_EQ(PacketType(global), PACKET_TYPE_GlobalData);
    global[offsetof(GlobalData, outlevel_rs)] ^= 0x11;
    WritePacketHeader(global.data(), kGlobalDataSize, PACKET_TYPE_GlobalData_Set);
    ASSERT_TRUE(a->Send(global));

    const Bytes echo = b->ReadPacket();
    ASSERT_EQ(echo.size(), static_cast<size_t>(kGlobalDataSize));
    EXPECT_EQ(PacketType(echo), PACKET_TYPE_GlobalData);
    EXPECT_EQ(echo[offsetof(GlobalData, outlevel_rs)], global[offsetof(GlobalData, outlevel_rs)]);
    ExpectNothingQueued(*a);  // the sender gets no echo
    const Bytes now = a->Ask(MakeRequest(PACKET_TYPE_GlobalData_Request));
    EXPECT_EQ(std::memcmp(now.data() + 8, global.data() + 8, kGlobalDataSize - 8), 0);
}

TEST_F(RemoteTcpTest, PresetSetNeedsItsCheckWordAndIsResentOnceAfter250ms) {
    auto a = Connect();
    auto b = Connect();
    ASSERT_TRUE(a->Send(PresetSet(*a, "Dropped", false)));
    ExpectNothingQueued(*b);
    EXPECT_NE(Name(a->Ask(MakeRequest(PACKET_TYPE_PresetData_Request))), "Dropped");

    ASSERT_TRUE(a->Send(PresetSet(*a, "Taken", true)));
    EXPECT_EQ(Name(b->ReadPacket()), "Taken");  // to the others at once
    std::this_thread::sleep_for(std::chrono::milliseconds(kNothingMs));
    // The first meter request answered after 250 ms re-sends it to the others.
    EXPECT_EQ(PacketType(a->Ask(MakeRequest(PACKET_TYPE_MeterData_Request))),
              PACKET_TYPE_MeterData);
    EXPECT_EQ(Name(b->ReadPacket()), "Taken");
    // Only once, and never to the sender.
    EXPECT_EQ(PacketType(a->Ask(MakeRequest(PACKET_TYPE_MeterData_Request))),
              PACKET_TYPE_MeterData);
    ExpectNothingQueued(*b);
    ExpectNothingQueued(*a);
}

TEST_F(RemoteTcpTest, PresetsByNameListAndSwap) {
    auto a = Connect();
    auto b = Connect();
    ASSERT_TRUE(a->Send(MakeNameRequest(PACKET_TYPE_Preset_Save, "Alpha")));
    EXPECT_EQ(Name(b->ReadPacket()), "Alpha");
    ExpectNothingQueued(*a);
    EXPECT_TRUE(std::filesystem::exists(dir_.File("Alpha.brn")));

    Bytes listRequest = MakeRequest(PACKET_TYPE_PresetList_Request, 16);
    const Bytes list = a->Ask(listRequest);
    ASSERT_GE(list.size(), 13u);
    EXPECT_EQ(PacketType(list), PACKET_TYPE_PresetList);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.data()) + 12),
              "REFERENCE SETTINGS\nAlpha\n");
    listRequest[12] = 1;  // another list selector: no list
    ASSERT_TRUE(a->Send(listRequest));
    ExpectNothingQueued(*a);

    ASSERT_TRUE(a->Send(MakeNameRequest(PACKET_TYPE_Preset_Load, "REFERENCE SETTINGS")));
    const Bytes backup = b->ReadPacket();
    EXPECT_EQ(PacketType(backup), PACKET_TYPE_BackupPresetData);
    EXPECT_EQ(Name(backup), "Alpha");
    EXPECT_EQ(Name(b->ReadPacket()), "REFERENCE SETTINGS");
    ExpectNothingQueued(*a);

    // Swap: backup then live preset to every session, the asking one included.
    ASSERT_TRUE(a->Send(MakeRequest(PACKET_TYPE_BackupPreset_Load)));
    for (PacketClient* c : {a.get(), b.get()}) {
        const Bytes first = c->ReadPacket();
        EXPECT_EQ(PacketType(first), PACKET_TYPE_BackupPresetData);
        EXPECT_EQ(Name(first), "REFERENCE SETTINGS");
        EXPECT_EQ(Name(c->ReadPacket()), "Alpha");
    }
    EXPECT_EQ(Name(a->Ask(MakeRequest(PACKET_TYPE_BackupPresetData_Request))),
              "REFERENCE SETTINGS");

    ASSERT_TRUE(a->Send(MakeNameRequest(PACKET_TYPE_Preset_Delete, "Alpha")));
    ExpectNothingQueued(*a);  // no answer, but handled before the meter request
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Alpha.brn")));
}

TEST_F(RemoteTcpTest, RequestsWithoutAnswerAndPing) {
    auto a = Connect();
    for (int32_t type :
         {PACKET_TYPE_BenchmarkData, PACKET_TYPE_BenchmarkData_Request, PACKET_TYPE_ControllerArg,
          PACKET_TYPE_ControllerOp124, PACKET_TYPE_AudioPing}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(a->Send(MakeRequest(type, 16)));
        ExpectNothingQueued(*a);
    }
    // The worker has stopped once StopTransport returns; its writes are visible.
    controller_->StopTransport();
    EXPECT_EQ(controller_->pingCounter(0), 44100 / 4);
}

TEST_F(RemoteTcpTest, SplitCoalescedAndNegativeLengthPackets) {
    auto a = Connect();
    // One request in three writes.
    const Bytes id = MakeRequest(PACKET_TYPE_IdentifyCore_Request);
    const size_t cuts[] = {0, 1, 5, id.size()};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a->Send(id.data() + cuts[i], cuts[i + 1] - cuts[i]));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(PacketType(a->ReadPacket()), PACKET_TYPE_IdentifyCore);
    // Two requests in one write: two answers, in order.
    Bytes two = MakeRequest(PACKET_TYPE_Context_Request);
    const Bytes second = MakeRequest(PACKET_TYPE_GlobalData_Request);
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(a->Send(two));
    EXPECT_EQ(PacketType(a->ReadPacket()), PACKET_TYPE_Context);
    EXPECT_EQ(PacketType(a->ReadPacket()), PACKET_TYPE_GlobalData);

    // A negative length disables delivery on that session for good; others go on.
    auto b = Connect();
    ASSERT_TRUE(b->Send(Bytes{0xFF, 0xFF}));
    ASSERT_TRUE(b->Send(MakeRequest(PACKET_TYPE_MeterData_Request)));
    EXPECT_TRUE(b->ReadPacket(kNothingMs).empty());
    ExpectNothingQueued(*a);
}

TEST_F(RemoteTcpTest, NinthConnectionIsClosed) {
    std::vector<std::unique_ptr<PacketClient>> clients;
    for (int i = 0; i < CPacketHost::kMaxSessions; ++i) clients.push_back(Connect());
    PacketClient ninth(port_);
    ASSERT_TRUE(ninth.Connected());  // the kernel accepts; the core closes it
    EXPECT_TRUE(ninth.WaitClosed(testing_util::kClientWaitMs));
    // After one session ends a new one is taken.
    clients.front()->Close();
    bool accepted = false;
    for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
        PacketClient again(port_);
        accepted = PacketType(again.Ask(MakeRequest(PACKET_TYPE_MeterData_Request), 500)) ==
                   PACKET_TYPE_MeterData;
        if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(accepted);
}

TEST_F(RemoteTcpTest, IdleSessionEndsAfterTheTimeOut) {
    controller_.reset();
    Start(testing_util::FreeLoopbackPort(), 300);
    auto idle = Connect();
    EXPECT_TRUE(idle->WaitClosed(testing_util::kClientWaitMs));
}

TEST_F(RemoteTcpTest, StopEndsEverySessionAndSavesNothingByItself) {
    auto a = Connect();
    controller_->Close();
    EXPECT_TRUE(a->WaitClosed(testing_util::kClientWaitMs));
    EXPECT_EQ(controller_->GetTcpPort(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Tessel51 tcp.ini")));
}

}  // namespace
}  // namespace tessel
