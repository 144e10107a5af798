// Remote requests handed straight to the controller's OnPacket, as the packet worker
// hands them, without a listener: what each request changes in the records, the
// preset files and the control window, and that malformed or hostile packets
// change nothing. Both targets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "params/crc32.h"
#include "params/reference.h"
#include "plugin/controller.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::TempDir;
using Bytes = std::vector<uint8_t>;

// A zero-filled packet of `length` bytes whose header carries that length and the type; the
// default of 8 leaves no body, which serves as a bare request.
Bytes Request(int32_t type, int length = 8) {
    Bytes p(static_cast<size_t>(length), 0);
    WritePacketHeader(p.data(), length, type);
    return p;
}

// The name sits at offset 8, followed by one byte left zero by Request, so it arrives
// NUL-terminated: "Alpha" gives a packet of 8 + 5 + 1 = 14 bytes.
Bytes NameRequest(int32_t type, const std::string& name) {
    Bytes p = Request(type, static_cast<int>(8 + name.size() + 1));
    std::memcpy(p.data() + 8, name.data(), name.size());
    return p;
}

// Records only the code of each delivery, in order, so tests can compare the sequence of
// deliveries; the payload is ignored.
class LogWindow : public ControlWindow {
public:
    explicit LogWindow(std::vector<int>* codes) : codes_(codes) {}
    void Deliver(int code, const void*, int) override { codes_->push_back(code); }

private:
    // Not owned: the fixture's codes_ vector.
    std::vector<int>* codes_;
};

// A peer is compared, never dereferenced: any address stands for a session.
CClientTCPSession* const kPeerA = reinterpret_cast<CClientTCPSession*>(uintptr_t{0x1000});

// Opens a controller on port 0 in a temporary directory and feeds it packets directly; every
// packet comes from the same peer, kPeerA.
class RemoteRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Open reports success as 1; port 0 starts no transport, so Send is the only way packets
        // reach the controller.
        ASSERT_EQ(controller_.Open("Remote", dir_.File("Tessel51 remote.ini").c_str(),
                                   dir_.Dir().c_str(), 0),
                  1);
        // Every Deliver call after this point lands in codes_, so each test sees only the
        // deliveries its own packets caused.
        controller_.SetControlWindow(std::make_unique<LogWindow>(&codes_));
    }
    void Send(const Bytes& p) {
        // The whole vector is one packet, as the worker would pass it after framing.
        controller_.OnPacket(kPeerA, p.data(), static_cast<uint32_t>(p.size()));
    }
    Preset Live() {
        Preset p{};
        controller_.ReadPreset(&p);
        return p;
    }
    GlobalData Global() {
        GlobalData g{};
        controller_.GetGlobalData(&g);
        return g;
    }
    // A preset image from the live preset with a new name and a valid check word.
    Bytes PresetImage(const std::string& name, int32_t type, bool goodCrc = true) {
        Preset p = Live();
        std::memset(p.presetname, 0, sizeof p.presetname);
        std::memcpy(p.presetname, name.data(), name.size());
        // Bumps a setting as well, so the image differs from the live preset in more than its
        // name.
        p.mbratio = static_cast<uint8_t>(p.mbratio + 1);
        WritePacketHeader(&p, kPresetSize, type);
        // The check word is computed last, once name and header are final; goodCrc false flips its
        // lowest bit so it no longer matches.
        p.crc = PresetCrc(p) ^ (goodCrc ? 0u : 1u);
        Bytes bytes(kPresetSize);
        std::memcpy(bytes.data(), &p, sizeof p);
        return bytes;
    }
    // The names of all entries in the temporary directory; an empty list means no preset file and
    // no ini file was written.
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.Dir())) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    TempDir dir_;
    DravenaController controller_;
    std::vector<int> codes_;
};

