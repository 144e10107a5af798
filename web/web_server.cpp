/*
 * Serves the browser page over HTTP and WebSocket on one network thread and connects it to
 * WebFront, which turns page messages into controller requests and controller deliveries into page
 * messages. Accept makes an HttpSession for each TCP connection; each request is checked for host,
 * token and origin, then answered from the built-in assets or from WebFront's Get and Post, or
 * upgraded to a PageSession. Impl holds everything the sessions share: the connection count and
 * list, the map of open pages, the allowed hosts and the gzip cache. Start must succeed before
 * Stop does anything, and Stop ends the loop and joins its thread.
 */
#include "web/web_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <zlib.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "platform/files.h"
#include "plugin/controller.h"
#include "transport/debug.h"
#include "web/web_assets.h"
#include "web/web_front.h"

namespace tessel::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// One deadline for reading a request's header and body, set again as each request starts.
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr int kFastTickMs = 63;
constexpr int kSlowTickMs = 250;
// Per-page send queue bounds: a page is dropped at 256 waiting messages or once the waiting bytes
// would pass 512 KiB.
constexpr size_t kMaxQueuedMessages = 256;
constexpr size_t kMaxQueuedBytes = 512 * 1024;
// A page whose oldest message has waited this long is not reading: it is dropped.
constexpr auto kMaxWriteWait = std::chrono::seconds(2);
// Kernel send buffer of a page socket, kept small so that data a page does not read backs up into
// the queue, where the wait and size bounds apply.
constexpr int kPageSendBuffer = 16 * 1024;
// Applies both to tokens read from a file and to the one Start is given.
constexpr size_t kMinTokenLength = 16;

// Answers this short go as they are: the gzip framing would outweigh the saving.
constexpr size_t kMinGzipBytes = 1024;

// text in gzip form (zlib, default level). False if zlib fails.
bool Gzip(std::string_view text, std::string& out) {
    // Zeroed so that zalloc, zfree and opaque are null, which makes zlib use its own allocator.
    z_stream z{};
    // 15 window bits plus 16: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    // deflateBound is the worst-case output size for this input, so one deflate call with Z_FINISH
    // can write the whole stream.
    out.resize(deflateBound(&z, static_cast<uLong>(text.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Trimmed to what was written; on failure the caller must not use out.
    out.resize(z.total_out);
    deflateEnd(&z);
    // Only Z_STREAM_END means the stream, trailer included, is complete.
    return rc == Z_STREAM_END;
}

// Whether the request takes a gzip body: "gzip" among its Accept-Encoding
// codings, not refused with q=0.
bool AcceptsGzip(const http::request<http::string_body>& req) {
    // Each comma-separated item is cut at ';' and trimmed. For example "deflate, gzip;q=0.5"
    // yields "gzip" with "q=0.5", which is accepted.
    const auto field = req[http::field::accept_encoding];
    std::string_view rest(field.data(), field.size());
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const size_t semi = item.find(';');
        std::string_view coding = item.substr(0, semi);
        while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
        // Only the exact coding "gzip" counts, so "x-gzip" or "*" never does.
        if (coding != "gzip") continue;
        if (semi == std::string_view::npos) return true;
        std::string_view q = item.substr(semi + 1);
        while (!q.empty() && q.front() == ' ') q.remove_prefix(1);
        // Refused when q= is followed only by zeros, dots or spaces: "q=0", "q=0.000" and an empty
        // "q=" all refuse, while "q=0.5" accepts because '5' is found.
        return !(q.substr(0, 2) == "q=" && q.find_first_not_of("0. ", 2) == std::string_view::npos);
    }
    return false;
}

// A large body compressed in place, when that makes it smaller.
void GzipBody(http::response<http::string_body>& res) {
    // Below kMinGzipBytes the body is left unchanged.
    if (res.body().size() < kMinGzipBytes) return;
    std::string packed;
    // A packed form that is no smaller is discarded, and the body goes out unencoded.
    if (!Gzip(res.body(), packed) || packed.size() >= res.body().size()) return;
    res.body() = std::move(packed);
    res.set(http::field::content_encoding, "gzip");
    // Tells caches that the encoding depends on the request's Accept-Encoding.
    res.set(http::field::vary, "Accept-Encoding");
}

// A file name for Content-Disposition's filename*: everything but letters,
// digits and - . _ ~ as %XX of its UTF-8 bytes.
std::string PercentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Equal texts, compared in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
    // A length mismatch returns at once. Only texts of equal length are compared in full.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Every byte pair is XORed into diff with no early exit, so diff stays zero only when all
    // bytes match.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of name in an "a=1&b=2" query or a "a=1; b=2" cookie list.
std::string_view ParamValue(std::string_view list, std::string_view name, char separator) {
    // The bound is at <= size so that an empty list still runs one empty pair. For example, with
    // "a=1&token=abc", the name "token" and '&', the second pair gives "abc".
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(separator, at);
        if (end == std::string_view::npos) end = list.size();
        std::string_view pair = list.substr(at, end - at);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        // The name must be followed directly by '=', so "tokenx=1" does not match "token".
        // "token=" returns an empty view, the same as a missing name.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return {};
}

// Runs work; an exception it throws (a text JSON cannot take, memory) is traced
// and reported as false, so that serving one page can never end the process.
template <typename Work>
bool Guarded(const char* what, Work&& work) {
    // Lets ticks, handlers and the run loop continue after one task fails.
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        DebugPrint("[WebServer::%s] failed: %s\n", what, e.what());
    } catch (...) {
        DebugPrint("[WebServer::%s] failed\n", what);
    }
    return false;
}

}  // namespace

