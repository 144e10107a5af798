#include "cli/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/live_loudness.h"
#include "delivery/true_peak_limiter.h"
#include "persistence/ini.h"
#include "platform/files.h"
#include "plugin/controller.h"
#include "transport/debug.h"
#include "transport/tcp_session.h"
#include "web/web_server.h"

#ifdef TESSEL_HAVE_JACK
#include "cli/jack_audio.h"
#endif

namespace tessel {
namespace {

constexpr int kPollMs = 100;  // every wait is bounded, so a stop is noticed at once
constexpr const char* kPageLoopbackOnly =
    "the page is served beyond the loopback only over HTTPS, which this server does not speak: "
    "keep --http-listen on 127.0.0.1 and reach it through an SSH tunnel";

// --http-listen as the page's server takes it: the numbers of a loopback
// address, as --listen accepts them ("localhost", "[::1]", "::1", "127.0.0.1").
std::string PageAddress(const std::string& text) {
    if (text == "localhost") return "127.0.0.1";
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// The page speaks no TLS, so it stays on the loopback: checked before anything
// is bound or announced.
bool PageAddressAllowed(const ServeOptions& options, std::string& error) {
    if (options.httpPort == 0) return true;
    in_addr v4{};
    in6_addr v6{};
    const std::string address = PageAddress(options.httpListenAddress);
    const char* text = address.c_str();
    if (::inet_pton(AF_INET, text, &v4) == 1) {
        if ((ntohl(v4.s_addr) >> 24) != 127) {
            error = "--http-listen " + options.httpListenAddress + ": " + kPageLoopbackOnly;
            return false;
        }
    } else if (::inet_pton(AF_INET6, text, &v6) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6)) {
            error = "--http-listen " + options.httpListenAddress + ": " + kPageLoopbackOnly;
            return false;
        }
    } else {
        error = "--http-listen: not an address: " + options.httpListenAddress;
        return false;
    }
    return true;
}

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

    // A true-peak limiter after the processing (configured here, before the loop).
    bool LimitTruePeak(double ceilingDbtp) {
        limiting_ = limiter_.Configure(channels_, rate_, ceilingDbtp);
        return limiting_;
    }
    int LimiterLatency() const { return limiter_.Latency(); }
    // Every output block is also copied into this ring for the loudness meters
    // (set before Run; null: none).
    void TapOutput(SampleRing* ring) { tap_ = ring; }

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
                if (have >= frameBytes && !Process(static_cast<int>(have / frameBytes), stop)) {
                    break;
                }
                if (limiting_) Flush(stop);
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
        if (limiting_) limiter_.ProcessInt16(samples_.data(), frames);
        return Send(count, stop);
    }

    // The frames still inside the limiter, pushed out by silence.
    void Flush(const std::atomic<bool>& stop) {
        for (int left = limiter_.Latency(); left > 0;) {
            const int frames = std::min(left, kServeBlockFrames);
            const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
            std::fill_n(samples_.begin(), count, int16_t{0});
            limiter_.ProcessInt16(samples_.data(), frames);
            if (!Send(count, stop)) return;
            left -= frames;
        }
    }

    bool Send(size_t count, const std::atomic<bool>& stop) {
        if (tap_ != nullptr) tap_->Push(samples_.data(), static_cast<int>(count) / channels_);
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
    delivery::TruePeakLimiter limiter_;
    bool limiting_ = false;
    SampleRing* tap_ = nullptr;
};

// The loudness of the output for the page: a thread of its own takes the
// frames out of the ring and measures them; the page's server reads the figures
// and resets them under the lock (the audio thread never takes it).
class OutputLoudness {
public:
    // Eight seconds of output, or 4 MiB for many channels at high rates: live
    // audio puts the measuring side that far behind only on a badly overloaded
    // machine, and input faster than real time (a file piped in) only after that
    // much. Frames that do not fit are dropped (and counted), never waited for.
    static constexpr int64_t kRingSeconds = 8;
    static constexpr int64_t kRingBytes = 4 * 1024 * 1024;
    OutputLoudness(int channels, int rate) : frames_(static_cast<size_t>(rate) * static_cast<size_t>(channels)) {
        ring_.Open(channels, std::min(kRingSeconds * rate, kRingBytes / (2 * channels)));
        measuring_ = loudness_.Open(channels, rate);
    }
    ~OutputLoudness() { Stop(); }