TEST_F(RemoteRequestTest, MalformedAndUnknownPacketsChangeNothing) {
    Bytes shortSet = PresetImage("X", PACKET_TYPE_PresetData_Set);
    // Drops the last byte and rewrites the header to the new length, so the length field agrees
    // with the bytes and only the size is wrong.
    shortSet.pop_back();
    WritePacketHeader(shortSet.data(), kPresetSize - 1, PACKET_TYPE_PresetData_Set);
    Bytes unterminated = Request(PACKET_TYPE_Preset_Save, 16);
    // All eight body bytes are 'A', so the name runs to the end of the packet.
    std::memset(unterminated.data() + 8, 'A', 8);  // no NUL inside the packet
    const struct {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"shorter than the header", Bytes{8, 0, 0, 0, 104, 0}},
        {"global set shorter than the record", Request(PACKET_TYPE_GlobalData_Set, 59)},
        {"preset set one byte short", shortSet},
        {"preset set with a bad check word", PresetImage("X", PACKET_TYPE_PresetData_Set, false)},
        {"preset image of the wrong size", Request(PACKET_TYPE_PresetImage, 151)},
        {"name not terminated", unterminated},
        {"name packet without a name", Request(PACKET_TYPE_Preset_Load, 8)},
        {"save under a path", NameRequest(PACKET_TYPE_Preset_Save, "../escape")},
        {"save under a sub-directory", NameRequest(PACKET_TYPE_Preset_Save, "sub/x")},
        {"save under an empty name", NameRequest(PACKET_TYPE_Preset_Save, "")},
        {"load of a path", NameRequest(PACKET_TYPE_Preset_Load, "../../etc/passwd")},
        {"list request without its selector", Request(PACKET_TYPE_PresetList_Request, 15)},
        {"benchmark data", Request(PACKET_TYPE_BenchmarkData, 8)},
        {"benchmark request", Request(PACKET_TYPE_BenchmarkData_Request, 8)},
        {"program preset choice", Request(PACKET_TYPE_ControllerArg, 16)},
        {"reinitialise I/O", Request(PACKET_TYPE_ControllerOp124, 8)},
        {"a name-only type", Request(eValPacket_SongName, 8)},
        {"type 0", Request(0, 8)},
    };
    // Snapshots taken before any case; each case must leave all three exactly as they were.
    const Preset live = Live();
    Preset backup = controller_.backupPreset();
    const GlobalData global = Global();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Send(c.packet);
        const Preset now = Live();
        // The 8-byte header is left out of the comparison; everything from the check word on must
        // match.
        EXPECT_EQ(std::memcmp(&now.crc, &live.crc, kPresetSize - 8), 0);
        EXPECT_EQ(std::memcmp(&controller_.backupPreset().crc, &backup.crc, kPresetSize - 8), 0);
        const GlobalData g = Global();
        // As for the presets, only the bytes after the 8-byte header are compared.
        EXPECT_EQ(std::memcmp(g.reserved0, global.reserved0, kGlobalDataSize - 8), 0);
        EXPECT_TRUE(codes_.empty());
        EXPECT_TRUE(Files().empty());
    }
    // The file the "../escape" save would write lies outside the temporary directory, so Files
    // alone cannot see it.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("../escape.brn")));
    // No request from these cases is still counted as in flight.
    EXPECT_EQ(controller_.remoteInFlight(), 0);
}

TEST_F(RemoteRequestTest, PresetSetIsAcceptedOnlyWithItsCheckWord) {
    Send(PresetImage("Edited", PACKET_TYPE_PresetData_Set));
    EXPECT_STREQ(Live().presetname, "Edited");
    // To the other peers by mode 2, which reaches the window too.
    EXPECT_EQ(codes_, std::vector<int>{kDeliverPreset});

    // The first modified version " (M)" backs the live preset up and goes to all.
    codes_.clear();
    // This second set goes through the same PresetData_Set path as the first.
    Send(PresetImage("Edited (M)", PACKET_TYPE_PresetData_Set));
    EXPECT_STREQ(Live().presetname, "Edited (M)");
    EXPECT_STREQ(controller_.backupPreset().presetname, "Edited");
    // The live preset is delivered before the backup here; loading a preset by name (below)
    // delivers them in the opposite order.
    EXPECT_EQ(codes_, (std::vector<int>{kDeliverPreset, kDeliverBackupPreset}));
}

TEST_F(RemoteRequestTest, GlobalSetIsAppliedAndReachesTheWindow) {
    GlobalData g = Global();
    g.meterdelay = 7;
    g.outlevel_ls = 3;
    Bytes p(kGlobalDataSize + 4, 0xEE);  // longer than the record: its first 60 bytes
    std::memcpy(p.data(), &g, sizeof g);
    // The header claims all 64 bytes; the 0xEE tail beyond the record must be ignored.
    WritePacketHeader(p.data(), static_cast<int32_t>(p.size()), PACKET_TYPE_GlobalData_Set);
    Send(p);
    EXPECT_EQ(Global().meterdelay, 7);
    EXPECT_EQ(Global().outlevel_ls, 3);
    EXPECT_EQ(Global().header.packet_type, PACKET_TYPE_GlobalData);  // as sent out
    EXPECT_EQ(codes_, std::vector<int>{kDeliverGlobal});
}

