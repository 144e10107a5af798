// tessel51 serve: the processing controller as a network-reachable core.
//
// Remote control clients connect over TCP and speak the packet protocol; with pcm
// the core also processes live audio, interleaved signed 16-bit little-endian PCM
// from standard input to standard output, in blocks of 576 frames (the last block
// of the stream may be shorter). The protocol has no login: the listener binds the
// loopback address unless the operator names another one.
//
// The server runs until SIGINT or SIGTERM (or, with pcm, until the input ends);
// then it joins every thread, saves the state to the settings file (when one is
// named) and returns.
#pragma once

#include <cstdint>
#include <string>

namespace tessel {

inline constexpr int kServeBlockFrames = 576;
inline constexpr int kServeMaxChannels = 6;

struct ServeOptions {
    int port = 0;                             // first port to try, 1..65535
    std::string listenAddress = "127.0.0.1";  // anything else only when asked for
    std::string settingsPath;                 // state and both presets; empty: none
    std::string presetDir;                    // empty: found as the plug-in finds it
    bool pcm = false;
    int channels = 2;
    int rate = 44100;
    uint32_t sessionTimeoutMs = 30000;  // inactivity time-out of a session; 0 = none
    // The browser page (web/): 0 = off, else the first port to try.
    int httpPort = 0;
    std::string httpListenAddress = "127.0.0.1";
    std::string httpTokenFile;  // empty: a random token, printed once in the access link
};

// Checks the options; false with a message when they cannot be served.
bool ValidateServeOptions(const ServeOptions& options, std::string& error);

// Serves until stopped. Prints "listening on ADDRESS:PORT" to standard error once
// the listener is bound, and with httpPort "page on http://ADDRESS:PORT/?token=..."
// (the only place the token is ever written) once the page's server is bound. Returns 0 after a clean stop, 1 with error filled when
// the core could not start or the state could not be saved.
int RunServe(const ServeOptions& options, std::string& error);

}  // namespace tessel
