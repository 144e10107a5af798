// tessel51 serve as a program: started as a child process with pipes on its
// standard streams, reached by a byte-speaking test client, stopped by a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/serve.h"
#include "persistence/ini.h"
#include "plugin/controller.h"
#include "cli/tests/serve_process.h"
#include "plugin/tests/packet_client.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::Bytes;
using testing_util::MakeRequest;
using testing_util::PacketClient;
using testing_util::PacketType;
using testing_util::TempDir;
using testing_util::WriteBytes;

TEST(Serve, AnswersOnLoopbackAndSavesTheStateWhenStopped) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const uint16_t port = testing_util::FreeLoopbackPort();
        ServeProcess serve({"serve", "--port", std::to_string(port), "--settings",
                            dir.File("state.ini"), "--presets", dir.Dir()});
        const std::string line = serve.ErrorLine();
        ASSERT_EQ(line, "listening on 127.0.0.1:" + std::to_string(port));

        PacketClient client(port);
        ASSERT_TRUE(client.Connected());
        const Bytes id = client.Ask(MakeRequest(PACKET_TYPE_IdentifyCore_Request));
        ASSERT_EQ(id.size(), static_cast<size_t>(kIdentifyPacketSize));
        EXPECT_EQ(testing_util::ReadU16(id, kIdentifyPortOffset), port);
        EXPECT_STREQ(reinterpret_cast<const char*>(id.data()) + kIdentifyPresetDirOffset,
                     dir.Dir().c_str());

        Bytes global = client.Ask(MakeRequest(PACKET_TYPE_GlobalData_Request));
        ASSERT_EQ(global.size(), static_cast<size_t>(kGlobalDataSize));
        global[offsetof(GlobalData, meterdelay)] = 9;
        WritePacketHeader(global.data(), kGlobalDataSize, PACKET_TYPE_GlobalData_Set);
        ASSERT_TRUE(client.Send(global));
        EXPECT_EQ(PacketType(client.Ask(MakeRequest(PACKET_TYPE_MeterData_Request))),
                  PACKET_TYPE_MeterData);

        serve.Signal(sig);
        EXPECT_EQ(serve.Wait(), 0);
        EXPECT_TRUE(client.WaitClosed(testing_util::kClientWaitMs));
        const std::string ini = testing_util::ReadBytes(dir.File("state.ini"));
        EXPECT_NE(ini.find("[Dravena_state]"), std::string::npos);
        EXPECT_NE(ini.find("\nmeterdelay=9\n"), std::string::npos) << ini;
    }
}

TEST(Serve, PcmGoesThroughTheControllerBitForBit) {
    const int channels = 2;
    const int rate = 48000;
    const int frames = 3 * kServeBlockFrames + 100;  // ends with a shorter block
    std::vector<int16_t> input(static_cast<size_t>(frames) * channels);
    uint32_t state = 7;
    for (size_t i = 0; i < input.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int tone = (i / channels) % 96 < 48 ? 12000 : -12000;
        input[i] = static_cast<int16_t>(tone + static_cast<int>((state >> 20) & 0x7FF) - 1024);
    }
    Bytes bytes(input.size() * 2);
    for (size_t i = 0; i < input.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(input[i]) & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(input[i]) >> 8);
    }

    TempDir dir;
    ServeProcess serve({"serve", "--port", std::to_string(testing_util::FreeLoopbackPort()),
                        "--presets", dir.Dir(), "--pcm", "--channels", std::to_string(channels),
                        "--rate", std::to_string(rate)});
    ASSERT_NE(serve.ErrorLine().find("listening on 127.0.0.1:"), std::string::npos);
    // In odd pieces, so that blocks are cut by the program, not by the writes.
    for (size_t at = 0; at < bytes.size(); at += 1001) {
        ASSERT_TRUE(serve.Write(bytes.data() + at, std::min<size_t>(1001, bytes.size() - at)));
    }
    serve.CloseInput();
    const Bytes output = serve.ReadAllOutput();
    EXPECT_EQ(serve.Wait(), 0);  // the end of the input ends the program
    ASSERT_EQ(output.size(), bytes.size());

    // The same controller fed the same blocks in process.
    DravenaController reference;
    ASSERT_EQ(reference.Open("ref", "", dir.Dir().c_str(), 0), 1);
    std::vector<int16_t> expected = input;
    for (int done = 0; done < frames; done += kServeBlockFrames) {
        const int n = std::min(kServeBlockFrames, frames - done);
        reference.ProcessHostBlock(expected.data() + static_cast<size_t>(done) * channels, nullptr,
                                   nullptr, nullptr, n, channels, rate);
    }
    size_t differences = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto got =
            static_cast<int16_t>(static_cast<uint16_t>(output[2 * i] | (output[2 * i + 1] << 8)));
        differences += got != expected[i];
    }
    EXPECT_EQ(differences, 0u);
    EXPECT_NE(expected, input);  // the engine did change the audio
}