    SampleRing& ring() { return ring_; }
    bool measuring() const { return measuring_; }

    void Start() {
        if (!measuring_) return;
        thread_ = std::thread([this] {
            // Every wait is bounded, so the stop is seen within a poll period.
            while (!stop_.load()) {
                const int64_t n = ring_.Pop(frames_.data(), static_cast<int64_t>(frames_.size()) / ring_.channels());
                if (n > 0) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    loudness_.Add(frames_.data(), n);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(kMeasurePollMs));
                }
            }
        });
    }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    std::string Json() {
        LoudnessView v;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            v = loudness_.View();
        }
        // Silence (-inf) is null; figures to a hundredth.
        const auto figure = [](double x) -> nlohmann::json {
            if (!std::isfinite(x)) return nullptr;
            return std::round(x * 100.0) / 100.0;
        };
        nlohmann::json shortTerm = nlohmann::json::array();
        nlohmann::json truePeak = nlohmann::json::array();
        for (const LoudnessPoint& p : v.history) {
            shortTerm.push_back(figure(p.shortTermLufs));
            truePeak.push_back(figure(p.truePeakDbtp));
        }
        return nlohmann::json{{"measured", true},
                              {"momentary", figure(v.momentaryLufs)},
                              {"shortTerm", figure(v.shortTermLufs)},
                              {"integrated", figure(v.integratedLufs)},
                              {"range", figure(v.rangeLu)},
                              {"truePeak", figure(v.truePeakDbtp)},
                              {"seconds", std::floor(v.seconds * 10.0) / 10.0},
                              {"target", nullptr},  // serve normalises to no target
                              {"droppedFrames", ring_.DroppedFrames()},
                              {"historyShortTerm", std::move(shortTerm)},
                              {"historyTruePeak", std::move(truePeak)}}
            .dump();
    }
    void Reset() {
        const std::lock_guard<std::mutex> lock(mutex_);
        loudness_.Reset();
    }

private:
    static constexpr int kMeasurePollMs = 20;
    SampleRing ring_;
    std::vector<int16_t> frames_;  // up to one second taken out at a time
    std::mutex mutex_;
    LiveLoudness loudness_;
    bool measuring_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string WithSeparator(std::string dir) {
    if (!dir.empty() && !platform::IsPathSeparator(dir.back())) dir += platform::kPathSeparator;
    return dir;
}

// Standard input, output and error that are closed are opened on /dev/null, so
// that no socket of the server lands on descriptor 0, 1 or 2 (where audio or
// messages would be written into it). Returns the mask of the descriptors that
// were closed (bit 0 input, bit 1 output, bit 2 error).
int ReopenClosedStandardStreams() {
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed |= 1 << fd;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return closed;
}

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    port = value;
    return true;
}


// The live audio's lines for the page's System Info: written by the main thread,
// copied out by the page's thread.
class AudioInfo {
public:
    void Set(std::vector<std::string> lines) {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_ = std::move(lines);
    }
    std::vector<std::string> Get() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

#ifdef TESSEL_HAVE_JACK
constexpr int kJackRetryTicks = 20;   // 2 s between attempts to reach a server that went away
constexpr int kJackStatusTicks = 100; // at most one status line in 10 s

std::string Milliseconds(int frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", rate > 0 ? 1000.0 * frames / rate : 0.0);
    return text;
}

// "48000 Hz, period 256 frames, latency 1242 frames (25.9 ms)"
std::string JackClock(const JackStatus& s) {
    return std::to_string(s.rate) + " Hz, period " + std::to_string(s.period) +
           " frames, latency " + std::to_string(s.latency) + " frames (" +
           Milliseconds(s.latency, s.rate) + ")";
}

std::string JackCounts(const JackStatus& s) {
    std::string text = std::to_string(s.xruns) + (s.xruns == 1 ? " xrun, " : " xruns, ") +
                       std::to_string(s.lateBlocks) +
                       (s.lateBlocks == 1 ? " late block" : " late blocks");
    if (s.skippedBlocks != 0) text += ", " + std::to_string(s.skippedBlocks) + " skipped";
    return text + " since start";
}

void Say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void SayWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) Say("warning: " + w);
}

