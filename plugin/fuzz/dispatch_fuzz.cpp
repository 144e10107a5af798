// libFuzzer target: arbitrary byte streams through the session reader's packet
// cutting and into the controller's remote dispatch (OnPacket), as the packet
// worker would hand them over; an input that set a record is followed by a short
// block of audio, so that every record a packet wrote also runs through the engine. The controller
// keeps its state from input to input; its settings file and preset directory are a scratch
// directory removed at exit. Any crash, sanitizer report or leak is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "plugin/controller.h"
#include "transport/packet_cutter.h"

namespace {

std::filesystem::path g_dir;

void RemoveScratch() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

tessel::DravenaController& Controller() {
    static tessel::DravenaController* controller = [] {
        g_dir = std::filesystem::temp_directory_path() /
                ("tessel_dispatch_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_dir);
        std::atexit(RemoveScratch);
        auto* c = new tessel::DravenaController;
        const std::string ini = (g_dir / "Tessel51 fuzz.ini").string();
        const std::string presets = (g_dir / "").string();
        if (c->Open("Fuzz", ini.c_str(), presets.c_str(), 0) != 1) std::abort();
        return c;
    }();
    return *controller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessel::DravenaController& controller = Controller();
    tessel::PacketCutter cutter;
    size_t pos = 0;
    int index = 0;
    bool recordSet = false;
    while (pos < size) {
        const size_t n = std::min(cutter.Wanted(), size - pos);
        std::memcpy(cutter.WritePointer(), data + pos, n);
        pos += n;
        if (cutter.Commit(n) == tessel::PacketCutter::Result::kPacket) {
            // Three peers in turn; peers are compared, never dereferenced.
            auto* peer = reinterpret_cast<tessel::CClientTCPSession*>(
                uintptr_t{0x1000} + static_cast<uintptr_t>(index++ % 3) * 0x100);
            controller.OnPacket(peer, cutter.Packet(), static_cast<uint32_t>(cutter.PacketSize()));
            switch (tessel::PacketCutter::TypeField(cutter.Packet())) {
                case tessel::PACKET_TYPE_GlobalData_Set:
                case tessel::PACKET_TYPE_PresetData_Set:
                case tessel::PACKET_TYPE_Preset_Load:
                case tessel::PACKET_TYPE_BackupPreset_Load:
                case tessel::PACKET_TYPE_PresetImage: recordSet = true; break;
                default: break;
            }
        }
    }
    if (!recordSet) return 0;
    int16_t block[2 * 64];
    for (int i = 0; i < 128; ++i) block[i] = static_cast<int16_t>((i * 977) % 30000 - 15000);
    controller.ProcessHostBlock(block, nullptr, nullptr, nullptr, 64, 2, 44100);
    return 0;
}