// Hostile peers: eight that stop mid-header take every slot, but only until the
// session time-out; a peer that floods meter requests and never reads is dropped
// while another keeps getting its answers; and a stop signal still ends the
// program with such peers connected.
TEST(Serve, HostilePeersNeitherHoldSlotsNorDelayOthers) {
    constexpr int kTimeoutMs = 1500;
    TempDir dir;
    const uint16_t port = testing_util::FreeLoopbackPort();
    ServeProcess serve({"serve", "--port", std::to_string(port), "--presets", dir.Dir(),
                        "--session-timeout", std::to_string(kTimeoutMs)});
    ASSERT_EQ(serve.ErrorLine(), "listening on 127.0.0.1:" + std::to_string(port));
    const Bytes identify = MakeRequest(PACKET_TYPE_IdentifyCore_Request);
    const Bytes halfHeader(identify.begin(), identify.begin() + 4);

    std::vector<std::unique_ptr<PacketClient>> stalled;
    for (int i = 0; i < CPacketHost::kMaxSessions; ++i) {
        stalled.push_back(std::make_unique<PacketClient>(port));
        ASSERT_TRUE(stalled.back()->Connected());
        ASSERT_TRUE(stalled.back()->Send(halfHeader));
    }
    {
        // Every slot is taken: a ninth peer is closed without an answer.
        PacketClient ninth(port);
        EXPECT_TRUE(ninth.Ask(identify).empty());
    }
    // The time-out frees the slots; a new peer is then served.
    for (auto& c : stalled) {
        EXPECT_TRUE(c->WaitClosed(kTimeoutMs + testing_util::kClientWaitMs));
    }
    stalled.clear();
    std::unique_ptr<PacketClient> polite;
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        // The server reaps ended sessions within milliseconds; until then a new
        // peer may still meet eight taken slots.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        polite = std::make_unique<PacketClient>(port);
        served = polite->Ask(identify).size() == static_cast<size_t>(kIdentifyPacketSize);
    }
    ASSERT_TRUE(served);

    // A flood of meter requests from a peer that never reads its answers.
    PacketClient flooder(port, "127.0.0.1", 4096);
    ASSERT_TRUE(flooder.Connected());
    Bytes burst;
    const Bytes meter = MakeRequest(PACKET_TYPE_MeterData_Request);
    for (int i = 0; i < 500; ++i) burst.insert(burst.end(), meter.begin(), meter.end());
    bool dropped = false;
    int rounds = 0;
    // Bounded: the flooder's answers outgrow the socket buffers and its send queue
    // within seconds; the bound only keeps a broken server from hanging the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (; !dropped && std::chrono::steady_clock::now() < giveUp; ++rounds) {
        const int error = flooder.SendNoWait(burst);
        dropped = error == EPIPE || error == ECONNRESET;
        // The polite peer's answers keep coming meanwhile.
        const Bytes answer = polite->Ask(meter);
        ASSERT_EQ(PacketType(answer), PACKET_TYPE_MeterData) << "round " << rounds;
    }
    EXPECT_TRUE(dropped) << "after " << rounds << " rounds";
    ::testing::Test::RecordProperty("flood_rounds_until_dropped", rounds);

    // A stop with a stalled and a flooding peer connected still ends the program.
    PacketClient stuck(port);
    ASSERT_TRUE(stuck.Send(halfHeader));
    PacketClient flooding(port);
    for (int i = 0; i < 20; ++i) flooding.SendNoWait(burst);
    ASSERT_EQ(PacketType(polite->Ask(meter)), PACKET_TYPE_MeterData);
    const auto stopAt = std::chrono::steady_clock::now();
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(), 0);
    // Recorded, not asserted: how long the stop took, for the record.
    ::testing::Test::RecordProperty(
        "stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - stopAt)
                                        .count()));
    EXPECT_TRUE(polite->WaitClosed(testing_util::kClientWaitMs));
    EXPECT_TRUE(stuck.WaitClosed(testing_util::kClientWaitMs));
}