std::string NewAccessToken() {
    // Each call yields 32 random bits. Eight words of eight hex digits give a 64-character token,
    // well over kMinTokenLength.
    std::random_device source;  // the kernel's random source on Linux
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; ++i) {
        const uint32_t word = source();
        // Nibbles are taken from the low end, so the word 0x000000AB begins "ba000000".
        for (int nibble = 0; nibble < 8; ++nibble) token += kHex[(word >> (4 * nibble)) & 0xF];
    }
    return token;
}

bool ReadAccessToken(const std::string& path, std::string& token, std::string& error) {
    std::string text;
    // The read is capped at kMaxTokenFileBytes. kTooLarge adds the cap to the message.
    const platform::ReadStatus status = platform::ReadSmallFile(path, kMaxTokenFileBytes, text);
    if (status != platform::ReadStatus::kOk) {
        error = "cannot read the token file " + path + ": " + platform::ReadStatusText(status);
        if (status == platform::ReadStatus::kTooLarge) {
            error += " (more than " + std::to_string(kMaxTokenFileBytes) + " bytes)";
        }
        return false;
    }
    // Only the first line counts. Spaces, tabs and CR are trimmed from both ends, so "  abc…\r\n"
    // gives "abc…".
    std::string line = text.substr(0, text.find('\n'));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && blank(line.back())) line.pop_back();
    size_t first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    line.erase(0, first);
    // Only printable ASCII from 0x21 to 0x7E is allowed, and ';' and '&' are excluded because
    // ParamValue splits query and cookie lists on them.
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F &&
               c != ';' && c != '&';
    });
    if (line.size() < kMinTokenLength || !printable) {
        error = "the token in " + path + " must be at least 16 printable characters without ';' or '&'";
        return false;
    }
    token = line;
    return true;
}

std::string DefaultTokenFile() {
    // Only absolute values are used. A relative XDG_STATE_HOME falls through to HOME, and an empty
    // result means neither is usable.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/tessel51/http-token";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/tessel51/http-token";
    return {};
}

bool KeepAccessToken(const std::string& path, bool renew, std::string& token, std::string& error) {
    // Without renew, an existing entry at path is read as it is. Only ENOENT goes on to write a
    // new token. Because lstat is used, a symbolic link at path counts as existing.
    if (!renew) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return ReadAccessToken(path, token, error);
        if (errno != ENOENT) {
            error = "cannot read the token file " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    // Every missing folder on the way is made private to this user.
    const size_t slash = path.rfind('/');
    // A path with no folder part, or one directly under the root, uses "/" as its folder.
    const std::string dir = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    // Each prefix that ends at a '/', and then the whole folder, is made in turn. For
    // "/home/u/.st/t" this tries "/home", "/home/u" and "/home/u/.st". Existing folders (EEXIST)
    // are left with their own modes.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + part + " for the token: " + std::strerror(errno);
            return false;
        }
    }
    // mkstemp makes the new file 0600 with O_EXCL; it takes the name in one step.
    const std::string fresh = NewAccessToken();
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in temp in place, so temp now holds the real name that is
    // removed on failure.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = fresh + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    // close runs even when the write or fsync failed, so the descriptor is always released.
    ok = ::close(fd) == 0 && ok;
    // The temporary file is in the same folder as path, so rename replaces any old token file in
    // one step. Readers see the old token or the new one, never a partial file.
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = "cannot write the token file " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    token = fresh;
    return true;
}