// The JACK client's life beside the servers: status lines, latency updates, the
// server going away and coming back. Main thread, once per tick.
class JackKeeper {
public:
    JackKeeper(JackAudio& jack, AudioInfo& info, bool trace)
        : jack_(jack), info_(info), trace_(trace) {}

    void Started() {
        const JackStatus s = jack_.Status();
        Say("jack: client " + s.clientName + " on server " + s.server + ", " + JackClock(s));
        shown_ = s;
        Publish(s);
    }

    void Tick() {
        if (jack_.open()) {
            if (jack_.Poll()) {
                jack_.Close();
                Say("jack: the JACK server went away: the page and the peers stay up; "
                    "waiting for the server to come back");
                retry_ = 0;
            } else if (jack_.TakeRateChanges() != 0) {
                Say("jack: the sample rate is now " + std::to_string(jack_.Status().rate) +
                    " Hz: the engine restarted from silence");
            }
            if (const int frames = jack_.TakeHandoverChange(); frames != 0) {
                Say("jack: the period is now " + std::to_string(jack_.Status().period) +
                    " frames: blocks go to the engine " + std::to_string(frames) +
                    " frames at a time, and it restarted from silence");
            }
        } else if (++retry_ >= kJackRetryTicks) {
            retry_ = 0;
            std::string error;
            std::vector<std::string> warnings;
            if (jack_.Open(error, warnings)) {
                const JackStatus s = jack_.Status();
                Say("jack: the server is back: client " + s.clientName + ", " + JackClock(s));
                SayWarnings(warnings);
            }
        }
        const JackStatus s = jack_.Status();
        if (trace_ && s.started && !firstShown_) {
            // Where the engine's input begins in JACK's frame count (for tests that
            // line a recording up with the file it played).
            Say("jack: first cycle at frame time " + std::to_string(s.firstFrameTime));
            firstShown_ = true;
        }
        if (!s.started) firstShown_ = false;
        ++sinceLine_;
        const bool counts = s.xruns != shown_.xruns || s.lateBlocks != shown_.lateBlocks ||
                            s.skippedBlocks != shown_.skippedBlocks;
        const bool clock = s.rate != shown_.rate || s.period != shown_.period ||
                           s.latency != shown_.latency;
        if ((counts && sinceLine_ >= kJackStatusTicks) || (clock && s.connected)) {
            Say("jack: " + JackClock(s) + "; " + JackCounts(s));
            shown_ = s;
            sinceLine_ = 0;
        }
        Publish(s);
    }

    void Stopped() {
        const JackStatus s = jack_.Status();
        char worst[96];
        std::snprintf(worst, sizeof worst, "; worst block %.2f ms of %s", s.worstBlockNs / 1e6,
                      Milliseconds(kJackBlockFrames, s.rate).c_str());
        Say("jack: stopped; " + JackCounts(s) + worst);
    }

private:
    void Publish(const JackStatus& s) {
        std::vector<std::string> lines;
        lines.push_back(" Audio: JACK, client " + s.clientName + " on server " + s.server +
                        (s.connected ? "" : " (server gone: waiting for it)"));
        lines.push_back(" Rate: " + std::to_string(s.rate) + " Hz, period " +
                        std::to_string(s.period) + " frames");
        lines.push_back(" Latency: " + std::to_string(s.latency) + " frames (" +
                        Milliseconds(s.latency, s.rate) + ")");
        lines.push_back(" Xruns: " + std::to_string(s.xruns) + ", late blocks: " +
                        std::to_string(s.lateBlocks) + " (since start)");
        info_.Set(std::move(lines));
    }

    JackAudio& jack_;
    AudioInfo& info_;
    const bool trace_;
    bool firstShown_ = false;
    JackStatus shown_;
    int retry_ = 0;
    int sinceLine_ = 0;
};
#endif

}  // namespace

bool ServeHasJack() {
#ifdef TESSEL_HAVE_JACK
    return true;
#else
    return false;
#endif
}

