// tessel51 serve as a program: started as a child process with pipes on its
// standard streams, reached by a byte-speaking test client, stopped by a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/serve.h"
#include "plugin/controller.h"
#include "plugin/tests/packet_client.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::Bytes;
using testing_util::MakeRequest;
using testing_util::PacketClient;
using testing_util::PacketType;
using testing_util::TempDir;

// The tessel51 program under test, with pipes to its standard input, output and
// error. Killed if a test leaves it running.
class ServeProcess {
public:
    explicit ServeProcess(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            std::vector<char*> argv;
            std::string exe = TESSEL51_EXE;
            argv.push_back(exe.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~ServeProcess() {
        CloseInput();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // The first line on standard error (without its line feed), "" on time-out.
    std::string ErrorLine(int timeoutMs = testing_util::kClientWaitMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{err_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            if (::read(err_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    bool Write(const void* data, size_t size) {
        return ::write(in_, data, size) == static_cast<ssize_t>(size);
    }
    void CloseInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Everything on standard output until it closes (bounded).
    Bytes ReadAllOutput(int timeoutMs = 20000) {
        Bytes all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t buf[65536];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            all.insert(all.end(), buf, buf + n);
        }
        return all;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // The exit status once the program has ended within timeoutMs; -1 otherwise.
    int Wait(int timeoutMs = testing_util::kClientWaitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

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
        {"an address that is not ours", {"serve", "--port", "5000", "--listen", "192.0.2.1"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServeProcess serve(c.args);
        EXPECT_EQ(serve.Wait(20000), c.rc);
    }
}

}  // namespace
}  // namespace tessel