struct WebServer::Impl {
    class PageSession;
    class HttpSession;

    // front is built from the same controller and lives as long as the server.
    explicit Impl(CoreController& c) : controller(c), front(c) {}

    CoreController& controller;
    WebFront front;
    // The concurrency hint of 1 matches the single thread that runs the loop.
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer meterTimer{ioc};
    net::steady_timer fastTimer{ioc};
    net::steady_timer slowTimer{ioc};
    std::thread thread;
    WebOptions options;
    // Zero until Start finds a port to listen on.
    int port = 0;
    // Counts live connections that are not evicted. An upgraded connection still counts until its
    // HttpSession is destroyed.
    int httpConnections = 0;
    // Open HTTP connections in the order they came (each one in the list from its
    // start to its end, all on the network thread), so that a full server can end
    // the oldest one that has not shown the token.
    std::list<HttpSession*> httpSessions;
    uint64_t nextPage = 1;
    // Holds weak pointers, so the map never keeps a page alive. The PageSession's pending handlers
    // own it.
    std::map<uint64_t, std::weak_ptr<PageSession>> pages;
    std::vector<std::string> allowedHosts;

    bool HostAllowed(std::string_view host) const {
        // An exact match against the Host header, port included, for example "localhost:8080".
        return std::find(allowedHosts.begin(), allowedHosts.end(), host) != allowedHosts.end();
    }
    bool OriginAllowed(std::string_view origin) const {
        if (origin.substr(0, 7) != "http://") return false;
        return HostAllowed(origin.substr(7));
    }
    bool Authorised(const http::request<http::string_body>& req) const {
        const std::string_view target(req.target().data(), req.target().size());
        const size_t q = target.find('?');
        if (q != std::string_view::npos) {
            // An empty token= value is skipped rather than compared.
            const std::string_view value = ParamValue(target.substr(q + 1), "token", '&');
            if (!value.empty() && SameSecret(value, options.token)) return true;
        }
        if (auto it = req.find(http::field::authorization); it != req.end()) {
            const std::string_view value(it->value().data(), it->value().size());
            // The scheme must be spelled exactly "Bearer " with one space.
            if (value.substr(0, 7) == "Bearer " && SameSecret(value.substr(7), options.token)) {
                return true;
            }
        }
        return false;
    }

    // The page's files compressed once, on first asking (network thread only).
    std::map<const Asset*, std::string> gzippedAssets;
    bool GzippedAsset(const Asset* asset, std::string& out) {
        auto it = gzippedAssets.find(asset);
        if (it == gzippedAssets.end()) {
            std::string packed;
            if (asset->size < kMinGzipBytes ||
                !Gzip(std::string_view(reinterpret_cast<const char*>(asset->data), asset->size), packed) ||
                packed.size() >= asset->size) {
                packed.clear();  // sent as it is
            }
            it = gzippedAssets.emplace(asset, std::move(packed)).first;
        }
        // An empty cache entry means the asset is sent uncompressed.
        if (it->second.empty()) return false;
        out = it->second;
        return true;
    }

    void Accept();
    bool EvictOldestUnauthorised();
    void StartTimers();
    void Broadcast(const std::string& message, bool binary);
    void SendTo(uint64_t page, const std::string& message);
};

// One open page: the WebSocket, its bounded send queue and its reader.
class WebServer::Impl::PageSession : public std::enable_shared_from_this<PageSession> {
public:
    PageSession(Impl& server, uint64_t id, beast::tcp_stream&& stream)
        : server_(server), id_(id), ws_(std::move(stream)) {}