bool SplitListenOption(const std::string& text, std::string& host, int& port, std::string& error) {
    host = text;
    port = 0;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            error = "--listen " + text + ": missing ]";
            return false;
        }
        host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                error = "--listen " + text + ": expected :PORT after ]";
                return false;
            }
            portText = text.substr(close + 2);
            if (!ParsePort(portText, port)) port = -1;
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        // HOST:PORT (a bare IPv6 address has two colons or more).
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (!ParsePort(portText, port)) port = -1;
    }
    if (port < 0 || (!portText.empty() && (port < 1 || port > 65535))) {
        error = "--listen " + text + ": the port must be 1 to 65535";
        return false;
    }
    if (host.empty()) {
        error = "--listen needs an address";
        return false;
    }
    return true;
}

bool ValidateServeOptions(const ServeOptions& options, std::string& error) {
    if (options.listenAddress.empty()) {
        error = "--listen needs an address";
        return false;
    }
    std::string host;
    int listenPort = 0;
    if (!SplitListenOption(options.listenAddress, host, listenPort, error)) return false;
    if (listenPort != 0 && options.port != 0 && listenPort != options.port) {
        error = "two ports given: --port " + std::to_string(options.port) + " and --listen " +
                options.listenAddress;
        return false;
    }
    const int port = listenPort != 0 ? listenPort : options.port;
    if (port == 0) {
        error = "--port is required (or a port in --listen, as in 127.0.0.1:5000 or [::1]:5000)";
        return false;
    }
    if (port < 1 || port > 65535) {
        error = "--port must be 1 to 65535";
        return false;
    }
    if (options.pcm && options.jack) {
        error = "--pcm and --jack exclude each other";
        return false;
    }
    if (options.jack && !ServeHasJack()) {
        error = "--jack: this tessel51 was built without JACK (install libjack-jackd2-dev and "
                "build again)";
        return false;
    }
    if (options.pcm && (options.channels < 1 || options.channels > kServeMaxChannels)) {
        error = "--channels must be 1 to 6";
        return false;
    }
    if (options.jack && options.channels != 1 && options.channels != 2 && options.channels != 6) {
        error = "--channels must be 1, 2 or 6 with --jack";
        return false;
    }
    if (options.jack && options.jackClientName.empty()) {
        error = "--jack-name needs a name";
        return false;
    }
    if (options.pcm && (options.rate < 1000 || options.rate > 384000)) {
        error = "--rate must be 1000 to 384000 Hz";
        return false;
    }
    if (!std::isnan(options.truePeakDbtp)) {
        if (!options.pcm && !options.jack) {
            error = "--true-peak needs --pcm or --jack";
            return false;
        }
        if (!(options.truePeakDbtp >= delivery::TruePeakLimiter::kMinCeilingDb &&
              options.truePeakDbtp <= delivery::TruePeakLimiter::kMaxCeilingDb)) {
            error = "--true-peak takes -20 to 0 dBTP";
            return false;
        }
        if (options.pcm && options.rate < 8000) {
            error = "--true-peak takes rates from 8000 Hz";
            return false;
        }
    }
    if (options.httpPort < 0 || options.httpPort > 65535) {
        error = "--http must be 1 to 65535";
        return false;
    }
    return true;
}