TEST_F(RemoteRequestTest, PresetsAreSavedLoadedAndDeletedByName) {
    Send(NameRequest(PACKET_TYPE_Preset_Save, "Alpha"));
    EXPECT_STREQ(Live().presetname, "Alpha");
    ASSERT_TRUE(std::filesystem::exists(dir_.File("Alpha.brn")));
    EXPECT_EQ(codes_, std::vector<int>{kDeliverPreset});

    // A name longer than the name field is cut to 63 characters.
    const std::string longName(70, 'L');
    Send(NameRequest(PACKET_TYPE_Preset_Save, longName));
    // Only the cut name is on disk, so the next load of the reference preset backs up a preset
    // with this name.
    EXPECT_TRUE(std::filesystem::exists(dir_.File(std::string(63, 'L') + ".brn")));

    codes_.clear();
    // Loading by name first moves the live preset, here the 63-character one, into the backup and
    // then replaces the live preset.
    Send(NameRequest(PACKET_TYPE_Preset_Load, std::string(kReferencePresetName)));
    EXPECT_STREQ(Live().presetname, "REFERENCE SETTINGS");
    EXPECT_STREQ(controller_.backupPreset().presetname, std::string(63, 'L').c_str());
    EXPECT_EQ(codes_, (std::vector<int>{kDeliverBackupPreset, kDeliverPreset}));

    // Loads the preset back from the file the first save wrote.
    Send(NameRequest(PACKET_TYPE_Preset_Load, "Alpha"));
    EXPECT_STREQ(Live().presetname, "Alpha");

    // Deletes only the named file; the other saved preset stays.
    Send(NameRequest(PACKET_TYPE_Preset_Delete, "Alpha"));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("Alpha.brn")));
    EXPECT_TRUE(std::filesystem::exists(dir_.File(std::string(63, 'L') + ".brn")));
}

TEST_F(RemoteRequestTest, SwapImageAndFlushRequests) {
    Send(NameRequest(PACKET_TYPE_Preset_Save, "Live"));
    // Saving "Live" makes it the live preset; whatever the backup held at that point is kept for
    // the swap check.
    const std::string backupName = controller_.backupPreset().presetname;
    codes_.clear();
    // A bare header is enough: live and backup presets change places.
    Send(Request(PACKET_TYPE_BackupPreset_Load));
    EXPECT_EQ(Live().presetname, backupName);
    EXPECT_STREQ(controller_.backupPreset().presetname, "Live");
    EXPECT_EQ(codes_, (std::vector<int>{kDeliverBackupPreset, kDeliverPreset}));

    // Type 125: the live preset becomes the backup, the image the live preset.
    codes_.clear();
    // The image goes in with a wrong check word and is still taken, unlike a PresetData_Set.
    Send(PresetImage("Image", PACKET_TYPE_PresetImage, false));  // no check word needed
    EXPECT_STREQ(Live().presetname, "Image");
    EXPECT_EQ(controller_.backupPreset().presetname, backupName);
    EXPECT_EQ(codes_, (std::vector<int>{kDeliverPreset, kDeliverBackupPreset}));

    // Type 126 writes the state sections.
    ASSERT_FALSE(std::filesystem::exists(dir_.File("Tessel51 remote.ini")));
    Send(Request(PACKET_TYPE_ControllerOp126));
    const std::string ini = testing_util::ReadBytes(dir_.File("Tessel51 remote.ini"));
    EXPECT_NE(ini.find("[Dravena_saved_preset]"), std::string::npos);
    // The saved section holds the live preset, whose name is now "Image".
    EXPECT_NE(ini.find("Image"), std::string::npos);
}

TEST_F(RemoteRequestTest, AudioPingArmsTheTestSignal) {
    Send(Request(PACKET_TYPE_AudioPing));
    // A ping with no body arms the two checked counters with 44100 / 4 = 11025 each.
    EXPECT_EQ(controller_.pingCounter(0), 44100 / 4);
    EXPECT_EQ(controller_.pingCounter(4), 44100 / 4);
}

TEST(RemoteTransport, PortZeroStartsNothingAndIdentifiesPortZero) {
    TempDir dir;
    DravenaController c;
    // An empty ini path and port 0 are enough for Open to succeed.
    ASSERT_EQ(c.Open("P", "", dir.Dir().c_str(), 0), 1);
    EXPECT_FALSE(c.IsStarted());
    EXPECT_EQ(c.GetTcpPort(), 0);
    unsigned char id[kIdentifyPacketSize];
    c.BuildIdentify(id);
    // Both bytes at the port offset are zero, as the port is 0.
    EXPECT_EQ(id[kIdentifyPortOffset], 0);
    EXPECT_EQ(id[kIdentifyPortOffset + 1], 0);
}

#if defined(_WIN32)
// The Windows build has no TCP listener: a non-zero port starts the worker, binds
// nothing and the identification record carries port 0.
TEST(RemoteTransport, WindowsPortStartsTheWorkerButBindsNothing) {
    TempDir dir;
    DravenaController c;
    ASSERT_EQ(c.Open("P", "", dir.Dir().c_str(), 5000), 1);
    EXPECT_TRUE(c.IsStarted());
    EXPECT_FALSE(c.HasListener());
    EXPECT_EQ(c.GetTcpPort(), 0);
    // Close stops the worker that Open started.
    c.Close();
    EXPECT_FALSE(c.IsStarted());
}
#endif

}  // namespace
}  // namespace tessel