    void Start(http::request<http::string_body> req) {
        // The WebSocket's own timeouts replace the HTTP deadline the stream carried over.
        beast::get_lowest_layer(ws_).expires_never();
        // The suggested server settings close a page that stops answering pings.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A larger message fails the read, which ends in Drop.
        ws_.read_message_max(kMaxMessageBytes);
        beast::error_code ec;
        // Failure to set the buffer size is ignored, and the system default stays.
        beast::get_lowest_layer(ws_).socket().set_option(
            net::socket_base::send_buffer_size(kPageSendBuffer), ec);
        // The shared pointer in each handler keeps the session alive until its last pending
        // operation has completed.
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code e) {
            if (e) return self->Drop();
            self->accepted_ = true;
            std::string hello;
            // The hello message is queued before the first read, so it is the page's first
            // message.
            if (!Guarded("Hello", [&] { hello = self->server_.front.Hello(); })) return self->Drop();
            self->Queue(hello, false);
            self->Read();
        });
    }

    // Broadcast and SendTo use Queue, and each call adds at most one message.
    void Queue(const std::string& message, bool binary) {
        // Nothing is written before the handshake is done; what a page misses
        // until then, the first message (the records as they are then) makes up.
        if (closed_ || !accepted_) return;
        const auto now = std::chrono::steady_clock::now();
        // The wait of the oldest waiting message is checked on each new message, so a page that
        // stops reading is dropped on the next broadcast after two seconds.
        if (!queue_.empty() && now - queue_.front().queued > kMaxWriteWait) return Drop();
        if (queue_.size() >= kMaxQueuedMessages || queuedBytes_ + message.size() > kMaxQueuedBytes) {
            return Drop();
        }
        queue_.push_back({message, binary, now});
        queuedBytes_ += message.size();
        // Write starts only when the queue was empty. Otherwise the write handler moves on to the
        // next message itself.
        if (queue_.size() == 1) Write();
    }

    void Drop() {
        // The closed_ flag makes later calls do nothing, so any path may call Drop.
        if (closed_) return;
        closed_ = true;
        // Removing the page from the map ends broadcasts to it. The object lives on until its
        // handlers have run.
        server_.pages.erase(id_);
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    struct Message {
        std::string data;
        bool binary;
        std::chrono::steady_clock::time_point queued;
    };

    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code e, size_t) {
            if (e) return self->Drop();
            // A binary frame is discarded and answered with an error, and the connection stays
            // open.
            if (!self->ws_.got_text()) {
                self->buffer_.consume(self->buffer_.size());
                self->Queue(R"({"t":"error","error":"text messages only"})", false);
            } else {
                // The text is copied and the buffer emptied before OnMessage runs, so the next
                // read starts clean.
                const std::string text = beast::buffers_to_string(self->buffer_.data());
                self->buffer_.consume(self->buffer_.size());
                if (!Guarded("OnMessage", [&] { self->server_.front.OnMessage(self->id_, text); })) {
                    return self->Drop();
                }
            }
            // OnMessage may have dropped this page through a full queue, and then no read follows.
            if (!self->closed_) self->Read();
        });
    }

    void Write() {
        // Sets the frame type for this write only. Each queued message keeps its own type.
        ws_.binary(queue_.front().binary);
        // The buffer points at the front element, which stays in place while it is written.
        // std::deque keeps references to existing elements across push_back.
        ws_.async_write(net::buffer(queue_.front().data),
                        [self = shared_from_this()](beast::error_code e, size_t) {
                            if (e || self->closed_) return self->Drop();
                            // The message is counted out and removed only after its write has
                            // completed.
                            self->queuedBytes_ -= self->queue_.front().data.size();
                            self->queue_.pop_front();
                            if (!self->queue_.empty()) self->Write();
                        });
    }

    Impl& server_;
    uint64_t id_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<Message> queue_;
    size_t queuedBytes_ = 0;
    bool accepted_ = false;
    bool closed_ = false;
};