TEST(Serve, RefusesWhatItCannotServe) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int rc;
    } cases[] = {
        {"no port", {"serve"}, 2},
        {"port 0", {"serve", "--port", "0"}, 2},
        {"port too high", {"serve", "--port", "70000"}, 2},
        {"seven channels", {"serve", "--port", "5000", "--pcm", "--channels", "7"}, 2},
        {"channels without pcm", {"serve", "--port", "5000", "--channels", "2"}, 2},
        {"three channels on JACK", {"serve", "--port", "5000", "--jack", "--channels", "3"}, 2},
        {"pcm and JACK at once", {"serve", "--port", "5000", "--pcm", "--jack"}, 2},
        {"ports to connect without JACK", {"serve", "--port", "5000", "--connect-in", "a:b"}, 2},
        {"an address that is not ours", {"serve", "--port", "5000", "--listen", "192.0.2.1"}, 1},
        {"the page beyond the loopback",
         {"serve", "--port", "5000", "--http", "8051", "--http-listen", "0.0.0.0"}, 1},
        {"the page on an IPv6 address beyond the loopback",
         {"serve", "--port", "5000", "--http", "8051", "--http-listen", "::"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServeProcess serve(c.args);
        // Refused before anything is bound or announced.
        const std::string line = serve.ErrorLine(20000);
        EXPECT_EQ(line.rfind("listening on", 0), std::string::npos) << line;
        EXPECT_EQ(serve.Wait(20000), c.rc);
    }
}

// Raw PCM typed on a keyboard is never meant: with a terminal as its input,
// serve --pcm says so and how to feed it, and stops.
TEST(Serve, PcmFromATerminalIsRefusedWithAnExample) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        ServeProcess serve({"serve", "--port", std::to_string(testing_util::FreeLoopbackPort()),
                            "--pcm", "--rate", "48000"},
                           false, terminal);
        const std::string line = serve.ErrorLine(60000);
        EXPECT_NE(line.find("standard input is a terminal"), std::string::npos) << line;
        EXPECT_NE(line.find("-f s16le -ar 48000 -ac 2 - |"), std::string::npos) << line;
        EXPECT_EQ(serve.Wait(60000), 1);
    }
    ::close(terminal);
    ::close(master);
}

// Without --presets the preset folder beside the program is used, which holds
// the shipped presets: a client lists them.
TEST(Serve, ListsTheShippedPresetsWithoutBeingTold) {
    TempDir dir;
    const uint16_t port = testing_util::FreeLoopbackPort();
    ServeProcess serve({"serve", "--port", std::to_string(port), "--settings",
                        dir.File("state.ini")});
    ASSERT_EQ(serve.ErrorLine(), "listening on 127.0.0.1:" + std::to_string(port));
    PacketClient client(port);
    const Bytes list = client.Ask(MakeRequest(PACKET_TYPE_PresetList_Request, 16), 60000);
    ASSERT_EQ(PacketType(list), PACKET_TYPE_PresetList);
    ASSERT_GE(list.size(), 13u);
    const std::string text(list.begin() + 12, list.end() - 1);
    for (const char* name : {"REFERENCE SETTINGS\n", "Speech\n", "Loud Broadcast\n"}) {
        EXPECT_NE(text.find(name), std::string::npos) << text;
    }
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(), 0);
}

