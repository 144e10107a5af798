// tessel51 serve --jack on JACK's dummy driver: a private server started and
// stopped by the test, the program as a child process, and a JACK client of the
// test's own that plays a file into it and records what comes out.
//
// Nothing here depends on how fast the machine is: the recording goes on until
// it holds what the test needs (a bounded wait), and it is lined up by JACK's
// frame count, not by time. The dummy driver runs in real time, so a loaded
// machine can make serve's worker late for a block (played as silence, counted
// and printed by serve); an attempt whose recording differs is run again, at most
// three times, and the failure names serve's counts.
#include <jack/jack.h>
#include <sndfile.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/tests/serve_process.h"
#include "delivery/true_peak_limiter.h"
#include "params/records.h"
#include "plugin/tests/packet_client.h"
#include "transport/packets.h"
#include "transport/tests/temp_dir.h"

namespace tessel {
namespace {

using testing_util::Bytes;
using testing_util::MakeRequest;
using testing_util::PacketClient;
using testing_util::TempDir;

constexpr int kRate = 48000;
constexpr int kBlock = 576;
// serve's own buffering: the hand-over being collected and the one with the
// worker, each the fewest whole blocks that hold a period.
int Buffered(int period) { return 2 * kBlock * ((period + kBlock - 1) / kBlock); }
// The engine's delay for the reference settings (the LV2 plug-ins report it too,
// and `tessel51 process` has it in its output).
constexpr int kEngineDelay = 90;
constexpr int kWaitMs = 60000;

using Planes = std::vector<std::vector<float>>;

void Quiet(const char*) {}

// A program started with fork and exec, stopped with SIGTERM and, 5 s later,
// SIGKILL: no stop waits for ever.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() { Stop(); }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Opens a client on the named server, trying for up to 60 s while it starts.
jack_client_t* OpenClient(const std::string& name) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        jack_status_t status{};
        if (jack_client_t* c = jack_client_open(name.c_str(), JackNoStartServer, &status)) return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

// The test's own client: plays the file (once, or again and again) from the
// first cycle after Arm() and records from the same cycle on, until the
// recording is full. JACK's thread writes the recording only beyond recorded().
class Player {
public:
    Player(const std::string& name, const Planes& file, size_t recordFrames, bool loop)
        : file_(file), loop_(loop), record_(file.size(), std::vector<float>(recordFrames)) {
        client_ = OpenClient(name);
        if (client_ == nullptr) return;
        const char* names[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
        for (size_t c = 0; c < file.size(); ++c) {
            play_.push_back(jack_port_register(client_, (std::string("play_") + names[c]).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
            rec_.push_back(jack_port_register(client_, (std::string("rec_") + names[c]).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        jack_set_process_callback(client_, &Player::OnProcess, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~Player() {
        if (client_ != nullptr) jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }
    std::string name() const { return jack_get_client_name(client_); }
    void Arm() { armed_.store(true, std::memory_order_release); }
    size_t recorded() const { return recorded_.load(std::memory_order_acquire); }
    uint32_t startFrame() const { return start_.load(std::memory_order_acquire); }
    // Connections of the first play port.
    int connections() const { return jack_port_connected(play_[0]); }
    // Frame i of channel c; only below recorded().
    float At(size_t c, size_t i) const { return record_[c][i]; }
    bool WaitRecorded(size_t frames) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (recorded() < frames) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    static int OnProcess(jack_nframes_t frames, void* self) {
        static_cast<Player*>(self)->Process(frames);
        return 0;
    }
    void Process(jack_nframes_t frames) {
        const size_t channels = file_.size();
        if (!armed_.load(std::memory_order_acquire)) {
            for (size_t c = 0; c < channels; ++c) {
                auto* out = static_cast<float*>(jack_port_get_buffer(play_[c], frames));
                std::fill(out, out + frames, 0.0f);
            }
            return;
        }
        if (!begun_) {
            begun_ = true;
            start_.store(jack_last_frame_time(client_), std::memory_order_release);
        }
        const size_t length = file_[0].size();
        const size_t have = recorded_.load(std::memory_order_relaxed);
        const size_t take = std::min<size_t>(frames, record_[0].size() - have);
        for (size_t c = 0; c < channels; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(play_[c], frames));
            const auto* in = static_cast<const float*>(jack_port_get_buffer(rec_[c], frames));
            for (jack_nframes_t i = 0; i < frames; ++i) {
                const size_t pos = played_ + i;
                out[i] = pos < length ? file_[c][pos] : (loop_ ? file_[c][pos % length] : 0.0f);
            }
            std::copy(in, in + take, record_[c].begin() + static_cast<std::ptrdiff_t>(have));
        }
        played_ += frames;
        recorded_.store(have + take, std::memory_order_release);
    }

    const Planes& file_;
    const bool loop_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> play_;
    std::vector<jack_port_t*> rec_;
    Planes record_;
    std::atomic<bool> armed_{false};
    std::atomic<uint32_t> start_{0};
    std::atomic<size_t> recorded_{0};
    bool begun_ = false;  // JACK's thread
    size_t played_ = 0;   // JACK's thread
};

// A private JACK server on the dummy driver for one test, and the environment
// that sends every client (ours and serve) to it. Synchronous mode: a client that
// is slow delays the cycle instead of losing it.
class DummyServer {
public:
    explicit DummyServer(int period)
        : name_("tessel51-test-" + std::to_string(::getpid()) + "-" + std::to_string(period)),
          period_(period) {
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function(&Quiet);
        jack_set_info_function(&Quiet);
        Start();
    }
    // Up once a client can open on it.
    bool Start() {
        jackd_ = std::make_unique<Child>(std::vector<std::string>{
            "jackd", "-S", "-t", "10000", "-n", name_, "-d", "dummy", "-r",
            std::to_string(kRate), "-p", std::to_string(period_)});
        up_ = false;
        if (jack_client_t* probe = OpenClient("probe")) {
            jack_client_close(probe);
            up_ = true;
        }
        return up_;
    }
    void Stop() { jackd_.reset(); }
    bool up() const { return up_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    int period_;
    std::unique_ptr<Child> jackd_;
    bool up_ = false;
};

// 16-bit material: two tones that rise and fall, a little noise.
Planes Material(int channels, int frames) {
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> n(-0.01, 0.01);
    Planes p(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double v = (0.5 - 0.05 * c) * std::sin(2 * M_PI * (220 + 110 * c) * t) *
                                 (0.55 + 0.45 * std::sin(2 * M_PI * (0.6 + 0.3 * c) * t)) +
                             n(noise);
            p[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                static_cast<float>(std::lround(v * 32767.0)) / 32768.0f;
        }
    }
    return p;
}

bool WriteWav(const std::string& path, const Planes& p, size_t silence) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = static_cast<int>(p.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const size_t frames = silence + p[0].size();
    std::vector<short> data(frames * p.size(), 0);
    for (size_t i = 0; i < p[0].size(); ++i) {
        for (size_t c = 0; c < p.size(); ++c) {
            data[(silence + i) * p.size() + c] = static_cast<short>(std::lround(p[c][i] * 32768.0f));
        }
    }
    const bool ok = sf_writef_short(f, data.data(), static_cast<sf_count_t>(frames)) ==
                    static_cast<sf_count_t>(frames);
    sf_close(f);
    return ok;
}

// Interleaved 16-bit samples of a WAV file from frame `from` on.
std::vector<short> ReadWav(const std::string& path, size_t from) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<short> data(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(f, data.data(), info.frames);
    sf_close(f);
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(from * info.channels));
    return data;
}

// `tessel51 process` on `silence` frames of silence and then the material: what
// serve's engine gets when the material reaches it after that many frames of its
// own. Returns the output from the material's first frame on.
std::vector<short> Processed(const TempDir& dir, const Planes& material, size_t silence) {
    const std::string in = dir.File("in-" + std::to_string(silence) + ".wav");
    const std::string out = dir.File("out-" + std::to_string(silence) + ".wav");
    if (!WriteWav(in, material, silence)) return {};
    const std::string command = std::string(TESSEL51_EXE) + " process -q " + in + " " + out;
    if (std::system(command.c_str()) != 0) return {};
    return ReadWav(out, silence);
}

std::string PortList(const std::string& client, const char* prefix, int channels) {
    const char* names[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
    std::string list;
    for (int c = 0; c < channels; ++c) {
        if (c > 0) list += ",";
        list += client + ":" + prefix + names[c];
    }
    return list;
}

int NumberAfter(const std::string& line, const std::string& word) {
    const size_t at = line.find(word);
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + word.size());
}

struct Case {
    int channels;
    int period;
};

// The recording equals `tessel51 process` on the same material, sample for
// sample, once lined up: serve's engine started at the frame its trace names,
// the material reached it some frames later, and it comes out the reported
// latency after that. JACK adds at most one period on each edge of the loop
// (which edge JACK delays is its choice), so those four placings are tried.
class JackServe : public testing::TestWithParam<Case> {};

TEST_P(JackServe, PlaysWhatProcessWritesAfterTheReportedLatency) {
    const Case k = GetParam();
    DummyServer server(k.period);
    ASSERT_TRUE(server.up()) << "jackd -d dummy did not come up within 60 s";
    const int frames = kRate * 2;
    const Planes material = Material(k.channels, frames);
    const int buffered = Buffered(k.period);
    std::string failures;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        TempDir dir;
        Player player("player", material, frames + buffered + kEngineDelay + 4 * k.period + kBlock,
                      false);
        ASSERT_TRUE(player.ok()) << "the test's JACK client did not open";
        ServeProcess serve({"serve", "--port", std::to_string(testing_util::FreeLoopbackPort()),
                            "--jack", "--jack-name", "dut", "--trace", "--channels",
                            std::to_string(k.channels), "--settings", dir.File("state.ini"),
                            "--presets", dir.Dir(), "--connect-in",
                            PortList(player.name(), "play_", k.channels), "--connect-out",
                            PortList(player.name(), "rec_", k.channels)});
        const std::string started = serve.ErrorLineStartingWith("jack: client", kWaitMs);
        ASSERT_NE(started, "") << "serve --jack printed no start line";
        EXPECT_NE(started.find(std::to_string(kRate) + " Hz, period " +
                               std::to_string(k.period) + " frames"),
                  std::string::npos)
            << started;
        // The buffering and the engine's delay for the reference settings.
        ASSERT_EQ(NumberAfter(started, "latency "), buffered + kEngineDelay) << started;
        const std::string first =
            serve.ErrorLineStartingWith("jack: first cycle at frame time ", kWaitMs);
        ASSERT_NE(first, "") << "serve --jack --trace did not name its first cycle";
        const auto t0 = static_cast<uint32_t>(
            std::stoul(first.substr(std::string("jack: first cycle at frame time ").size())));

        player.Arm();
        const size_t wanted = static_cast<size_t>(frames + buffered + 2 * k.period);
        ASSERT_TRUE(player.WaitRecorded(wanted))
            << "the recording did not reach " << wanted << " frames within 60 s";
        serve.Signal(SIGTERM);
        const std::string stopped = serve.ErrorLineStartingWith("jack: stopped", kWaitMs);
        EXPECT_EQ(serve.Wait(), 0);

        const size_t lead = player.startFrame() - t0;  // serve's frames before the material
        bool equal = false;
        for (int g = 0; g <= 1 && !equal; ++g) {
            const std::vector<short> expected =
                Processed(dir, material, lead + static_cast<size_t>(g * k.period));
            ASSERT_EQ(expected.size(), material[0].size() * material.size());
            for (int h = 0; h <= 1 && !equal; ++h) {
                const size_t shift = static_cast<size_t>(buffered + (g + h) * k.period);
                bool same = true;
                for (size_t i = 0; i < static_cast<size_t>(frames) && same; ++i) {
                    for (int c = 0; c < k.channels && same; ++c) {
                        const long got = std::lround(player.At(static_cast<size_t>(c), shift + i) *
                                                     32768.0f);
                        same = got == expected[i * static_cast<size_t>(k.channels) +
                                               static_cast<size_t>(c)];
                    }
                }
                equal = same;
            }
        }
        if (equal) return;
        failures += "attempt " + std::to_string(attempt) + ": differs (" + stopped + ")\n";
    }
    FAIL() << "the recording never equalled tessel51 process:\n" << failures;
}

// Frames from `from` on where every channel is exactly silent for `run` frames
// in a row: the first such frame, or -1 when the recording holds none yet.
long SilentRunFrom(const Player& player, int channels, size_t from, size_t run) {
    size_t quiet = 0;
    const size_t have = player.recorded();
    for (size_t i = from; i < have; ++i) {
        bool silent = true;
        for (int c = 0; c < channels && silent; ++c) silent = player.At(static_cast<size_t>(c), i) == 0.0f;
        quiet = silent ? quiet + 1 : 0;
        if (quiet == run) return static_cast<long>(i + 1 - run);
    }
    return -1;
}

float Peak(const Player& player, int channels, size_t from, size_t to) {
    float peak = 0.0f;
    for (size_t i = from; i < to; ++i) {
        for (int c = 0; c < channels; ++c) {
            peak = std::max(peak, std::fabs(player.At(static_cast<size_t>(c), i)));
        }
    }
    return peak;
}

// A peer's edit of the global record reaches the sound (the outputs muted: exact
// silence from some block on), and SIGTERM saves it, disconnects the ports and
// ends the program.
TEST(JackServeControl, APeersEditReachesTheSoundAndSigtermSavesIt) {
    DummyServer server(256);
    ASSERT_TRUE(server.up()) << "jackd -d dummy did not come up within 60 s";
    const Planes material = Material(2, kRate);
    TempDir dir;
    Player player("player", material, static_cast<size_t>(kRate) * 30, true);
    ASSERT_TRUE(player.ok()) << "the test's JACK client did not open";
    const uint16_t port = testing_util::FreeLoopbackPort();
    ServeProcess serve({"serve", "--port", std::to_string(port), "--jack", "--jack-name", "dut",
                        "--settings", dir.File("state.ini"), "--presets", dir.Dir(),
                        "--connect-in", "player:play_", "--connect-out", "player:rec_"});
    ASSERT_NE(serve.ErrorLineStartingWith("listening on", kWaitMs), "");
    player.Arm();
    const size_t second = static_cast<size_t>(kRate);
    ASSERT_TRUE(player.WaitRecorded(second)) << "no second of recording within 60 s";
    // Connected by pattern: the programme comes through.
    EXPECT_GT(Peak(player, 2, second / 2, second), 0.1f);
    EXPECT_EQ(SilentRunFrom(player, 2, second / 2, 4 * kBlock), -1);

    PacketClient client(port);
    ASSERT_TRUE(client.Connected());
    Bytes global = client.Ask(MakeRequest(PACKET_TYPE_GlobalData_Request));
    ASSERT_EQ(global.size(), static_cast<size_t>(kGlobalDataSize));
    global[offsetof(GlobalData, output_mute) + 1] = 1;  // L
    global[offsetof(GlobalData, output_mute) + 3] = 1;  // R
    global[offsetof(GlobalData, outlevel_lf)] = 7;      // kept in the settings file
    WritePacketHeader(global.data(), kGlobalDataSize, PACKET_TYPE_GlobalData_Set);
    const size_t sent = player.recorded();
    ASSERT_TRUE(client.Send(global));
    long silentFrom = -1;
    while (silentFrom < 0) {
        ASSERT_LT(player.recorded(), static_cast<size_t>(kRate) * 30)
            << "the muted outputs never went silent";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        silentFrom = SilentRunFrom(player, 2, sent, 8 * kBlock);
    }

    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(kWaitMs), 0);
    EXPECT_EQ(player.connections(), 0) << "serve left its ports connected";
    const std::string ini = testing_util::ReadBytes(dir.File("state.ini"));
    EXPECT_NE(ini.find("\noutlevel_lf=7\n"), std::string::npos) << ini;
}

// Without a server: a clear error naming what to start, exit 1, nothing bound.
// Ports that do not exist: a warning naming them, and the program runs.
// The server going away: said, the peers stay served, and the client comes back
// with the server.
TEST(JackServeControl, MissingServerMissingPortsAndAServerThatComesBack) {
    DummyServer server(256);
    ASSERT_TRUE(server.up()) << "jackd -d dummy did not come up within 60 s";
    {
        ::setenv("JACK_DEFAULT_SERVER", "tessel51-test-no-such-server", 1);
        ServeProcess serve({"serve", "--port", std::to_string(testing_util::FreeLoopbackPort()),
                            "--jack"});
        const std::string line = serve.ErrorLine(kWaitMs);
        EXPECT_NE(line.find("no JACK server \"tessel51-test-no-such-server\" is running: start one"),
                  std::string::npos)
            << line;
        EXPECT_EQ(serve.Wait(kWaitMs), 1);
        ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    }
    const uint16_t port = testing_util::FreeLoopbackPort();
    ServeProcess serve({"serve", "--port", std::to_string(port), "--jack", "--connect-in",
                        "nobody:out_1", "--connect-out", "nobody:in_"});
    EXPECT_NE(serve.ErrorLineStartingWith("warning: --connect-in nobody:out_1: no such output port",
                                          kWaitMs),
              "");
    EXPECT_NE(serve.ErrorLineStartingWith("warning: --connect-out nobody:in_: no such input port",
                                          kWaitMs),
              "");
    ASSERT_NE(serve.ErrorLineStartingWith("listening on", kWaitMs), "");

    server.Stop();
    EXPECT_NE(serve.ErrorLineStartingWith("jack: the JACK server went away", kWaitMs), "");
    PacketClient client(port);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(testing_util::PacketType(client.Ask(MakeRequest(PACKET_TYPE_IdentifyCore_Request))),
              PACKET_TYPE_IdentifyCore);
    ASSERT_TRUE(server.Start()) << "jackd did not come back up";
    EXPECT_NE(serve.ErrorLineStartingWith("jack: the server is back", kWaitMs), "");
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(kWaitMs), 0);
}

// A period that grows beyond the hand-over while running: serve makes the
// hand-over longer (two blocks for 1024 frames), says so and reports the new
// latency; a shorter period again keeps it.
TEST(JackServeControl, APeriodThatGrowsGetsALongerHandOver) {
    DummyServer server(256);
    ASSERT_TRUE(server.up()) << "jackd -d dummy did not come up within 60 s";
    ServeProcess serve({"serve", "--port", std::to_string(testing_util::FreeLoopbackPort()),
                        "--jack"});
    const std::string started = serve.ErrorLineStartingWith("jack: client", kWaitMs);
    ASSERT_EQ(NumberAfter(started, "latency "), Buffered(256) + kEngineDelay) << started;
    ASSERT_NE(serve.ErrorLineStartingWith("listening on", kWaitMs), "");
    ASSERT_EQ(std::system("jack_bufsize 1024 >/dev/null 2>&1"), 0);
    const std::string changed = serve.ErrorLineStartingWith("jack: the period is now", kWaitMs);
    EXPECT_EQ(changed,
              "jack: the period is now 1024 frames: blocks go to the engine 1152 frames at a "
              "time, and it restarted from silence");
    const std::string status = serve.ErrorLineStartingWith("jack: 48000 Hz, period 1024", kWaitMs);
    EXPECT_EQ(NumberAfter(status, "latency "), Buffered(1024) + kEngineDelay) << status;
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(kWaitMs), 0);
}

// The true-peak ceiling works on JACK as with --pcm: its look-ahead is in the
// reported latency, and no sample comes out above the ceiling, where the same
// material processed without one goes above it.
TEST(JackServeControl, TheTruePeakCeilingHoldsAndIsInTheLatency) {
    DummyServer server(256);
    ASSERT_TRUE(server.up()) << "jackd -d dummy did not come up within 60 s";
    const Planes material = Material(2, kRate);
    TempDir dir;
    const double ceiling = std::pow(10.0, -3.0 / 20.0);
    const std::vector<short> unlimited = Processed(dir, material, 0);
    ASSERT_FALSE(unlimited.empty());
    short loudest = 0;
    for (short v : unlimited) loudest = std::max<short>(loudest, static_cast<short>(std::abs(v)));
    ASSERT_GT(loudest / 32768.0, ceiling) << "the material never reaches the ceiling";

    delivery::TruePeakLimiter limiter;
    ASSERT_TRUE(limiter.Configure(2, kRate, -3.0));
    Player player("player", material, static_cast<size_t>(kRate) * 2, true);
    ASSERT_TRUE(player.ok()) << "the test's JACK client did not open";
    ServeProcess serve({"serve", "--port", std::to_string(testing_util::FreeLoopbackPort()),
                        "--jack", "--true-peak", "-3", "--connect-in", "player:play_",
                        "--connect-out", "player:rec_"});
    const std::string started = serve.ErrorLineStartingWith("jack: client", kWaitMs);
    EXPECT_EQ(NumberAfter(started, "latency "),
              Buffered(256) + kEngineDelay + limiter.Latency())
        << started;
    player.Arm();
    ASSERT_TRUE(player.WaitRecorded(static_cast<size_t>(kRate) * 2))
        << "the recording did not fill within 60 s";
    EXPECT_GT(Peak(player, 2, 0, static_cast<size_t>(kRate) * 2), 0.5f);
    EXPECT_LE(Peak(player, 2, 0, static_cast<size_t>(kRate) * 2), ceiling);
    serve.Signal(SIGTERM);
    EXPECT_EQ(serve.Wait(kWaitMs), 0);
}

INSTANTIATE_TEST_SUITE_P(Periods, JackServe,
                         testing::Values(Case{2, 256}, Case{2, 1024}, Case{6, 256}),
                         [](const testing::TestParamInfo<Case>& param) {
                             return std::to_string(param.param.channels) + "ch_period" +
                                    std::to_string(param.param.period);
                         });

}  // namespace
}  // namespace tessel