// One HTTP connection: requests read with bounded headers and body, answered
// in turn; a WebSocket upgrade hands the connection to a PageSession.
class WebServer::Impl::HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // Each connection is counted and placed at the end of httpSessions, so the list stays in order
    // of arrival.
    HttpSession(Impl& server, tcp::socket&& socket) : server_(server), stream_(std::move(socket)) {
        ++server_.httpConnections;
        entry_ = server_.httpSessions.insert(server_.httpSessions.end(), this);
    }
    ~HttpSession() {
        // An evicted session was already counted out in Evict, so the count never drops twice.
        if (!evicted_) --server_.httpConnections;
        server_.httpSessions.erase(entry_);
    }

    // Whether this connection may make room for a new one: it is not ended yet
    // and none of its requests carried the token.
    bool Evictable() const { return !authorised_ && !evicted_; }
    // Ends the connection (a full server making room for a new one); it no
    // longer counts from here on.
    void Evict() {
        // Closing the socket makes the pending read fail, and the handler releases the session
        // without starting another operation.
        evicted_ = true;
        --server_.httpConnections;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    void Read() {
        // A fresh parser for each request, since a Beast parser handles only one message.
        parser_.emplace();
        // kMaxRequestBytes bounds the header of every request.
        parser_->header_limit(kMaxRequestBytes);
        // The parser compares a declared length with this limit as the header ends,
        // so it starts at the largest body and is lowered below once the request
        // is known.
        parser_->body_limit(kMaxPresetUploadBodyBytes);
        // One deadline covers both the header read and the body read that follows it.
        stream_.expires_after(kHttpTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code e, size_t) {
                                    if (e) return self->ReadFailed(e);
                                    // A preset file may be as large as any preset file, but
                                    // only from a page that holds the token; every other body
                                    // is refused beyond the usual limit before it is read.
                                    const auto& req = self->parser_->get();
                                    const std::string_view target(req.target().data(), req.target().size());
                                    // Only an authorised POST to /api/preset-file keeps the large
                                    // upload limit. Every other request is cut to
                                    // kMaxRequestBytes.
                                    if (req.method() != http::verb::post ||
                                        target.substr(0, target.find('?')) != kPresetFilePath ||
                                        !self->server_.Authorised(req)) {
                                        const auto declared = self->parser_->content_length();
                                        // A declared Content-Length over the limit fails at once
                                        // with 413 before any body is read. A chunked body is
                                        // checked by the lowered limit while it is read.
                                        if (declared && *declared > kMaxRequestBytes) {
                                            return self->ReadFailed(http::error::body_limit);
                                        }
                                        self->parser_->body_limit(kMaxRequestBytes);
                                    }
                                    self->ReadBody();
                                });
    }

