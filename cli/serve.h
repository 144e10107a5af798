// tessel51 serve: the processing controller as a network-reachable core.
//
// Remote control clients connect over TCP and speak the packet protocol; with pcm
// the core also processes live audio, interleaved signed 16-bit little-endian PCM
// from standard input to standard output, in blocks of 576 frames (the last block
// of the stream may be shorter); with jack it is a JACK client (cli/jack_audio.h). The protocol has no login: the listener binds the
// loopback address unless the operator names another one.
//
// The server runs until SIGINT or SIGTERM (or, with pcm, until the input ends);
// then it joins every thread, saves the state to the settings file (when one is
// named) and returns.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessel {

inline constexpr int kServeBlockFrames = 576;
inline constexpr int kServeMaxChannels = 6;

struct ServeOptions {
    int port = 0;  // first port to try, 1..65535 (0: from listen)
    // IPv4 or IPv6 address ("::1" or "[::1]") or host name, optionally with the
    // port ("127.0.0.1:5000", "[::1]:5000"); anything but the loopback only when
    // asked for.
    std::string listenAddress = "127.0.0.1";
    std::string settingsPath;  // state and both presets; empty: none
    std::string presetDir;     // empty: found as the plug-in finds it
    bool pcm = false;
    // A JACK client instead (built when libjack was found): its name, and the
    // ports to connect to at start (names or patterns, in channel order).
    bool jack = false;
    std::string jackClientName = "tessel51";
    std::vector<std::string> connectIn;
    std::vector<std::string> connectOut;
    int channels = 2;  // pcm: 1 to 6; jack: 1, 2 or 6
    int rate = 44100;
    uint32_t sessionTimeoutMs = 30000;  // inactivity time-out of a session; 0 = none
    // With pcm or jack: a true-peak ceiling (dBTP) held after the processing; the output
    // then trails by the limiter's latency (printed at start; the end of the
    // input pushes the last frames out). NaN: none.
    double truePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    bool trace = false;                 // the server's trace lines on standard error
    // The browser page (web/): 0 = off, else the first port to try.
    int httpPort = 0;
    std::string httpListenAddress = "127.0.0.1";
    // The page's access token: empty, the token kept in the user's state folder
    // (web::DefaultTokenFile, made on the first start, reused after); else the
    // first line of this file.
    std::string httpTokenFile;
    bool httpNewToken = false;  // a new kept token: links printed before stop working
};

// Checks the options; false with a message when they cannot be served.
bool ValidateServeOptions(const ServeOptions& options, std::string& error);

// Splits --listen into host ("127.0.0.1", "[::1]", "::1", a name) and port (0 when
// none is given). False with a message for a malformed port or brackets.
bool SplitListenOption(const std::string& text, std::string& host, int& port, std::string& error);

// Serves until stopped. Prints "listening on ADDRESS:PORT" ("[ADDRESS]:PORT" for
// IPv6) to standard error once the listener is bound, with the address the socket
// is bound to as numbers. Refuses to start (1, error filled) when the address
// does not resolve or is not one of this machine's, when no port of the range can
// be bound, when the settings file is not a readable regular file of at most
// kIniMaxFileBytes, or with pcm when standard input or output is closed. Returns
// 0 after a clean stop, 1 when the state could not be saved.
// With httpPort it also prints "page on http://ADDRESS:PORT/#token=..." once
// the page's server is bound (the token is kept in the user's state folder; with
// httpTokenFile the line names that file instead of the token).
// With jack it refuses to start when no JACK server runs (never starting one),
// prints the client's rate, period and latency, and a status line (xruns, late
// blocks) when they change; a server that goes away is waited for, with the
// page and the peers up, and the client comes back when it returns.
int RunServe(const ServeOptions& options, std::string& error);

// Whether this build has the JACK client.
bool ServeHasJack();

}  // namespace tessel