// --listen binds exactly what it names or the server does not start: text that
// is no address (the library would bind every interface for it), an address that
// is not this machine's, brackets around IPv4. The line printed names the address
// actually bound; IPv6 is served in brackets.
TEST(Serve, ListensExactlyWhereAskedOrNotAtAll) {
    const struct {
        const char* listen;
        const char* expect;  // the first line on standard error
    } refused[] = {
        {"999.1.1.1",
         "tessel51: cannot listen on 999.1.1.1: neither an IPv4 address nor a host name that "
         "resolves"},
        {"not.a.host.invalid",
         "tessel51: cannot listen on not.a.host.invalid: neither an IPv4 address nor a host "
         "name that resolves"},
        {"[127.0.0.1]", "tessel51: cannot listen on [127.0.0.1]: brackets are for IPv6 addresses"},
        {"192.0.2.1",
         "tessel51: cannot listen on 192.0.2.1 (192.0.2.1): Cannot assign requested "
         "address"},
    };
    const std::string port = std::to_string(testing_util::FreeLoopbackPort());
    for (const auto& c : refused) {
        SCOPED_TRACE(c.listen);
        ServeProcess serve({"serve", "--port", port, "--listen", c.listen});
        EXPECT_EQ(serve.ErrorLine(), c.expect);
        EXPECT_EQ(serve.Wait(), 1);
    }

    TempDir dir;
    const struct {
        std::vector<std::string> args;  // PORT stands for a free port
        std::string line;
        bool ipv6;
    } served[] = {
        {{"--port", "PORT", "--listen", "::1"}, "listening on [::1]:PORT", true},
        {{"--listen", "[::1]:PORT"}, "listening on [::1]:PORT", true},
        {{"--port", "PORT", "--listen", "localhost"}, "listening on 127.0.0.1:PORT", false},
        {{"--listen", "127.0.0.1:PORT"}, "listening on 127.0.0.1:PORT", false},
    };
    for (const auto& c : served) {
        SCOPED_TRACE(c.line);
        const std::string free = std::to_string(testing_util::FreeLoopbackPort());
        auto withPort = [&](std::string text) {
            const size_t at = text.find("PORT");
            return at == std::string::npos ? text : text.replace(at, 4, free);
        };
        std::vector<std::string> args = {"serve", "--presets", dir.Dir()};
        for (const std::string& a : c.args) args.push_back(withPort(a));
        ServeProcess serve(args);
        ASSERT_EQ(serve.ErrorLine(), withPort(c.line));
        PacketClient client(static_cast<uint16_t>(std::stoi(free)), c.ipv6 ? "::1" : "127.0.0.1");
        ASSERT_TRUE(client.Connected());
        EXPECT_EQ(PacketType(client.Ask(MakeRequest(PACKET_TYPE_IdentifyCore_Request))),
                  PACKET_TYPE_IdentifyCore);
        serve.Signal(SIGTERM);
        EXPECT_EQ(serve.Wait(), 0);
    }
    ServeProcess twoPorts({"serve", "--port", "5000", "--listen", "127.0.0.1:5001"});
    EXPECT_EQ(twoPorts.ErrorLine(),
              "tessel51: two ports given: --port 5000 and --listen 127.0.0.1:5001");
    EXPECT_EQ(twoPorts.Wait(), 2);
}

// From a base port near the top only the ports up to 65535 are tried, and the
// message says how many.
TEST(Serve, NoFreePortSaysWhichPortsWereTried) {
    std::vector<int> held;
    for (int port = 65500; port <= 65535; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        // A port someone else holds already is just as taken.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::listen(fd, 1);
        held.push_back(fd);
    }
    ServeProcess serve({"serve", "--port", "65500"});
    EXPECT_EQ(serve.ErrorLine(),
              "tessel51: cannot listen on 127.0.0.1:65500: ports 65500 to 65535 are all taken "
              "(36 ports tried)");
    EXPECT_EQ(serve.Wait(), 1);
    for (int fd : held) ::close(fd);
}