private:
    using Response = http::response<http::string_body>;
    static constexpr std::string_view kPresetFilePath = "/api/preset-file";

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code e, size_t) {
                             if (e) return self->ReadFailed(e);
                             // The request is released out of the parser, and Read makes a new
                             // parser for the next one.
                             self->Handle(self->parser_->release());
                         });
    }

    void ReadFailed(beast::error_code e) {
        // Size errors get a 413 and a close. Any other error just ends the connection.
        if (e == http::error::body_limit || e == http::error::header_limit ||
            e == http::error::buffer_overflow) {
            // HTTP/1.1 is used because the request's version may never have been parsed.
            return Send(Plain(http::status::payload_too_large, "request too large\n", 11), true);
        }
        Close();
    }

    Response Plain(http::status status, std::string body, unsigned version) {
        Response res{status, version};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::move(body);
        return res;
    }

    void Handle(http::request<http::string_body> req) {
        const unsigned version = req.version();
        const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
        // The Host header is checked before anything else, token included.
        if (!server_.HostAllowed(host)) {
            return Send(Plain(http::status::bad_request, "unknown host\n", version), true);
        }
        const std::string_view target(req.target().data(), req.target().size());
        const size_t q = target.find('?');
        const std::string_view path = target.substr(0, q);
        const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
        // The page's own files hold nothing secret (they are the same in every copy
        // of the program); the token they need arrives in the link's fragment.
        const Asset* asset = req.method() == http::verb::get && !websocket::is_upgrade(req)
                                 ? FindAsset(path == "/" ? "/index.html" : path)
                                 : nullptr;
        // One request with the token marks the connection, and from then on it is never evicted.
        if (server_.Authorised(req)) {
            authorised_ = true;
        } else if (asset == nullptr) {
            return Send(Plain(http::status::unauthorized, "401 Unauthorized\n", version), true);
        }

        if (websocket::is_upgrade(req)) {
            const auto origin = req[http::field::origin];
            if (path != "/ws" || !server_.OriginAllowed(std::string_view(origin.data(), origin.size()))) {
                return Send(Plain(http::status::forbidden, "origin refused\n", version), true);
            }
            // A full server still completes the handshake, in RefusePage, so the page can read the
            // reason.
            if (static_cast<int>(server_.pages.size()) >= kMaxPages) {
                // A browser's WebSocket shows a page no HTTP status: the refusal is a
                // close frame with the reason, which the page can show.
                return RefusePage(std::move(req));
            }
            const uint64_t id = server_.nextPage++;
            // The stream moves to the page. This HttpSession then starts no further operation and
            // is released, which ends its count.
            auto page = std::make_shared<PageSession>(server_, id, std::move(stream_));
            server_.pages[id] = page;
            page->Start(std::move(req));
            return;
        }
        Response res{http::status::ok, version};
        if (req.method() == http::verb::post && path == kPresetFilePath) {
            // A change, as from the WebSocket: a browser names the page that sent it.
            const auto origin = req[http::field::origin];
            // A request without an Origin header, such as one from a command-line client, is let
            // through. An Origin that is present must match exactly.
            if (!origin.empty() &&
                !server_.OriginAllowed(std::string_view(origin.data(), origin.size()))) {
                return Send(Plain(http::status::forbidden, "origin refused\n", version), true);
            }
            Reply reply;
            if (!Guarded("Post", [&] { reply = server_.front.Post(path, req.body()); })) {
                return Send(Plain(http::status::internal_server_error, "cannot answer\n", version),
                            true);
            }
            // The reply's status and type are passed on as WebFront chose them. This answer is
            // never gzipped.
            res.result(static_cast<unsigned>(reply.status));
            res.set(http::field::content_type, reply.contentType);
            res.body() = std::move(reply.body);
            return Send(std::move(res), !req.keep_alive());
        }
        // Besides the preset-file POST, only GET is served, and anything else is answered and
        // closed.
        if (req.method() != http::verb::get) {
            return Send(Plain(http::status::method_not_allowed, "GET only\n", version), true);
        }
        // With the token this is answered with 204 and an empty body.
        if (path == "/api/ping") {
            // A page asks whether its token still holds (the answer to one without it is 401).
            res.result(http::status::no_content);
        } else if (path.substr(0, 5) == "/api/") {
            Reply reply;
            if (!Guarded("Get", [&] { reply = server_.front.Get(path, query); })) {
                return Send(Plain(http::status::internal_server_error, "cannot answer\n", version),
                            true);
            }
            res.result(static_cast<unsigned>(reply.status));
            res.set(http::field::content_type, reply.contentType);
            if (!reply.fileName.empty()) {
                // filename="preset.brn" is a plain ASCII name. filename* carries the real UTF-8
                // name, percent-encoded.
                res.set(http::field::content_disposition,
                        "attachment; filename=\"preset.brn\"; filename*=UTF-8''" +
                            PercentEncoded(reply.fileName));
            }
            res.body() = std::move(reply.body);
            // API answers are compressed per request, unlike assets, whose compressed form is
            // cached.
            if (AcceptsGzip(req)) GzipBody(res);
        } else if (asset != nullptr) {
            res.set(http::field::content_type, asset->contentType);
            // GzippedAsset writes the cached gzip form straight into the body when it exists.
            if (AcceptsGzip(req) && server_.GzippedAsset(asset, res.body())) {
                res.set(http::field::content_encoding, "gzip");
                res.set(http::field::vary, "Accept-Encoding");
            } else {
                res.body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
            }
        } else {
            // A missing file keeps the connection open if the client asked for that.
            return Send(Plain(http::status::not_found, "not found\n", version), !req.keep_alive());
        }
        Send(std::move(res), !req.keep_alive());
    }

    void RefusePage(http::request<http::string_body> req) {
        // The socket moves into a WebSocket stream that is never added to pages. The handlers'
        // captured pointer keeps it alive until the close completes.
        auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(stream_));
        beast::get_lowest_layer(*ws).expires_never();
        ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws->async_accept(req, [ws](beast::error_code e) {
            if (e) return;
            const websocket::close_reason reason(
                websocket::close_code::try_again_later,
                "too many open pages: at most " + std::to_string(kMaxPages));
            ws->async_close(reason, [ws](beast::error_code) {});
        });
    }

    void Send(Response res, bool close) {
        // Every answer, errors included, carries these headers.
        res.set(http::field::server, "tessel51");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.set("X-Frame-Options", "DENY");
        res.set("Content-Security-Policy",
                "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
        res.keep_alive(!close);
        // Sets Content-Length from the body.
        res.prepare_payload();
        // The response is kept in a shared pointer captured by the handler, so it outlives the
        // asynchronous write.
        auto shared = std::make_shared<Response>(std::move(res));
        http::async_write(stream_, *shared,
                          [self = shared_from_this(), shared, close](beast::error_code e, size_t) {
                              // After a closing answer or a failed write, no further read is
                              // started.
                              if (e || close) return self->Close();
                              self->Read();
                          });
    }

    void Close() {
        beast::error_code ec;
        // Only the sending side is shut. The socket itself closes when the session, and with it
        // stream_, is destroyed.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool authorised_ = false;
    bool evicted_ = false;
    std::list<HttpSession*>::iterator entry_;
};

void WebServer::Impl::Accept() {
    acceptor.async_accept([this](beast::error_code e, tcp::socket socket) {
        // operation_aborted comes from the acceptor closed by Stop, and it ends the accept chain.
        // Any other error just accepts again.
        if (e == net::error::operation_aborted) return;
        if (!e) {
            // Full: the oldest connection without the token makes room, so that
            // idle or slow connections cannot keep a real page out.
            if (httpConnections >= kMaxHttpConnections && !EvictOldestUnauthorised()) {
                beast::error_code ec;
                socket.close(ec);
            } else {
                std::make_shared<HttpSession>(*this, std::move(socket))->Read();
            }
        }
        Accept();
    });
}

bool WebServer::Impl::EvictOldestUnauthorised() {
    // The list is in order of arrival, so the first evictable entry is the oldest.
    for (HttpSession* session : httpSessions) {
        if (session->Evictable()) {
            DebugPrint("[WebServer::Accept] full: the oldest connection without the token ended\n");
            session->Evict();
            return true;
        }
    }
    return false;
}

void WebServer::Impl::StartTimers() {
    // Fixed-rate ticks: each is due one period after the last one was due, not
    // after its work ended, so the rate holds under load (a tick that is late by a
    // whole period or more is not made up).
    struct Ticker {
        // The first tick is due one period after start.
        static void Run(net::steady_timer& timer, int ms, std::function<void()> work) {
            timer.expires_after(std::chrono::milliseconds(ms));
            Wait(timer, ms, std::move(work));
        }
        static void Wait(net::steady_timer& timer, int ms, std::function<void()> work) {
            timer.async_wait([&timer, ms, work](beast::error_code e) {
                // Cancelling in Stop fails the wait and ends the chain.
                if (e) return;
                // A failing tick is traced, and the next tick is still scheduled.
                Guarded("tick", work);
                const auto period = std::chrono::milliseconds(ms);
                // Each deadline is the previous deadline plus a period. At 63 ms, a tick due at 63
                // that ran at 70 sets 126. If it ran at 200, 126 has passed, so the next is 263.
                auto next = timer.expiry() + period;
                if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now() + period;
                timer.expires_at(next);
                Wait(timer, ms, work);
            });
        }
    };
    // Meters only while a page is open: nobody else reads them here.
    Ticker::Run(meterTimer, kMeterPeriodMs, [this] {
        if (!pages.empty()) front.MeterTick();
    });
    Ticker::Run(fastTimer, kFastTickMs, [this] { front.FastTick(); });
    Ticker::Run(slowTimer, kSlowTickMs, [this] { front.SlowTick(); });
}

void WebServer::Impl::Broadcast(const std::string& message, bool binary) {
    // Queue may drop a page and so change the map: walk a copy.
    std::vector<std::shared_ptr<PageSession>> open;
    for (auto& [id, weak] : pages) {
        if (auto page = weak.lock()) open.push_back(std::move(page));
    }
    for (auto& page : open) page->Queue(message, binary);
}

void WebServer::Impl::SendTo(uint64_t id, const std::string& message) {
    auto it = pages.find(id);
    // A page that has already closed is ignored.
    if (it == pages.end()) return;
    if (auto page = it->second.lock()) page->Queue(message, false);
}

WebServer::WebServer(CoreController& controller) : impl_(std::make_unique<Impl>(controller)) {
    // Each hook captures the Impl by reference. Impl is held by a unique_ptr, so its address stays
    // fixed while the server lives.
    Impl& s = *impl_;
    s.front.broadcastText = [&s](const std::string& text) { s.Broadcast(text, false); };
    s.front.broadcastBinary = [&s](const std::string& bytes) { s.Broadcast(bytes, true); };
    s.front.sendText = [&s](uint64_t id, const std::string& text) { s.SendTo(id, text); };
    // Delivery data is moved into a handler posted to the loop, so OnDelivery always runs on the
    // network thread, whichever thread called post.
    s.front.post = [&s](int code, std::vector<uint8_t> data, int length) {
        net::post(s.ioc, [&s, code, data = std::move(data), length] {
            Guarded("OnDelivery", [&] { s.front.OnDelivery(code, data, length); });
        });
    };
}

WebServer::~WebServer() {
    // Stop joins the network thread before impl_ and its sessions are destroyed.
    Stop();
}

// Stores the hooks on front. Get and the ticks call them on the network thread.
void WebServer::SetLoudness(std::function<std::string()> view, std::function<void()> reset) {
    impl_->front.loudnessView = std::move(view);
    impl_->front.loudnessReset = std::move(reset);
}

void WebServer::AttachWindow() {
    // MakeWindow's window delivers through front.post.
    impl_->controller.SetControlWindow(impl_->front.MakeWindow());
}

bool WebServer::Start(const WebOptions& options, std::string& error) {
    Impl& s = *impl_;
    // The token is checked before the address, so a short token fails first.
    if (options.token.size() < kMinTokenLength) {
        error = "the access token is too short";
        return false;
    }
    beast::error_code ec;
    const auto address = net::ip::make_address(options.listenAddress, ec);
    if (ec) {
        error = "--http-listen: not an address: " + options.listenAddress;
        return false;
    }
    // Any address that is not loopback is refused, for IPv4 and IPv6 alike.
    if (!address.is_loopback()) {
        error = "the page is served beyond the loopback only over HTTPS, which this server does not "
                "speak: keep --http-listen on 127.0.0.1 and reach it through an SSH tunnel";
        return false;
    }
    s.options = options;
    s.front.audioInfo = options.audioInfo;
    // Tries up to 1000 ports upward from the one asked for, stopping at 65535. If 8080 is busy,
    // 8081 comes next.
    for (int port = options.port; port < options.port + 1000 && port <= 65535; ++port) {
        beast::error_code e;
        tcp::acceptor acceptor(s.ioc);
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        acceptor.open(endpoint.protocol(), e);
        // reuse_address lets the port be bound again while old connections on it are still in
        // TIME_WAIT.
        if (!e) acceptor.set_option(net::socket_base::reuse_address(true), e);
        if (!e) acceptor.bind(endpoint, e);
        if (!e) acceptor.listen(net::socket_base::max_listen_connections, e);
        if (!e) {
            s.acceptor = std::move(acceptor);
            s.port = port;
            break;
        }
    }
    if (s.port == 0) {
        error = "cannot listen for the page on " + options.listenAddress + " from port " +
                std::to_string(options.port) + " (1000 ports tried)";
        return false;
    }
    const std::string portText = ":" + std::to_string(s.port);
    const std::string literal =
        address.is_v6() ? "[" + options.listenAddress + "]" : options.listenAddress;
    s.allowedHosts = {literal + portText, "localhost" + portText};
    if (address.is_v4()) s.allowedHosts.push_back("127.0.0.1" + portText);
    // The first accept and the timers are queued before the thread starts, and the loop runs them
    // once it does.
    s.Accept();
    s.StartTimers();
    s.thread = std::thread([&s] {
        // A handler that throws leaves run(); the loop goes on with the next one.
        while (!Guarded("run", [&s] { s.ioc.run(); })) {
        }
    });
    return true;
}

void WebServer::Stop() {
    Impl& s = *impl_;
    // A server that never started, or was already stopped, has no thread to join, so a second Stop
    // does nothing.
    if (!s.thread.joinable()) return;
    // Everything below runs on the network thread itself, so no session is touched from this
    // thread.
    net::post(s.ioc, [&s] {
        beast::error_code ec;
        s.acceptor.close(ec);
        s.meterTimer.cancel();
        s.fastTimer.cancel();
        s.slowTimer.cancel();
        std::vector<std::shared_ptr<Impl::PageSession>> open;
        for (auto& [id, weak] : s.pages) {
            if (auto page = weak.lock()) open.push_back(std::move(page));
        }
        // Pages are dropped from a copy, because Drop erases them from the map.
        for (auto& page : open) page->Drop();
        // stop makes run return even while HTTP sessions still have pending operations.
        s.ioc.stop();
    });
    s.thread.join();
}

int WebServer::port() const {
    // Zero until Start succeeds. After that it is the port actually bound, which may be above the
    // one asked for.
    return impl_->port;
}

}  // namespace tessel::web
