#include "cli/serve.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "plugin/controller.h"
#include "web/web_server.h"

namespace tessel {
namespace {

constexpr int kPollMs = 100;  // every wait is bounded, so a stop is noticed at once

// Reads PCM from standard input, processes it block by block and writes it to
// standard output until stop is set, the input ends or the output goes away.
// Buffers are allocated before the loop; the loop itself allocates nothing.
class PcmPump {
public:
    PcmPump(DravenaController& controller, int channels, int rate)
        : controller_(controller),
          channels_(channels),
          rate_(rate),
          bytes_(static_cast<size_t>(kServeBlockFrames) * static_cast<size_t>(channels) * 2),
          samples_(static_cast<size_t>(kServeBlockFrames) * static_cast<size_t>(channels)) {}

    void Run(const std::atomic<bool>& stop) {
        size_t have = 0;
        while (!stop.load()) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&in, 1, kPollMs);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            const ssize_t n = ::read(STDIN_FILENO, bytes_.data() + have, bytes_.size() - have);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                break;
            }
            if (n == 0) {
                // End of input: the last, shorter block (whole frames only).
                const size_t frameBytes = static_cast<size_t>(channels_) * 2;
                if (have >= frameBytes) Process(static_cast<int>(have / frameBytes), stop);
                break;
            }
            have += static_cast<size_t>(n);
            if (have == bytes_.size()) {
                if (!Process(kServeBlockFrames, stop)) break;
                have = 0;
            }
        }
    }

private:
    // One block: little-endian bytes to samples, the controller, back to bytes, out.
    bool Process(int frames, const std::atomic<bool>& stop) {
        const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
        for (size_t i = 0; i < count; ++i) {
            samples_[i] = static_cast<int16_t>(
                static_cast<uint16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8)));
        }
        controller_.ProcessHostBlock(samples_.data(), nullptr, nullptr, nullptr, frames, channels_,
                                     rate_);
        for (size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint16_t>(samples_[i]);
            bytes_[2 * i] = static_cast<uint8_t>(v & 0xFF);
            bytes_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        return WriteAll(bytes_.data(), count * 2, stop);
    }

    static bool WriteAll(const uint8_t* data, size_t size, const std::atomic<bool>& stop) {
        size_t done = 0;
        while (done < size && !stop.load()) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            const int ready = ::poll(&out, 1, kPollMs);
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;  // the reader went away (EPIPE: SIGPIPE is ignored)
            }
            done += static_cast<size_t>(n);
        }
        return done == size;
    }

    DravenaController& controller_;
    const int channels_;
    const int rate_;
    std::vector<uint8_t> bytes_;
    std::vector<int16_t> samples_;
};

std::string WithSeparator(std::string dir) {
    if (!dir.empty() && !platform::IsPathSeparator(dir.back())) dir += platform::kPathSeparator;
    return dir;
}

}  // namespace

bool ValidateServeOptions(const ServeOptions& options, std::string& error) {
    if (options.port < 1 || options.port > 65535) {
        error = "--port must be 1 to 65535";
        return false;
    }
    if (options.listenAddress.empty()) {
        error = "--listen needs an address";
        return false;
    }
    if (options.pcm && (options.channels < 1 || options.channels > kServeMaxChannels)) {
        error = "--channels must be 1 to 6";
        return false;
    }
    if (options.pcm && (options.rate < 1000 || options.rate > 384000)) {
        error = "--rate must be 1000 to 384000 Hz";
        return false;
    }
    if (options.httpPort < 0 || options.httpPort > 65535) {
        error = "--http must be 1 to 65535";
        return false;
    }
    return true;
}

int RunServe(const ServeOptions& options, std::string& error) {
    if (!ValidateServeOptions(options, error)) return 1;

    // The stop signals are taken by this thread alone (sigtimedwait below); every
    // thread started from here on inherits the mask. A reader of our output that
    // goes away shows up as a failed write, not as a signal.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    web::WebOptions webOptions;
    if (options.httpPort != 0) {
        webOptions.port = options.httpPort;
        webOptions.listenAddress = options.httpListenAddress;
        if (options.httpTokenFile.empty()) {
            webOptions.token = web::NewAccessToken();
        } else if (!web::ReadAccessToken(options.httpTokenFile, webOptions.token, error)) {
            return 1;
        }
    }

    DravenaController controller;
    // The page's window goes in before the controller opens, so that it sees the
    // records the opening delivers; it is the controller's one control window.
    web::WebServer page(controller);
    if (options.httpPort != 0) page.AttachWindow();
    controller.SetListenAddress(options.listenAddress.c_str());
    controller.SetSessionTimeout(options.sessionTimeoutMs);
    const std::string settings =
        options.settingsPath.empty() ? std::string() : platform::AbsolutePath(options.settingsPath);
    const std::string presets = options.presetDir.empty()
                                    ? std::string()
                                    : WithSeparator(platform::AbsolutePath(options.presetDir));
    if (controller.Open("Tessel 5.1 serve", settings.c_str(), presets.c_str(), options.port) != 1) {
        error = "out of memory creating the engine";
        return 1;
    }
    if (controller.GetTcpPort() == 0) {
        controller.Close();
        error = "cannot listen on " + options.listenAddress + " from port " +
                std::to_string(options.port) + " (1000 ports tried)";
        return 1;
    }
    std::fprintf(stderr, "listening on %s:%d\n", options.listenAddress.c_str(),
                 controller.GetTcpPort());
    std::fflush(stderr);
    if (options.httpPort != 0) {
        if (!page.Start(webOptions, error)) {
            controller.StopTransport();
            controller.Close();
            return 1;
        }
        const std::string host = options.httpListenAddress.find(':') != std::string::npos
                                     ? "[" + options.httpListenAddress + "]"
                                     : options.httpListenAddress;
        if (options.httpTokenFile.empty()) {
            std::fprintf(stderr, "page on http://%s:%d/?token=%s\n", host.c_str(), page.port(),
                         webOptions.token.c_str());
        } else {
            std::fprintf(stderr, "page on http://%s:%d/ (open it with ?token= and the token in %s)\n",
                         host.c_str(), page.port(), options.httpTokenFile.c_str());
        }
        std::fflush(stderr);
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> audioEnded{false};
    std::thread audio;
    if (options.pcm) {
        audio = std::thread([&] {
            PcmPump pump(controller, options.channels, options.rate);
            pump.Run(stop);
            audioEnded.store(true);
        });
    }

    const timespec tick{0, kPollMs * 1000000L};
    while (!audioEnded.load()) {
        const int received = ::sigtimedwait(&stopSignals, nullptr, &tick);
        if (received == SIGINT || received == SIGTERM) break;
    }

    // Audio first, then the remote side; the state is saved with nothing running.
    stop.store(true);
    if (audio.joinable()) audio.join();
    controller.StopTransport();
    page.Stop();
    int rc = 0;
    if (!settings.empty() && controller.SaveState() != 0) {
        error = "cannot write the settings file " + settings;
        rc = 1;
    }
    controller.Close();
    return rc;
}

}  // namespace tessel