// A settings path that is no settings file is refused before anything is read
// from it (/dev/zero once grew the server to a gigabyte); a missing one is made
// when the server stops.
TEST(Serve, SettingsThatCannotBeASettingsFileAreRefused) {
    TempDir dir;
    const std::string huge = dir.File("recording.wav");
    WriteBytes(huge, "RIFF");
    std::filesystem::resize_file(huge, kIniMaxFileBytes + 1);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {dir.Dir(), "not a regular file"},
        {huge, "file too large (more than 1048576 bytes)"},
    };
    const std::string port = std::to_string(testing_util::FreeLoopbackPort());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ServeProcess serve({"serve", "--port", port, "--settings", c.path});
        EXPECT_EQ(serve.ErrorLine(),
                  "tessel51: cannot read the settings file " + c.path + ": " + c.reason);
        EXPECT_EQ(serve.Wait(), 1);
    }
}

// With its standard output closed, serve --pcm once waited for ever: the
// listening socket took descriptor 1 and the audio waited to be written into it.
TEST(Serve, PcmWithAClosedOutputStopsAtOnce) {
    ServeProcess serve(
        {"serve", "--port", std::to_string(testing_util::FreeLoopbackPort()), "--pcm"}, true);
    EXPECT_EQ(serve.ErrorLine(),
              "tessel51: --pcm needs standard input and output, but standard output is closed");
    EXPECT_EQ(serve.Wait(), 1);
    // Without --pcm the server runs; its socket is not on descriptor 1, so it
    // still answers.
    TempDir dir;
    const uint16_t port = testing_util::FreeLoopbackPort();
    ServeProcess quiet({"serve", "--port", std::to_string(port), "--presets", dir.Dir()}, true);
    ASSERT_EQ(quiet.ErrorLine(), "listening on 127.0.0.1:" + std::to_string(port));
    PacketClient client(port);
    EXPECT_EQ(PacketType(client.Ask(MakeRequest(PACKET_TYPE_IdentifyCore_Request))),
              PACKET_TYPE_IdentifyCore);
    quiet.Signal(SIGTERM);
    EXPECT_EQ(quiet.Wait(), 0);
}

// A preset list longer than one packet is cut at the last whole name that fits;
// the packet has no way to tell the client, so the server's trace says so.
TEST(Serve, APresetListCutToOnePacketIsTraced) {
    TempDir dir;
    constexpr int kPresets = 240;  // names of 150 characters: about 36 KB of names
    for (int i = 0; i < kPresets; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", i);
        const std::string stem = "Preset " + std::string(number) + " " + std::string(138, 'x');
        WriteBytes(dir.File(stem + ".brn"), "[Dravena_preset]\nPresetName=" + stem + "\n");
    }
    const uint16_t port = testing_util::FreeLoopbackPort();
    ServeProcess serve(
        {"serve", "--port", std::to_string(port), "--presets", dir.Dir(), "--trace"});
    // The trace is read as it comes, so that the server never waits for the pipe.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            std::string line = serve.ErrorLine(200);
            if (line.empty()) continue;
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(std::move(line));
        }
    });
    auto seen = [&](const std::string& wanted) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (std::find(lines.begin(), lines.end(), wanted) != lines.end()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    const std::string listening = "listening on 127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(seen(listening));
    PacketClient client(port);
    // The bound only keeps a broken server from hanging the test (the list is
    // slow to build under the sanitizers, with every file traced).
    const Bytes list = client.Ask(MakeRequest(PACKET_TYPE_PresetList_Request, 16), 60000);
    EXPECT_EQ(PacketType(list), PACKET_TYPE_PresetList);
    size_t names = 0;
    if (list.size() >= 13) {
        EXPECT_EQ(static_cast<size_t>(testing_util::PacketLength(list)), list.size());
        const std::string text(list.begin() + 12, list.end() - 1);
        names = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        EXPECT_EQ(text.back(), '\n');          // whole names only
        EXPECT_GT(list.size(), 32767u - 151u);  // as many as fit
    }
    EXPECT_LT(names, static_cast<size_t>(kPresets) + 1);
    const std::string expected =
        "[CoreController::SendPresetList] list cut: " + std::to_string(names) + " of " +
        std::to_string(kPresets + 1) +
        " names sent (a preset list packet holds at most 32754 bytes "
        "of names)";
    EXPECT_TRUE(seen(expected)) << expected;
    done.store(true);
    reader.join();
}

}  // namespace
}  // namespace tessel
