// tessel51-load-test: tessel51 serve under load on loopback, run by hand (not part
// of the test command).
//
//   tessel51-load-test [SECONDS [CLIENTS [POLL_MS]]]     (default 60 8 20)
//
// Starts `tessel51 serve --pcm` (stereo, 48 kHz) as a child process, feeds it PCM
// at the real-time rate in 576-frame blocks and reads the processed audio back,
// while CLIENTS remote clients each ask for the meter record every POLL_MS
// milliseconds. Reports the percentiles of the request round trip and of the
// audio block latency (last input byte written to last output byte read), and the
// blocks that were late (out later than one block period after they were in) or
// lost (fewer bytes out than in). Exit status 0 when no block was late or lost and
// every request was answered.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/tests/packet_client.h"
#include "transport/packets.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessel::testing_util::PacketClient;

constexpr int kChannels = 2;
constexpr int kRate = 48000;
constexpr int kBlockFrames = 576;
constexpr size_t kBlockBytes = kBlockFrames * kChannels * 2;
constexpr double kBlockMs = 1000.0 * kBlockFrames / kRate;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-26s no samples\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
    };
    std::printf("%-26s n=%zu  p50 %.3f  p90 %.3f  p99 %.3f  p99.9 %.3f  max %.3f ms\n", what,
                v.size(), at(0.5), at(0.9), at(0.99), at(0.999), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    const int pollMs = argc > 3 ? std::atoi(argv[3]) : 20;
    const uint16_t port = tessel::testing_util::FreeLoopbackPort();
    ::signal(SIGPIPE, SIG_IGN);

    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        const std::string p = std::to_string(port);
        const std::string c = std::to_string(kChannels);
        const std::string r = std::to_string(kRate);
        ::execl(TESSEL51_EXE, TESSEL51_EXE, "serve", "--port", p.c_str(), "--pcm", "--channels",
                c.c_str(), "--rate", r.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::string line;
    for (char ch; ::read(err[0], &ch, 1) == 1 && ch != '\n';) line += ch;
    std::fprintf(stderr, "serve: %s\n", line.c_str());
    if (line.rfind("listening on", 0) != 0) return 1;

    const int blocks = static_cast<int>(seconds * 1000.0 / kBlockMs);
    std::vector<Clock::time_point> written(static_cast<size_t>(blocks));
    std::vector<Clock::time_point> read(static_cast<size_t>(blocks));
    std::atomic<bool> done{false};

    // Audio out: reads the processed stream and stamps each whole block.
    std::thread reader([&] {
        std::vector<uint8_t> buf(65536);
        size_t total = 0;
        for (;;) {
            const ssize_t n = ::read(out[0], buf.data(), buf.size());
            if (n <= 0) break;
            const size_t before = total / kBlockBytes;
            total += static_cast<size_t>(n);
            const auto now = Clock::now();
            for (size_t b = before; b < total / kBlockBytes && b < read.size(); ++b) read[b] = now;
        }
        std::printf("audio: %zu bytes in, %zu bytes out\n",
                    static_cast<size_t>(blocks) * kBlockBytes, total);
    });

    // Remote clients polling the meters.
    std::mutex latencyMutex;
    std::vector<double> latencies;
    std::atomic<int> unanswered{0};
    std::vector<std::thread> pollers;
    for (int c = 0; c < clients; ++c) {
        pollers.emplace_back([&] {
            PacketClient client(port);
            std::vector<double> mine;
            const auto request =
                tessel::testing_util::MakeRequest(tessel::PACKET_TYPE_MeterData_Request);
            auto next = Clock::now();
            while (!done.load()) {
                const auto t0 = Clock::now();
                const auto reply = client.Ask(request, 2000);
                if (tessel::testing_util::PacketType(reply) != tessel::PACKET_TYPE_MeterData) {
                    unanswered.fetch_add(1);
                } else {
                    mine.push_back(Ms(Clock::now() - t0));
                }
                next += std::chrono::milliseconds(pollMs);
                std::this_thread::sleep_until(next);
            }
            std::lock_guard<std::mutex> lock(latencyMutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }

    // Audio in at the real-time rate: one block every kBlockMs.
    std::vector<uint8_t> block(kBlockBytes);
    const auto start = Clock::now();
    for (int b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < kBlockBytes; i += 2) {
            const auto v = static_cast<int16_t>(
                ((b * kBlockFrames + static_cast<int>(i) / 4) % 109 - 54) * 300);
            block[i] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
            block[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
        std::this_thread::sleep_until(
            start + std::chrono::microseconds(static_cast<int64_t>(b * kBlockMs * 1000.0)));
        if (::write(in[1], block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        written[static_cast<size_t>(b)] = Clock::now();
    }
    done.store(true);
    for (auto& t : pollers) t.join();
    ::close(in[1]);  // the end of the input stops the server
    reader.join();
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::vector<double> audio;
    int late = 0;
    int lost = 0;
    for (int b = 0; b < blocks; ++b) {
        const auto& r = read[static_cast<size_t>(b)];
        if (r == Clock::time_point{}) {
            ++lost;
            continue;
        }
        const double ms = Ms(r - written[static_cast<size_t>(b)]);
        audio.push_back(ms);
        late += ms > kBlockMs;
    }
    std::printf("%d s, %d clients polling every %d ms, %d blocks of %d frames (%.1f ms)\n", seconds,
                clients, pollMs, blocks, kBlockFrames, kBlockMs);
    Report("meter request round trip", latencies);
    Report("audio block latency", audio);
    std::printf("late blocks %d, lost blocks %d, unanswered requests %d, serve exit %d\n", late,
                lost, unanswered.load(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return late == 0 && lost == 0 && unanswered.load() == 0 ? 0 : 1;
}