int RunServe(const ServeOptions& options, std::string& error) {
    // First of all, before any socket or file is opened.
    const int closedStreams = ReopenClosedStandardStreams();
    if (!ValidateServeOptions(options, error)) return 1;
    if (!PageAddressAllowed(options, error)) return 1;
    if (options.pcm && (closedStreams & 3) != 0) {
        error = std::string("--pcm needs standard input and output, but standard ") +
                ((closedStreams & 1) != 0 ? "input" : "output") + " is closed";
        return 1;
    }
    // Raw PCM from a keyboard, or onto a screen, is never what was meant.
    if (options.pcm && (::isatty(STDIN_FILENO) == 1 || ::isatty(STDOUT_FILENO) == 1)) {
        const bool in = ::isatty(STDIN_FILENO) == 1;
        const std::string format = "-f s16le -ar " + std::to_string(options.rate) + " -ac " +
                                   std::to_string(options.channels);
        error = std::string("--pcm ") + (in ? "reads" : "writes") +
                " raw 16-bit PCM, but standard " + (in ? "input" : "output") +
                " is a terminal: " +
                (in ? "pipe the audio in, for example ffmpeg -loglevel error -re -i FILE.wav " +
                          format + " - | tessel51 serve ... --pcm > /dev/null"
                    : "send it to a player or a file, for example ... --pcm | aplay -t raw "
                      "-f S16_LE -r " + std::to_string(options.rate) + " -c " +
                          std::to_string(options.channels));
        return 1;
    }

    std::string host;
    int listenPort = 0;
    SplitListenOption(options.listenAddress, host, listenPort, error);
    const int basePort = listenPort != 0 ? listenPort : options.port;
    ListenAddress address;
    if (!ResolveListenAddress(host, address, error)) {
        error = "cannot listen on " + host + ": " + error;
        return 1;
    }
    std::string reason;
    if (!CanBindAddress(address, reason)) {
        error = "cannot listen on " + host + " (" + address.numeric + "): " + reason;
        return 1;
    }

    // The page's token, before the stop signals are blocked: reading a file must
    // never keep Ctrl-C from working (and the reads here never wait anyway).
    web::WebOptions webOptions;
    std::string tokenNote;
    AudioInfo audioInfo;
    if (options.jack) webOptions.audioInfo = [&audioInfo] { return audioInfo.Get(); };
    if (options.httpPort != 0) {
        webOptions.port = options.httpPort;
        webOptions.listenAddress = PageAddress(options.httpListenAddress);
        if (!options.httpTokenFile.empty()) {
            if (!web::ReadAccessToken(options.httpTokenFile, webOptions.token, error)) return 1;
        } else {
            // Kept across restarts, so that an open page comes back by itself.
            const std::string kept = web::DefaultTokenFile();
            std::string problem = "neither XDG_STATE_HOME nor HOME is set";
            if (kept.empty() ||
                !web::KeepAccessToken(kept, options.httpNewToken, webOptions.token, problem)) {
                webOptions.token = web::NewAccessToken();
                tokenNote = "the page's token cannot be kept (" + problem +
                            "): a new one is made at every start";
            }
        }
    }

    // The stop signals are taken by this thread alone (sigtimedwait below); every
    // thread started from here on inherits the mask. A reader of our output that
    // goes away shows up as a failed write, not as a signal.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string settings =
        options.settingsPath.empty() ? std::string() : platform::AbsolutePath(options.settingsPath);
    // A settings file that does not exist yet is made at the stop; one that
    // exists must be a regular file the size of a settings file.
    if (!settings.empty()) {
        const std::string problem = IniFileProblem(settings, true);
        if (!problem.empty()) {
            error = "cannot read the settings file " + options.settingsPath + ": " + problem;
            return 1;
        }
    }

    if (options.trace) CreateDebugConsole("tessel51 serve", 0, 0);

    DravenaController controller;
    // The page's window goes in before the controller opens, so that it sees the
    // records the opening delivers; it is the controller's one control window.
    web::WebServer page(controller);
    if (options.httpPort != 0) page.AttachWindow();
    // The output's loudness for the page, measured beside the audio.
    std::unique_ptr<OutputLoudness> loudness;
    if (options.pcm && options.httpPort != 0) {
        loudness = std::make_unique<OutputLoudness>(options.channels, options.rate);
        if (loudness->measuring()) {
            page.SetLoudness([&loudness] { return loudness->Json(); }, [&loudness] { loudness->Reset(); });
        }
    }
    controller.SetListenerFactory(&CreateTcpListener);
    // The numbers, so that the address bound is the one resolved here.
    controller.SetListenAddress(address.numeric.c_str());
    controller.SetSessionTimeout(options.sessionTimeoutMs);
    const std::string presets = options.presetDir.empty()
                                    ? std::string()
                                    : WithSeparator(platform::AbsolutePath(options.presetDir));
    if (controller.Open("Tessel 5.1 serve", settings.c_str(), presets.c_str(), basePort) != 1) {
        error = "out of memory creating the engine";
        return 1;
    }
    if (controller.GetTcpPort() == 0) {
        controller.Close();
        const int tried = CPacketHost::PortsTriedFrom(basePort);
        error = "cannot listen on " + FormatHostPort(address, static_cast<uint16_t>(basePort)) +
                ": ports " + std::to_string(basePort) + " to " +
                std::to_string(basePort + tried - 1) + " are all taken (" + std::to_string(tried) +
                (tried == 1 ? " port" : " ports") + " tried)";
        return 1;
    }
    // The audio first: without a JACK server nothing is announced.
#ifdef TESSEL_HAVE_JACK
    std::unique_ptr<JackAudio> jack;
    std::unique_ptr<JackKeeper> keeper;
    if (options.jack) {
        JackOptions jackOptions;
        jackOptions.clientName = options.jackClientName;
        jackOptions.channels = options.channels;
        jackOptions.connectIn = options.connectIn;
        jackOptions.connectOut = options.connectOut;
        jackOptions.limitTruePeak = !std::isnan(options.truePeakDbtp);
        jackOptions.truePeakDbtp = jackOptions.limitTruePeak ? options.truePeakDbtp : 0.0;
        jackOptions.trace = options.trace;
        jack = std::make_unique<JackAudio>(controller, jackOptions);
        std::vector<std::string> warnings;
        if (!jack->Open(error, warnings)) {
            jack.reset();
            controller.StopTransport();
            controller.Close();
            return 1;
        }
        keeper = std::make_unique<JackKeeper>(*jack, audioInfo, options.trace);
        keeper->Started();
        if (jackOptions.limitTruePeak) {
            std::fprintf(stderr, "true-peak ceiling %.1f dBTP (in the latency above)\n",
                         options.truePeakDbtp);
        }
        SayWarnings(warnings);
    }
#endif
    ListenAddress bound;
    bound.numeric = controller.GetBoundAddress();
    bound.ipv6 = controller.IsBoundIpv6();
    std::fprintf(stderr, "listening on %s\n",
                 FormatHostPort(bound, controller.GetTcpPort()).c_str());
    std::fflush(stderr);
    if (options.httpPort != 0) {
        if (!page.Start(webOptions, error)) {
#ifdef TESSEL_HAVE_JACK
            if (jack) jack->Close();
#endif
            controller.StopTransport();
            controller.Close();
            return 1;
        }
        const std::string pageHost = webOptions.listenAddress.find(':') != std::string::npos
                                     ? "[" + webOptions.listenAddress + "]"
                                     : webOptions.listenAddress;
        if (options.httpTokenFile.empty()) {
            std::fprintf(stderr, "page on http://%s:%d/#token=%s\n", pageHost.c_str(), page.port(),
                         webOptions.token.c_str());
        } else {
            std::fprintf(stderr, "page on http://%s:%d/ (open it with #token= and the token in %s)\n",
                         pageHost.c_str(), page.port(), options.httpTokenFile.c_str());
        }
        if (!tokenNote.empty()) std::fprintf(stderr, "%s\n", tokenNote.c_str());
        std::fflush(stderr);
    }


    std::atomic<bool> stop{false};
    std::atomic<bool> audioEnded{false};
    std::thread audio;
    if (loudness) loudness->Start();
    if (options.pcm) {
        audio = std::thread([&] {
            PcmPump pump(controller, options.channels, options.rate);
            if (loudness && loudness->measuring()) pump.TapOutput(&loudness->ring());
            if (!std::isnan(options.truePeakDbtp) && pump.LimitTruePeak(options.truePeakDbtp)) {
                std::fprintf(stderr, "true-peak ceiling %.1f dBTP: output %d frames later\n",
                             options.truePeakDbtp, pump.LimiterLatency());
                std::fflush(stderr);
            }
            pump.Run(stop);
            audioEnded.store(true);
        });
    }

    const timespec tick{0, kPollMs * 1000000L};
    while (!audioEnded.load()) {
        const int received = ::sigtimedwait(&stopSignals, nullptr, &tick);
        if (received == SIGINT || received == SIGTERM) break;
#ifdef TESSEL_HAVE_JACK
        if (keeper) keeper->Tick();
#endif
    }

    // Audio first, then the remote side; the state is saved with nothing running.
    stop.store(true);
    if (audio.joinable()) audio.join();
#ifdef TESSEL_HAVE_JACK
    if (jack) {
        jack->Close();  // the ports are disconnected
        keeper->Stopped();
    }
#endif
    controller.StopTransport();
    page.Stop();
    if (loudness) loudness->Stop();
    int rc = 0;
    if (!settings.empty() && controller.SaveState() != 0) {
        error = "cannot write the settings file " + settings;
        rc = 1;
    }
    controller.Close();
    return rc;
}

}  // namespace tessel
