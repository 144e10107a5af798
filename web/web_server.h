// The browser page's server for tessel51 serve: HTTP and WebSocket through
// Boost.Beast on Boost.Asio, one network thread.
//
// The page's own files (index.html, app.js, style.css: the same for everybody,
// built into the program) are served to anyone; the API and the WebSocket need the
// access token (the "Authorization: Bearer" header or the query parameter "token");
// without it the answer is 401 and nothing else. The access link carries the token
// in its fragment ("/#token=..."), which the browser never sends to any server nor
// puts in a Referer; the page keeps it in its tab's session storage (which, unlike
// a cookie, belongs to this port alone), removes it from the address bar and hands
// it to the API and the WebSocket itself. No cookie is set. Requests must name this
// server as their Host, the WebSocket's Origin must
// be this server's own, bodies, messages and the number of open pages are bounded,
// and a page that stops reading is dropped. The server listens on the loopback
// unless told otherwise; it refuses any other address, because the token must not
// cross a network in clear and this server speaks no TLS (reach it through an SSH
// tunnel instead).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel {
class CoreController;
}

namespace tessel::web {

inline constexpr int kMaxPages = 8;          // open WebSocket pages
inline constexpr int kMaxHttpConnections = 32;
inline constexpr int kMeterPeriodMs = 30;    // meters to every page, about 33 per second
inline constexpr size_t kMaxRequestBytes = 8192;

struct WebOptions {
    int port = 0;                            // first port to try (then upward, 1000 in all)
    std::string listenAddress = "127.0.0.1";
    std::string token;                       // at least 16 characters
    // Lines added to the page's System Info (the live audio's state), asked for
    // on the network thread at each page's start and once a second after; any
    // thread may change what they return. None: nothing added.
    std::function<std::vector<std::string>()> audioInfo;
};

// A new random access token: 64 hexadecimal digits (256 bits) from the system's random source.
std::string NewAccessToken();
// The token in a file (its first line, blanks trimmed); false with error if it
// cannot be read or is shorter than 16 characters. The file must be a regular file
// of at most kMaxTokenFileBytes: a device, a pipe or a folder is refused before a
// byte is read, so reading never waits.
inline constexpr size_t kMaxTokenFileBytes = 4096;
bool ReadAccessToken(const std::string& path, std::string& token, std::string& error);

// Where the token is kept across restarts: $XDG_STATE_HOME/tessel51/http-token, or
// ~/.local/state/tessel51/http-token; empty when neither variable is set.
std::string DefaultTokenFile();
// The token kept in path: read when the file exists (and renew is false), else a
// new one written there first (mode 0600, its folder made 0700 if missing, the
// file replaced in one step). False with error when it cannot be read or written.
bool KeepAccessToken(const std::string& path, bool renew, std::string& token, std::string& error);

class WebServer {
public:
    explicit WebServer(CoreController& controller);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Installs the page's window in the controller; call before the controller opens
    // so that no delivery is missed.
    void AttachWindow();
    // The loudness of the output, where one is measured: its figures as JSON (GET
    // /api/loudness) and a fresh start (the page's "loudnessReset"), both called
    // on the network thread. Set before Start.
    void SetLoudness(std::function<std::string()> view, std::function<void()> reset);
    // Binds (first free port from options.port upward) and starts the network
    // thread. False with error when it cannot.
    bool Start(const WebOptions& options, std::string& error);
    // Closes every page and joins the thread. The controller's window stays
    // installed; remove it (or close the controller) after this.
    void Stop();
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessel::web
