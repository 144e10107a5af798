// The page's API of tessel51 serve, reached with a real HTTP/WebSocket client
// (Boost.Beast): the program runs as a child process, as an operator starts it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/tests/packet_client.h"
#include "transport/tests/temp_dir.h"
#include "ui/core_layout.h"
#include "ui/label_kinds.h"
#include "ui/master_state.h"

namespace tessel::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
using testing_util::TempDir;

constexpr int kWaitMs = 20000;
// A page's reply that has not come after this long will not come.
constexpr int kReplyWaitMs = 60000;

class ServeProcess {
public:
    // stateHome: the state folder (XDG_STATE_HOME) the server keeps its page token
    // in; empty: none (HOME unset too), so nothing is kept.
    explicit ServeProcess(const std::vector<std::string>& args, const std::string& stateHome = {}) {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            ::unsetenv("HOME");
            if (stateHome.empty()) {
                ::unsetenv("XDG_STATE_HOME");
            } else {
                ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
            }
            std::vector<std::string> copy = args;
            std::string exe = TESSEL51_EXE;
            std::vector<char*> argv{exe.data()};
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
    std::string ErrorLine(int timeoutMs = kWaitMs) {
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
    // Everything left on standard error after the program ended.
    std::string RestOfErrors() {
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
        return all;
    }
    int in() const { return in_; }
    int out() const { return out_; }
    void CloseInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    int Wait(int timeoutMs = kWaitMs) {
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
    int in_ = -1, out_ = -1, err_ = -1;
    bool exited_ = false;
};

// A started server: its page port and token, from the access line.
struct Served {
    std::unique_ptr<ServeProcess> process;
    int tcpPort = 0;  // the packet protocol's
    int port = 0;     // the page's
    std::string token;
};

Served StartServe(const TempDir& dir, std::vector<std::string> extra = {},
                  const std::string& presets = {}) {
    // Ports from a range of their own per test process, so tests can run side by side.
    const int base = 20000 + (::getpid() % 2000) * 10;
    std::vector<std::string> args{"serve", "--port", std::to_string(base), "--presets",
                                  presets.empty() ? dir.Dir() : presets,
                                  "--settings", dir.File("state.ini"), "--http",
                                  std::to_string(base + 5000)};
    args.insert(args.end(), extra.begin(), extra.end());
    Served s;
    s.process = std::make_unique<ServeProcess>(args, dir.File("state-home"));
    const std::string listening = s.process->ErrorLine();
    EXPECT_EQ(listening.rfind("listening on 127.0.0.1:", 0), 0u) << listening;
    if (listening.rfind("listening on 127.0.0.1:", 0) == 0) s.tcpPort = std::stoi(listening.substr(23));
    const std::string page = s.process->ErrorLine();
    const std::string prefix = "page on http://127.0.0.1:";
    EXPECT_EQ(page.rfind(prefix, 0), 0u) << page;
    if (page.rfind(prefix, 0) != 0) return s;
    s.port = std::stoi(page.substr(prefix.size()));
    const size_t t = page.find("/#token=");
    if (t != std::string::npos && page.find(' ', t) == std::string::npos) s.token = page.substr(t + 8);
    return s;
}

struct HttpResult {
    int status = 0;
    std::string body;
    std::string setCookie;
    std::string contentType;
    std::string contentEncoding;
    std::string contentDisposition;
};

HttpResult Request(int port, http::request<http::string_body> req) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    timeval tv{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (req.find(http::field::host) == req.end()) {
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    }
    req.prepare_payload();
    beast::error_code ec;
    http::write(socket, req, ec);
    HttpResult result;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    if (ec) return result;  // status 0: the server closed without an answer
    result.status = static_cast<int>(res.result_int());
    result.body = res.body();
    result.setCookie = std::string(res[http::field::set_cookie]);
    result.contentType = std::string(res[http::field::content_type]);
    result.contentEncoding = std::string(res[http::field::content_encoding]);
    result.contentDisposition = std::string(res[http::field::content_disposition]);
    return result;
}

HttpResult Get(int port, const std::string& target, const std::string& cookie = {}) {
    http::request<http::string_body> req{http::verb::get, target, 11};
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    return Request(port, std::move(req));
}

// One page's WebSocket.
class Page {
public:
    Page(int port, const std::string& token, const std::string& origin = {}, int receiveBuffer = 0)
        : ws_(ioc_) {
        auto& socket = ws_.next_layer();
        socket.open(tcp::v4());
        if (receiveBuffer > 0) {
            socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
        }
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        timeval tv{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string o = origin.empty() ? "http://" + host : origin;
        ws_.set_option(websocket::stream_base::decorator([o](websocket::request_type& req) {
            req.set(http::field::origin, o);
        }));
        websocket::response_type res;
        ws_.handshake(res, host, token.empty() ? "/ws" : "/ws?token=" + token, error_);
        status_ = static_cast<int>(res.result_int());
    }
    bool open() const { return !error_; }
    int status() const { return status_; }
    // Reads until a meter record arrives (text messages in between are dropped);
    // false when none comes within a minute or the connection ends.
    bool WaitForMeter() {
        const int seen = meters;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (meters == seen && std::chrono::steady_clock::now() < deadline) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws_.read(buffer, ec);
            if (ec) return false;
            if (!ws_.got_text()) {
                ++meters;
                lastMeter = beast::buffers_to_string(buffer.data());
            }
        }
        return meters > seen;
    }
    void Send(const json& message) { SendText(message.dump()); }
    void SendText(const std::string& text) {
        beast::error_code ec;
        ws_.text(true);
        ws_.write(net::buffer(text), ec);
    }
    // The next text message (meter records counted, not returned); nullopt when
    // the connection ended or, after the message that passed it, the deadline.
    std::optional<json> NextText(std::chrono::steady_clock::time_point deadline =
                                     std::chrono::steady_clock::time_point::max()) {
        while (std::chrono::steady_clock::now() < deadline) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws_.read(buffer, ec);
            if (ec) return std::nullopt;
            if (!ws_.got_text()) {
                ++meters;
                lastMeter = beast::buffers_to_string(buffer.data());
                continue;
            }
            return json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        }
        return std::nullopt;
    }
    // The next text message of type t for which accept holds; a failure naming
    // what was awaited when the connection ends first or none comes in time.
    std::optional<json> WaitFor(const std::string& t, const std::function<bool(const json&)>& accept = {}) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
        int others = 0;
        for (;;) {
            auto m = NextText(deadline);
            if (!m) break;
            if ((*m)["t"] == t && (!accept || accept(*m))) return m;
            ++others;
        }
        ADD_FAILURE() << "no \"" << t << "\" message" << (accept ? " of the kind awaited" : "")
                      << (std::chrono::steady_clock::now() < deadline
                              ? " before the connection ended or went quiet"
                              : " within " + std::to_string(kReplyWaitMs / 1000) + " s")
                      << " (" << others << " other text messages)";
        return std::nullopt;
    }
    int meters = 0;
    std::string lastMeter;

private:
    net::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    beast::error_code error_;
    int status_ = 0;
};

// Page and control index of the served core's control with this caption.
std::pair<int, int> FindControl(const json& layout, const std::string& caption) {
    for (size_t p = 0; p < layout["pages"].size(); ++p) {
        const json& controls = layout["pages"][p]["controls"];
        for (size_t c = 0; c < controls.size(); ++c) {
            if (controls[c]["caption"] == caption) return {static_cast<int>(p), static_cast<int>(c)};
        }
    }
    return {-1, -1};
}

bool RecordByte(const json& m, int slot, int offset, int value) {
    return m["slot"] == slot && m["bytes"].size() > static_cast<size_t>(offset) &&
           m["bytes"][static_cast<size_t>(offset)] == value;
}

TEST(WebPage, NothingWithoutTheTokenAndTheTokenNowhereElse) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    ASSERT_EQ(s.token.size(), 64u);
    // The page's own files are the same for everybody; what reads or changes the
    // processor needs the token.
    for (const std::string& target : std::vector<std::string>{"/", "/index.html", "/app.js"}) {
        SCOPED_TRACE(target);
        const HttpResult r = Get(s.port, target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.setCookie, "");
        EXPECT_EQ(r.body.find(s.token), std::string::npos);
    }
    for (const std::string& target : std::vector<std::string>{"/api/layout", "/api/state", "/api/ping",
                                     "/api/state?token=wrong", "/api/ping?token=" + s.token.substr(1),
                                     "/nowhere"}) {
        SCOPED_TRACE(target);
        const HttpResult r = Get(s.port, target);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, "401 Unauthorized\n");
        EXPECT_EQ(r.setCookie, "");
    }
    // No cookie, ever: a cookie would reach every other server on this machine.
    const HttpResult withToken = Get(s.port, "/api/state?token=" + s.token);
    EXPECT_EQ(withToken.status, 200);
    EXPECT_EQ(withToken.setCookie, "");
    EXPECT_EQ(Get(s.port, "/api/ping?token=" + s.token).status, 204);
    EXPECT_EQ(Get(s.port, "/style.css").contentType, "text/css; charset=utf-8");
    EXPECT_EQ(Get(s.port, "/api/layout", "tessel51_token=" + s.token).status, 401);
    {
        http::request<http::string_body> req{http::verb::get, "/api/layout", 11};
        req.set(http::field::authorization, "Bearer " + s.token);
        EXPECT_EQ(Request(s.port, std::move(req)).status, 200);
    }
    // Another Host (a rebound name) or another Origin is refused even with the token.
    {
        http::request<http::string_body> req{http::verb::get, "/api/state?token=" + s.token, 11};
        req.set(http::field::host, "evil.example:" + std::to_string(s.port));
        EXPECT_EQ(Request(s.port, std::move(req)).status, 400);
    }
    EXPECT_FALSE(Page(s.port, "").open());
    EXPECT_FALSE(Page(s.port, s.token, "http://evil.example").open());
    Page good(s.port, s.token);
    ASSERT_TRUE(good.open());
    EXPECT_TRUE(good.WaitFor("hello").has_value());

    s.process->Signal(SIGTERM);
    ASSERT_EQ(s.process->Wait(), 0);
    std::ifstream state(dir.File("state.ini"));
    const std::string saved((std::istreambuf_iterator<char>(state)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(saved.find(s.token), std::string::npos);
}

TEST(WebPage, TheTokenIsKeptAcrossRestartsPrivateAndRenewedOnRequest) {
    TempDir dir;
    const std::string kept = dir.File("state-home") + "/tessel51/http-token";
    std::string first;
    {
        Served s = StartServe(dir);
        ASSERT_EQ(s.token.size(), 64u);
        first = s.token;
        struct stat st {};
        ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(dir.File("state-home/tessel51").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(testing_util::ReadBytes(kept), first + "\n");
        s.process->Signal(SIGTERM);
        EXPECT_EQ(s.process->Wait(), 0);
    }
    {
        // The next start takes the same token: a page open across the restart
        // comes back by itself.
        Served s = StartServe(dir);
        EXPECT_EQ(s.token, first);
        EXPECT_EQ(Get(s.port, "/api/ping?token=" + first).status, 204);
    }
    {
        Served s = StartServe(dir, {"--http-new-token"});
        ASSERT_EQ(s.token.size(), 64u);
        EXPECT_NE(s.token, first);
        EXPECT_EQ(Get(s.port, "/api/ping?token=" + first).status, 401);
        EXPECT_EQ(Get(s.port, "/api/ping?token=" + s.token).status, 204);
        EXPECT_EQ(testing_util::ReadBytes(kept), s.token + "\n");
    }
}

TEST(WebPage, TokenFromAFileAndOnlyTheLoopback) {
    TempDir dir;
    {
        std::ofstream(dir.File("token")) << "  my-own-token-of-some-length  \n";
        Served s = StartServe(dir, {"--http-token-file", dir.File("token")});
        ASSERT_GT(s.port, 0);
        EXPECT_EQ(s.token, "");  // the access line names the file, not the token
        EXPECT_EQ(Get(s.port, "/api/ping?token=my-own-token-of-some-length").status, 204);
        EXPECT_EQ(Get(s.port, "/api/ping").status, 401);
    }
    {
        ServeProcess p({"serve", "--port", "21000", "--http", "26000", "--http-listen", "0.0.0.0"});
        EXPECT_EQ(p.Wait(), 1);
        EXPECT_NE(p.RestOfErrors().find("HTTPS"), std::string::npos);
    }
    // The loopback by name and in brackets, as --listen takes them.
    const int base = 21000 + (::getpid() % 2000) * 10;
    for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
             {"localhost", "http://127.0.0.1:"}, {"[::1]", "http://[::1]:"}, {"::1", "http://[::1]:"}}) {
        SCOPED_TRACE(given);
        ServeProcess p({"serve", "--port", std::to_string(base), "--http", std::to_string(base + 5),
                        "--http-listen", given, "--http-token-file", dir.File("token")});
        EXPECT_EQ(p.ErrorLine().rfind("listening on", 0), 0u);
        const std::string page = p.ErrorLine();
        EXPECT_EQ(page.rfind("page on " + shown, 0), 0u) << page;
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), 0);
    }
}

TEST(WebPage, ATokenFileThatIsNotASmallRegularFileIsRefusedAtOnce) {
    // Each is refused before a byte is read: a pipe without a writer would wait for
    // ever, a device would be read without end.
    TempDir dir;
    std::ofstream(dir.File("short")) << "short\n";
    testing_util::WriteBytes(dir.File("large"), std::string(5000, 'a'));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    const struct {
        std::string path, message;
    } kCases[] = {{dir.File("short"), "at least 16"},
                  {dir.File("large"), "file too large"},
                  {dir.File("fifo"), "not a regular file"},
                  {"/dev/zero", "not a regular file"},
                  {dir.Dir(), "not a regular file"},
                  {dir.File("missing"), "no such file"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        ServeProcess p({"serve", "--port", "21000", "--http", "26000", "--http-token-file", c.path});
        EXPECT_EQ(p.Wait(60000), 1) << "serve should stop at once";
        EXPECT_NE(p.RestOfErrors().find(c.message), std::string::npos);
    }
}

// A token of the right length is refused wherever it differs from the served
// one, in its first, a middle or its last character: in the query, the bearer
// header and the WebSocket's address alike.
TEST(WebPage, ATokenOfTheRightLengthDifferingInOneCharacterIsRefused) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    ASSERT_EQ(s.token.size(), 64u);
    auto bearer = [&](const std::string& token) {
        http::request<http::string_body> req{http::verb::get, "/api/layout", 11};
        req.set(http::field::authorization, "Bearer " + token);
        return Request(s.port, std::move(req)).status;
    };
    for (size_t at : {size_t{0}, s.token.size() / 2, s.token.size() - 1}) {
        std::string near = s.token;
        near[at] = near[at] == '0' ? '1' : '0';
        SCOPED_TRACE("differs at " + std::to_string(at));
        EXPECT_EQ(Get(s.port, "/api/layout?token=" + near).status, 401);
        EXPECT_EQ(bearer(near), 401);
        EXPECT_FALSE(Page(s.port, near).open());
    }
    // The served token itself, by each way.
    EXPECT_EQ(Get(s.port, "/api/layout?token=" + s.token).status, 200);
    EXPECT_EQ(bearer(s.token), 200);
    EXPECT_TRUE(Page(s.port, s.token).open());
}

TEST(WebPage, LayoutOfEveryCoreTypeWithTheWindowsTexts) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    for (int type = 0; type <= 10; ++type) {
        SCOPED_TRACE(type);
        const HttpResult r = Get(s.port, "/api/layout?core=" + std::to_string(type) + "&token=" + s.token);
        const ui::CoreLayout* layout = ui::FindCoreLayout(type);
        if (layout == nullptr) {
            EXPECT_EQ(r.status, 404);
            continue;
        }
        ASSERT_EQ(r.status, 200);
        const json j = json::parse(r.body);
        ASSERT_EQ(j["pages"].size(), layout->pages.size());
        for (size_t p = 0; p < layout->pages.size(); ++p) {
            EXPECT_EQ(j["pages"][p]["name"], layout->pages[p].name);
        }
        EXPECT_FALSE(j["meterPanel"].empty());
    }
    EXPECT_EQ(Get(s.port, "/api/layout?core=x4&token=" + s.token).status, 200);  // the served core
    // The served core's "Master out level" texts: one per value of its range, the
    // window's label code's own.
    const json j = json::parse(Get(s.port, "/api/layout?token=" + s.token).body);
    const auto [page, index] = FindControl(j, "Master out level: %+.02f dB");
    ASSERT_GE(page, 0);
    const json& c = j["pages"][page]["controls"][index];
    ASSERT_EQ(c["texts"].size(), 101u);
    char text[256];
    for (int v : {0, 37, 100}) {
        EXPECT_EQ(c["texts"][v], ui::LabelText(27, "Master out level: %+.02f dB", v, text, sizeof text));
    }
    EXPECT_EQ(j["pages"][page]["name"], "Global Settings");
}

// "Core Presets" of types 7 and 8 carries its rows: per program the name label's
// place and the record fields of its name, preset name and enable byte.
TEST(WebPage, CorePresetsRowsOfTypes7And8) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    const auto rowsOf = [&](int type) {
        const json j = json::parse(Get(s.port, "/api/layout?core=" + std::to_string(type) + "&token=" + s.token).body);
        for (const json& p : j["pages"]) {
            if (p["name"] == "Core Presets") return p["rows"];
        }
        return json();
    };
    const json seven = rowsOf(7), eight = rowsOf(8);
    ASSERT_EQ(seven.size(), 15u);
    ASSERT_EQ(eight.size(), 2u);
    struct Row {
        const json& row;
        int program, x, y, list, name, presetName, enable;
    };
    // Hand-worked: program i's name at 1051 + 12i, preset name at 76 + 64i, enable at
    // 1036 + i; type 7's even programs in the right column, 25 pixels a row.
    for (const Row& r : {Row{seven[0], 0, 200, 0, 1, 1051, 76, 1036}, Row{seven[3], 3, 0, 50, 1, 1087, 268, 1039},
                         Row{seven[14], 14, 200, 175, 2, 1219, 972, 1050}, Row{eight[1], 1, 0, 50, 1, 1063, 140, 1037}}) {
        SCOPED_TRACE(r.row.dump());
        EXPECT_EQ(r.row["program"], r.program);
        EXPECT_EQ(r.row["x"], r.x);
        EXPECT_EQ(r.row["y"], r.y);
        EXPECT_EQ(r.row["list"], r.list);
        EXPECT_EQ(r.row["nameOffset"], r.name);
        EXPECT_EQ(r.row["presetNameOffset"], r.presetName);
        EXPECT_EQ(r.row["enableOffset"], r.enable);
    }
    EXPECT_TRUE(rowsOf(4).is_null());  // the served core has no programs
}

TEST(WebPage, OversizedAndMalformedRequestsChangeNothing) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    {
        http::request<http::string_body> req{http::verb::get, "/api/state?token=" + s.token, 11};
        req.set("X-Filler", std::string(20000, 'a'));
        EXPECT_NE(Request(s.port, std::move(req)).status, 200);
    }
    {
        http::request<http::string_body> req{http::verb::post, "/api/layout?token=" + s.token, 11};
        req.body() = std::string(20000, 'b');
        EXPECT_EQ(Request(s.port, std::move(req)).status, 413);
    }
    Page page(s.port, s.token);
    ASSERT_TRUE(page.open());
    const auto hello = page.WaitFor("hello");
    ASSERT_TRUE(hello);
    const json global = (*hello)["records"][2];
    const json layout = json::parse(Get(s.port, "/api/layout?token=" + s.token).body);
    const auto [p, c] = FindControl(layout, "Master out level: %+.02f dB");
    for (const std::string& bad : std::vector<std::string>
         {std::string("{not json"), std::string("[1,2]"), std::string(R"({"op":"set"})"),
          json{{"op", "set"}, {"page", p}, {"control", c}, {"value", 101}}.dump(),
          json{{"op", "set"}, {"page", p}, {"control", c}, {"value", -1}}.dump(),
          json{{"op", "set"}, {"page", p}, {"control", c}, {"value", "12"}}.dump(),
          json{{"op", "set"}, {"page", 99}, {"control", 0}, {"value", 1}}.dump(),
          json{{"op", "set"}, {"page", 0}, {"control", 0}, {"value", 1}}.dump(),  // "Load Preset"
          json{{"op", "bypass"}, {"value", 2}}.dump(),
          json{{"op", "load"}, {"name", "../state"}}.dump() + "",
          json{{"op", "save"}, {"name", std::string(200, 'x')}}.dump(),
          json{{"op", "format the disk"}}.dump()}) {
        SCOPED_TRACE(bad);
        page.SendText(bad);
        const auto reply = page.WaitFor("error");
        ASSERT_TRUE(reply);
    }
    // Nothing changed: a new page sees the same global record.
    Page other(s.port, s.token);
    const auto again = other.WaitFor("hello");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["records"][2], global);
    // A message over the bound ends that page.
    page.SendText(std::string(5000, ' '));
    EXPECT_FALSE(page.NextText().has_value());
}

TEST(WebPage, TwoPagesSeeEachOthersChangesAndBothKeepThem) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    const json layout = json::parse(Get(s.port, "/api/layout?token=" + s.token).body);
    const auto [pa, ca] = FindControl(layout, "Master out level: %+.02f dB");
    const auto [pb, cb] = FindControl(layout, "LS out level: %+.02f dB");
    ASSERT_GE(pa, 0);
    ASSERT_GE(pb, 0);
    Page a(s.port, s.token);
    Page b(s.port, s.token);
    ASSERT_TRUE(a.WaitFor("hello"));
    ASSERT_TRUE(b.WaitFor("hello"));
    // Both at once: each page changes its own field of the same record.
    a.Send({{"op", "set"}, {"page", pa}, {"control", ca}, {"value", 11}});
    b.Send({{"op", "set"}, {"page", pb}, {"control", cb}, {"value", 22}});
    const auto both = [](const json& m) { return RecordByte(m, 4, 42, 11) && RecordByte(m, 4, 12, 22); };
    EXPECT_TRUE(a.WaitFor("rec", both));
    EXPECT_TRUE(b.WaitFor("rec", both));
    // The preset side: a selector edit carries the modified mark to every page.
    Page c(s.port, s.token);
    const auto hello = c.WaitFor("hello");
    ASSERT_TRUE(hello);
    EXPECT_TRUE(RecordByte((*hello)["records"][2], 4, 42, 11));
    EXPECT_TRUE(RecordByte((*hello)["records"][2], 4, 12, 22));
}

TEST(WebPage, PagesAndPacketPeersSeeEachOthersEditsAndAPresetEditIsMarked) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    ASSERT_GT(s.tcpPort, 0);
    const json layout = json::parse(Get(s.port, "/api/layout?token=" + s.token).body);
    const auto [p, c] = FindControl(layout, "Master out level: %+.02f dB");
    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    testing_util::PacketClient peer(static_cast<uint16_t>(s.tcpPort));
    ASSERT_TRUE(peer.Connected());

    // A peer sets the global record: the page shows it.
    testing_util::Bytes global = peer.Ask(testing_util::MakeRequest(103));
    ASSERT_EQ(global.size(), 60u);
    global[42] = 55;
    global[4] = 104;  // GlobalData_Set
    ASSERT_TRUE(peer.Send(global));
    EXPECT_TRUE(page.WaitFor("rec", [](const json& m) { return RecordByte(m, 4, 42, 55); }));

    // The page edits: the peer receives the global record (code 15 to the peers).
    page.Send({{"op", "set"}, {"page", p}, {"control", c}, {"value", 66}});
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        const testing_util::Bytes packet = peer.ReadPacket();
        if (packet.empty()) break;
        seen = packet.size() == 60 && packet[4] == 102 && packet[42] == 66;
    }
    EXPECT_TRUE(seen);

    // A preset edit from a page: " (M)" on the live preset's name, and the preset
    // as it was before the first edit becomes the backup.
    int editPage = -1, editControl = -1, editValue = 0;
    for (size_t pi = 0; pi < layout["pages"].size() && editPage < 0; ++pi) {
        const json& controls = layout["pages"][pi]["controls"];
        for (size_t ci = 0; ci < controls.size(); ++ci) {
            if (controls[ci]["type"] == "check" && controls[ci]["rec"] == "preset") {
                editPage = static_cast<int>(pi);
                editControl = static_cast<int>(ci);
                break;
            }
        }
    }
    ASSERT_GE(editPage, 0);
    const json& check = layout["pages"][editPage]["controls"][editControl];
    Page other(s.port, s.token);
    const auto hello = other.WaitFor("hello");
    ASSERT_TRUE(hello);
    const int offset = check["off"];
    editValue = (*hello)["records"][0]["bytes"][static_cast<size_t>(offset)] == 0 ? 1 : 0;
    page.Send({{"op", "set"}, {"page", editPage}, {"control", editControl}, {"value", editValue}});
    const auto name = [](const json& m) {
        std::string text;
        for (size_t i = 12; i < 76 && m["bytes"][i] != 0; ++i) text += static_cast<char>(m["bytes"][i].get<int>());
        return text;
    };
    const auto marked = other.WaitFor("rec", [&](const json& m) {
        return RecordByte(m, 1, offset, editValue);
    });
    ASSERT_TRUE(marked);
    EXPECT_EQ(name(*marked), "REFERENCE SETTINGS (M)");
    const auto backup = other.WaitFor("rec", [](const json& m) { return m["slot"] == 3; });
    ASSERT_TRUE(backup);
    EXPECT_EQ(name(*backup), "REFERENCE SETTINGS");
}

TEST(WebPage, APageThatStopsReadingIsDroppedAndTheOthersGoOn) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    const json layout = json::parse(Get(s.port, "/api/layout?token=" + s.token).body);
    const auto [p, c] = FindControl(layout, "Master out level: %+.02f dB");
    Page stuck(s.port, s.token, "", 4096);
    ASSERT_TRUE(stuck.open());
    Page reader(s.port, s.token);
    ASSERT_TRUE(reader.WaitFor("hello"));
    // The reader edits on and gets every change back while the other page reads nothing.
    for (int i = 0; i < 150; ++i) {
        const int value = i % 2 == 0 ? 30 : 70;
        reader.Send({{"op", "set"}, {"page", p}, {"control", c}, {"value", value}});
        ASSERT_TRUE(reader.WaitFor("rec", [&](const json& m) { return RecordByte(m, 4, 42, value); }))
            << i;
    }
    EXPECT_GT(reader.meters, 25);
    // The stuck page was dropped: what it still holds ends in a closed connection.
    bool ended = false;
    for (int i = 0; i < 100000 && !ended; ++i) ended = !stuck.NextText().has_value();
    EXPECT_TRUE(ended);
}

// Writes size bytes to a non-blocking descriptor, waiting for room in bounded
// polls so that the stop is seen: a write stuck on a full pipe (the program no
// longer reads because nobody reads its output any more) would hang the join.
// False when the stop came first or the descriptor failed.
bool WriteUntilStopped(int fd, const void* bytes, size_t size, const std::atomic<bool>& stop) {
    const char* data = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < size && !stop) {
        pollfd out{fd, POLLOUT, 0};
        if (::poll(&out, 1, 50) <= 0) continue;
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return done == size;
}

// Stereo 16-bit sine at 1 kHz written on and on; the output's RMS per tenth of a second.
class AudioLoop {
public:
    explicit AudioLoop(ServeProcess& p) : p_(p) {
        // Writes never block (see WriteUntilStopped).
        ::fcntl(p_.in(), F_SETFL, ::fcntl(p_.in(), F_GETFL) | O_NONBLOCK);
        writer_ = std::thread([this] {
            std::vector<int16_t> block(4410 * 2);
            size_t n = 0;
            while (!stop_) {
                for (size_t i = 0; i < 4410; ++i, ++n) {
                    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * n / 44100.0));
                    block[2 * i] = block[2 * i + 1] = v;
                }
                if (!WriteUntilStopped(p_.in(), block.data(), block.size() * 2, stop_)) return;
            }
        });
        reader_ = std::thread([this] {
            std::vector<int16_t> chunk;
            uint8_t buf[8192];
            std::vector<uint8_t> pending;
            while (!stop_) {
                pollfd in{p_.out(), POLLIN, 0};
                if (::poll(&in, 1, 50) <= 0) continue;
                const ssize_t r = ::read(p_.out(), buf, sizeof buf);
                if (r <= 0) return;
                pending.insert(pending.end(), buf, buf + r);
                while (pending.size() >= 4410 * 4) {
                    double sum = 0;
                    for (size_t i = 0; i < 4410 * 2; ++i) {
                        const auto v = static_cast<int16_t>(pending[2 * i] | (pending[2 * i + 1] << 8));
                        sum += static_cast<double>(v) * v;
                    }
                    pending.erase(pending.begin(), pending.begin() + 4410 * 4);
                    std::lock_guard<std::mutex> lock(mutex_);
                    rms_.push_back(std::sqrt(sum / (4410 * 2)));
                }
            }
        });
    }
    ~AudioLoop() {
        stop_ = true;
        writer_.join();
        reader_.join();
    }
    // The RMS of the chunks measured so far.
    std::vector<double> Rms() {
        std::lock_guard<std::mutex> lock(mutex_);
        return rms_;
    }
    // Waits (bounded) until at least n chunks are measured.
    bool WaitChunks(size_t n) {
        for (int i = 0; i < 2000; ++i) {
            if (Rms().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    ServeProcess& p_;
    std::atomic<bool> stop_{false};
    std::thread writer_, reader_;
    std::mutex mutex_;
    std::vector<double> rms_;
};

TEST(WebPage, AFieldChangeReachesTheRecordAndTheProcessedAudio) {
    TempDir dir;
    Served s = StartServe(dir, {"--pcm"});
    ASSERT_GT(s.port, 0);
    const json layout = json::parse(Get(s.port, "/api/layout?token=" + s.token).body);
    const auto [p, c] = FindControl(layout, "Master out level: %+.02f dB");
    Page page(s.port, s.token);
    const auto hello = page.WaitFor("hello");
    ASSERT_TRUE(hello);
    const int before = (*hello)["records"][2]["bytes"][42];
    ASSERT_GT(before, 0);
    AudioLoop audio(*s.process);
    ASSERT_TRUE(audio.WaitChunks(30));  // three seconds of audio: the AGC has settled
    const double loud = audio.Rms().back();
    ASSERT_GT(loud, 500.0);
    page.Send({{"op", "set"}, {"page", p}, {"control", c}, {"value", 0}});
    ASSERT_TRUE(page.WaitFor("rec", [](const json& m) { return RecordByte(m, 4, 42, 0); }));
    const size_t changedAt = audio.Rms().size();
    ASSERT_TRUE(audio.WaitChunks(changedAt + 10));
    const double quiet = audio.Rms().back();
    EXPECT_LT(quiet, loud / 4) << "before " << loud << ", after " << quiet;
    // The meters the page receives are the core's records.
    ASSERT_TRUE(page.WaitForMeter()) << "no meter record reached the page within a minute";
    EXPECT_EQ(page.lastMeter.size(), 140u);
}

TEST(WebPage, PongWritesTheMeterDelayMeasuredWithTheAudioPing) {
    TempDir dir;
    Served s = StartServe(dir, {"--pcm"});
    ASSERT_GT(s.port, 0);
    Page page(s.port, s.token);
    const auto hello = page.WaitFor("hello");
    ASSERT_TRUE(hello);
    const json& global = (*hello)["records"][2]["bytes"];
    const int before = global[40].get<int>() | (global[41].get<int>() << 8);
    AudioLoop audio(*s.process);
    ASSERT_TRUE(audio.WaitChunks(5));
    // Pong without a ping does nothing: the next message is the list asked for after it.
    page.Send({{"op", "pong"}});
    page.Send({{"op", "list"}});
    bool globalSent = false;
    for (;;) {
        const auto m = page.NextText();
        ASSERT_TRUE(m);
        if ((*m)["t"] == "rec" && (*m)["slot"] == 4) globalSent = true;
        if ((*m)["t"] == "list") break;
    }
    EXPECT_FALSE(globalSent);
    // Ping; the test signal runs its 2.5 s through the audio, and Pong is pressed
    // once a meter record carries the ping's result (as a person presses it on
    // seeing the flash). The audio runs as fast as the program takes it, so how
    // many chunks that needs depends on when the request is served.
    page.Send({{"op", "ping"}});
    const auto word = [&](int index) {
        uint32_t value = 0;
        if (page.lastMeter.size() == 140u) std::memcpy(&value, page.lastMeter.data() + 4 * index, 4);
        return value;
    };
    bool arrived = false;
    for (int i = 0; i < 3000 && !arrived; ++i) {
        if (!page.WaitForMeter()) break;
        arrived = word(30) != 0;
    }
    ASSERT_TRUE(arrived) << "no meter record carried the ping's result";
    page.Send({{"op", "pong"}});
    const auto rec = page.WaitFor("rec", [](const json& m) { return m["slot"] == 4; });
    ASSERT_TRUE(rec);
    ASSERT_EQ(page.lastMeter.size(), 140u);
    const uint32_t a = word(29), b = word(30);
    EXPECT_NE(b, 0u);
    const int delay = (*rec)["bytes"][40].get<int>() | ((*rec)["bytes"][41].get<int>() << 8);
    EXPECT_EQ(delay, ui::MeterDelayFromCounters(a, b));
    EXPECT_NE(delay, before);
}

TEST(WebPage, PresetsSaveLoadDeleteAndTheReferenceSettingsRefused) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    const json layout = json::parse(Get(s.port, "/api/layout?token=" + s.token).body);
    const auto [p, c] = FindControl(layout, "Master out level: %+.02f dB");
    (void)p;
    (void)c;
    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    page.Send({{"op", "list"}});
    ASSERT_TRUE(page.WaitFor("list"));
    page.Send({{"op", "save"}, {"name", "Evening"}});
    ASSERT_TRUE(page.WaitFor("list", [](const json& m) {
        for (const auto& n : m["names"]) if (n == "Evening") return true;
        return false;
    }));
    EXPECT_TRUE(std::ifstream(dir.File("Evening.brn")).good());
    // An existing name (in any case) needs the overwrite answer; the reference
    // settings are never overwritten.
    page.Send({{"op", "save"}, {"name", "EVENING"}});
    EXPECT_TRUE(page.WaitFor("exists"));
    page.Send({{"op", "save"}, {"name", "REFERENCE SETTINGS"}, {"overwrite", true}});
    const auto refused = page.WaitFor("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["error"], "You don't mean that.");
    // Load makes it the live preset on every page; a swap brings the backup back.
    page.Send({{"op", "load"}, {"name", "REFERENCE SETTINGS"}});
    ASSERT_TRUE(page.WaitFor("rec", [](const json& m) { return m["slot"] == 1; }));
    page.Send({{"op", "delete"}, {"name", "Evening"}});
    ASSERT_TRUE(page.WaitFor("list", [](const json& m) {
        for (const auto& n : m["names"]) if (n == "Evening") return false;
        return true;
    }));
    EXPECT_FALSE(std::ifstream(dir.File("Evening.brn")).good());
}

// The record's preset name field (bytes 12..75) as its bytes.
std::string RecordName(const json& m) {
    std::string text;
    for (size_t i = 12; i < 76 && m["bytes"][i] != 0; ++i)
        text += static_cast<char>(m["bytes"][i].get<int>());
    return text;
}

bool ListHolds(const json& m, const std::string& name) {
    for (const auto& n : m["names"]) {
        if (n == name) return true;
    }
    return false;
}

TEST(WebPage, AnEditIsAcknowledgedAfterTheRecordThatHoldsIt) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    const json layout = json::parse(Get(s.port, "/api/layout?token=" + s.token).body);
    const auto [p, c] = FindControl(layout, "Master out level: %+.02f dB");
    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    // The first edit goes out at once: its record, then its acknowledgement, then
    // the answer to what the page asked next.
    page.Send({{"op", "set"}, {"page", p}, {"control", c}, {"value", 10}, {"seq", 1}});
    page.Send({{"op", "list"}});
    std::vector<std::string> order;
    int ackedValue = -1, lastValue = -1;
    for (;;) {
        const auto m = page.NextText();
        ASSERT_TRUE(m);
        const std::string t = (*m)["t"];
        if (t == "rec" && (*m)["slot"] == 4) lastValue = (*m)["bytes"][42];
        if (t == "ack") {
            EXPECT_EQ((*m)["seq"], 1);
            ackedValue = lastValue;
        }
        order.push_back(t);
        if (t == "list") break;
    }
    ASSERT_EQ(std::count(order.begin(), order.end(), "ack"), 1) << ::testing::PrintToString(order);
    EXPECT_EQ(ackedValue, 10);
    // A burst goes out merged on the next tick: every acknowledgement comes after
    // a record that holds its value (or a later one of this page's).
    for (int seq = 2; seq <= 6; ++seq) {
        page.Send({{"op", "set"}, {"page", p}, {"control", c}, {"value", 10 + seq}, {"seq", seq}});
    }
    // A refused edit is acknowledged too (after its error), so no page waits on it.
    page.Send({{"op", "set"}, {"page", p}, {"control", c}, {"value", 101}, {"seq", 7}});
    std::vector<int> acks;
    bool refused = false;
    while (acks.size() < 6) {
        const auto m = page.NextText();
        ASSERT_TRUE(m);
        if ((*m)["t"] == "rec" && (*m)["slot"] == 4) lastValue = (*m)["bytes"][42];
        if ((*m)["t"] == "error") refused = true;
        if ((*m)["t"] == "ack") {
            const int seq = (*m)["seq"];
            acks.push_back(seq);
            if (seq == 7) {
                EXPECT_TRUE(refused);
            } else {
                EXPECT_GE(lastValue, 10 + seq) << seq;
            }
        }
    }
    std::sort(acks.begin(), acks.end());
    EXPECT_EQ(acks, (std::vector<int>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(lastValue, 16);
}

TEST(WebPage, PresetNamesAreUtf8InFilesListsRecordsAndForPeers) {
    TempDir dir;
    // A preset file named in another encoding (Latin-1 "Café"): the pages' list
    // shows it with U+FFFD for the byte that is not UTF-8, and nothing breaks.
    std::ofstream(dir.File("Caf\xE9.brn")) << "[Dravena_preset]\npresetname=Caf\xE9\n";
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    // "Café Jazz" (é lies within Latin-1) and "Łódź 東京" (Ł and 東京 lie beyond it).
    const std::string cafe = "Caf\xC3\xA9 Jazz";
    const std::string city = "\xC5\x81\xC3\xB3\x64\xC5\xBA \xE6\x9D\xB1\xE4\xBA\xAC";
    for (const std::string& name : {cafe, city}) {
        SCOPED_TRACE(name);
        page.Send({{"op", "save"}, {"name", name}});
        const auto list = page.WaitFor("list", [&](const json& m) { return ListHolds(m, name); });
        ASSERT_TRUE(list);
        EXPECT_TRUE(ListHolds(*list, "Caf\xEF\xBF\xBD"));
        EXPECT_TRUE(std::ifstream(dir.File(name + ".brn")).good());
    }
    page.Send({{"op", "load"}, {"name", cafe}});
    const auto loaded = page.WaitFor("rec", [](const json& m) { return m["slot"] == 1; });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(RecordName(*loaded), cafe);

    // A packet peer sees the same bytes in the list and loads by them.
    testing_util::PacketClient peer(static_cast<uint16_t>(s.tcpPort));
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(peer.Send(testing_util::MakeRequest(116, 16)));
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i) {
        const testing_util::Bytes packet = peer.ReadPacket();
        ASSERT_FALSE(packet.empty());
        if (testing_util::PacketType(packet) == 115) text.assign(packet.begin() + 12, packet.end());
    }
    EXPECT_NE(text.find(cafe + "\n"), std::string::npos);
    EXPECT_NE(text.find(city + "\n"), std::string::npos);
    ASSERT_TRUE(peer.Send(testing_util::MakeNameRequest(111, city)));
    const auto fromPeer =
        page.WaitFor("rec", [&](const json& m) { return m["slot"] == 1 && RecordName(m) == city; });
    EXPECT_TRUE(fromPeer);
    // The server is still there for a new page.
    Page other(s.port, s.token);
    EXPECT_TRUE(other.WaitFor("hello"));
}

TEST(WebPage, PresetNamesCompareAsTheStoreComparesThem) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    page.Send({{"op", "save"}, {"name", "Speech"}});
    ASSERT_TRUE(page.WaitFor("list", [](const json& m) { return ListHolds(m, "Speech"); }));
    // Another letter case is that preset: the question names it, the save replaces it.
    page.Send({{"op", "save"}, {"name", "speech"}});
    const auto exists = page.WaitFor("exists");
    ASSERT_TRUE(exists);
    EXPECT_EQ((*exists)["name"], "Speech");
    page.Send({{"op", "save"}, {"name", "sPEECH"}, {"overwrite", true}});
    const auto saved = page.WaitFor("rec", [](const json& m) { return m["slot"] == 1; });
    ASSERT_TRUE(saved);
    EXPECT_EQ(RecordName(*saved), "Speech");
    page.Send({{"op", "list"}});
    const auto list = page.WaitFor("list");
    ASSERT_TRUE(list);
    EXPECT_EQ(std::count((*list)["names"].begin(), (*list)["names"].end(), json("Speech")), 1);
    EXPECT_FALSE(ListHolds(*list, "speech"));
    EXPECT_FALSE(ListHolds(*list, "sPEECH"));
    // Names refused at once, each with its reason.
    struct Case {
        json message;
        std::string reason;
    };
    const Case cases[] = {
        {{{"op", "save"}, {"name", "reference settings"}}, "You don't mean that."},
        {{{"op", "save"}, {"name", "Reference Settings"}, {"overwrite", true}},
         "You don't mean that."},
        {{{"op", "delete"}, {"name", "reference settings"}}, "cannot be deleted"},
        {{{"op", "save"}, {"name", "News/Talk"}}, "cannot be a preset name"},
        {{{"op", "save"}, {"name", std::string(64, 'x')}}, "at most 63 bytes"},
        {{{"op", "save"},
          {"name",
           [] {
               std::string e;
               for (int i = 0; i < 32; ++i) e += "\xC3\xA9";
               return e;
           }()}},
         "at most 63 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.dump());
        page.Send(c.message);
        const auto error = page.WaitFor("error");
        ASSERT_TRUE(error);
        EXPECT_NE((*error)["error"].get<std::string>().find(c.reason), std::string::npos)
            << (*error)["error"];
        EXPECT_TRUE((*error).contains("caption"));
    }
    EXPECT_FALSE(std::ifstream(dir.File("reference settings.brn")).good());
    EXPECT_FALSE(std::ifstream(dir.File("Reference Settings.brn")).good());
    EXPECT_FALSE(std::ifstream(dir.File("speech.brn")).good());
    EXPECT_TRUE(std::ifstream(dir.File("Speech.brn")).good());
}

TEST(WebPage, ANinthPageIsToldThatTheServerHasAsManyPagesAsItAllows) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < 8; ++i) {
        pages.push_back(std::make_unique<Page>(s.port, s.token));
        ASSERT_TRUE(pages.back()->WaitFor("hello")) << i;
    }
    // A browser's WebSocket sees no HTTP status: the refusal must be a close frame
    // with its reason.
    net::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.port)));
    timeval tv{10, 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string host = "127.0.0.1:" + std::to_string(s.port);
    ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& req) { req.set(http::field::origin, "http://" + host); }));
    beast::error_code ec;
    ws.handshake(host, "/ws?token=" + s.token, ec);
    ASSERT_FALSE(ec) << ec.message();
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(ws.reason().code, websocket::close_code::try_again_later);
    EXPECT_EQ(std::string(ws.reason().reason.c_str()), "too many open pages: at most 8");
}

TEST(WebPage, ARefusedPresetNameIsRefusedWithTheReasonAndRenamesNothing) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    page.Send({{"op", "list"}});
    ASSERT_TRUE(page.WaitFor("list"));
    for (const char* name : {"a/b", "CON", "..", "x:y"}) {
        SCOPED_TRACE(name);
        page.Send({{"op", "save"}, {"name", name}, {"overwrite", true}});
        // The answer to the save comes before the list asked for after it.
        page.Send({{"op", "list"}});
        std::optional<json> answer;
        do {
            answer = page.NextText();
        } while (answer && (*answer)["t"] != "error" && (*answer)["t"] != "list");
        ASSERT_TRUE(answer);
        ASSERT_EQ((*answer)["t"], "error") << "the save was not refused";
        EXPECT_NE((*answer)["error"].get<std::string>().find("cannot be a preset name"),
                  std::string::npos);
        ASSERT_TRUE(page.WaitFor("list"));
    }
    // The live preset kept its name, and nothing was written.
    Page other(s.port, s.token);
    const auto hello = other.WaitFor("hello");
    ASSERT_TRUE(hello);
    std::string live;
    for (size_t i = 12; i < 76 && (*hello)["records"][0]["bytes"][i] != 0; ++i) {
        live += static_cast<char>((*hello)["records"][0]["bytes"][i].get<int>());
    }
    EXPECT_EQ(live, "REFERENCE SETTINGS");
    EXPECT_FALSE(std::ifstream(dir.File("CON.brn")).good());
}

TEST(WebPage, IdleConnectionsWithoutTheTokenNeverKeepAPageOut) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    // More idle connections than the server holds, none of them sending a byte.
    net::io_context ioc;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 40; ++i) {
        idle.emplace_back(ioc);
        idle.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                          static_cast<unsigned short>(s.port)));
    }
    // The server has taken them all in (each connection is accepted in turn).
    EXPECT_EQ(Get(s.port, "/api/ping?token=" + s.token).status, 204);
    Page page(s.port, s.token);
    ASSERT_TRUE(page.open());
    EXPECT_TRUE(page.WaitFor("hello"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(s.port, "/api/ping?token=" + s.token).status, 204);
}

TEST(WebPage, NamesAndPathsThatAreNotUtf8ReachThePageCleanedAndServeLives) {
    // Names are bytes: a file in the folder, the folder's own path, and a name a
    // packet peer saves. JSON takes UTF-8 only; each such byte shows as U+FFFD.
    TempDir dir;
    const std::string folder = dir.File("pre\xe9sets") + "/";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    testing_util::WriteBytes(folder + "Caf\xe9.brn", "[Dravena_preset]\nPresetName=Caf\xe9\n");
    Served s = StartServe(dir, {}, folder);
    ASSERT_GT(s.port, 0);
    ASSERT_GT(s.tcpPort, 0);
    const auto hasName = [](const json& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    Page page(s.port, s.token);
    const auto hello = page.WaitFor("hello");
    ASSERT_TRUE(hello);
    page.Send({{"op", "list"}});
    const auto list = page.WaitFor("list");
    ASSERT_TRUE(list);
    EXPECT_TRUE(hasName((*list)["names"], "Caf\uFFFD")) << (*list)["names"].dump();
    const std::string info = (*hello)["systemInfo"].dump();
    EXPECT_NE(info.find("pre\xEF\xBF\xBDsets"), std::string::npos) << info;

    // A peer saves under a name that is not UTF-8, with the page open.
    testing_util::PacketClient peer(static_cast<uint16_t>(s.tcpPort));
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(peer.Send(testing_util::MakeNameRequest(110, "ol\xe9")));
    ASSERT_TRUE(peer.Send(testing_util::MakeRequest(116, 16)));
    ASSERT_EQ(testing_util::PacketType(peer.ReadPacket()), 115);  // the save went through first
    page.Send({{"op", "list"}});
    const auto after = page.WaitFor("list", [&](const json& m) { return hasName(m["names"], "ol\uFFFD"); });
    EXPECT_TRUE(after) << "the page lists the peer's name";
    // Still serving: another page opens, and the stop saves the state.
    Page second(s.port, s.token);
    EXPECT_TRUE(second.WaitFor("hello"));
    s.process->Signal(SIGTERM);
    EXPECT_EQ(s.process->Wait(), 0);
}

}  // namespace
}  // namespace tessel::web

namespace tessel::web {
namespace {

// A gzip body inflated by zlib; nullopt if it is not gzip.
std::optional<std::string> Gunzip(const std::string& packed) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

HttpResult GetWith(int port, const std::string& target, const std::string& acceptEncoding) {
    http::request<http::string_body> req{http::verb::get, target, 11};
    if (!acceptEncoding.empty()) req.set(http::field::accept_encoding, acceptEncoding);
    return Request(port, std::move(req));
}

// The layout and the page's files go gzip-compressed to a browser that takes
// it, and whole to one that does not; inflated they are the same bytes.
TEST(WebPage, LargeAnswersGoGzipCompressedWhereTheBrowserTakesIt) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    const std::string layoutPath = "/api/layout?token=" + s.token;
    for (const std::string& path : {layoutPath, std::string("/style.css")}) {
        SCOPED_TRACE(path);
        const HttpResult plain = GetWith(s.port, path, "");
        ASSERT_EQ(plain.status, 200);
        EXPECT_EQ(plain.contentEncoding, "");
        const HttpResult packed = GetWith(s.port, path, "gzip, deflate, br, zstd");
        ASSERT_EQ(packed.status, 200);
        EXPECT_EQ(packed.contentEncoding, "gzip");
        EXPECT_EQ(packed.contentType, plain.contentType);
        const auto inflated = Gunzip(packed.body);
        ASSERT_TRUE(inflated);
        EXPECT_EQ(*inflated, plain.body);
        EXPECT_LT(packed.body.size(), path == layoutPath ? plain.body.size() / 5 : plain.body.size());
        for (const char* refused : {"gzip;q=0", "deflate, gzip; q=0.0", "br", "identity"}) {
            EXPECT_EQ(GetWith(s.port, path, refused).contentEncoding, "") << refused;
        }
    }
    // Small answers go as they are.
    EXPECT_EQ(GetWith(s.port, "/api/loudness?token=" + s.token, "gzip").contentEncoding, "");
}

HttpResult PostPresetFile(int port, const std::string& token, const std::string& body,
                          const std::string& origin = {}) {
    http::request<http::string_body> req{http::verb::post, "/api/preset-file", 11};
    if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
    if (!origin.empty()) req.set(http::field::origin, origin);
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    return Request(port, std::move(req));
}

// The live preset goes down as its .brn file; a .brn file comes up and is
// loaded or saved as asked, read as every preset file is read.
TEST(WebPage, PresetFilesDownloadAndUploadToLoadOrSave) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    EXPECT_EQ(Get(s.port, "/api/preset-file").status, 401);
    const HttpResult down = Get(s.port, "/api/preset-file?token=" + s.token);
    ASSERT_EQ(down.status, 200);
    EXPECT_EQ(down.body.rfind("[Dravena_preset]\r\n", 0), 0u) << down.body.substr(0, 40);
    EXPECT_NE(down.body.find("presetname=REFERENCE SETTINGS\r\n"), std::string::npos);
    EXPECT_NE(down.contentDisposition.find("filename*=UTF-8''REFERENCE%20SETTINGS.brn"),
              std::string::npos)
        << down.contentDisposition;

    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    // Load: the live preset on every page, the one before it the backup.
    const std::string thin = "; from another machine\n[Dravena_preset]\npresetname=Thin\nmbrange=5\n";
    HttpResult r = PostPresetFile(s.port, s.token, json{{"action", "load"}, {"text", thin}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["loaded"], "Thin");
    ASSERT_TRUE(page.WaitFor("rec", [](const json& m) { return m["slot"] == 1 && RecordName(m) == "Thin"; }));
    const HttpResult again = Get(s.port, "/api/preset-file?token=" + s.token);
    EXPECT_NE(again.body.find("presetname=Thin\r\nmbrange=5\r\n"), std::string::npos);

    // Save: a preset file under the name chosen, in the preset folder.
    const std::string rock = "[Dravena_preset]\npresetname=Rock\nmbrange=9\n";
    r = PostPresetFile(s.port, s.token,
                       json{{"action", "save"}, {"name", "Uploaded"}, {"text", rock}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["saved"], "Uploaded");
    ASSERT_TRUE(page.WaitFor("list", [](const json& m) { return ListHolds(m, "Uploaded"); }));
    std::ifstream saved(dir.File("Uploaded.brn"), std::ios::binary);
    const std::string savedText((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(savedText.find("presetname=Uploaded"), std::string::npos);
    EXPECT_NE(savedText.find("mbrange=9"), std::string::npos);
    // The same name in another case is that preset: asked, then replaced.
    r = PostPresetFile(s.port, s.token,
                       json{{"action", "save"}, {"name", "UPLOADED"}, {"text", thin}}.dump());
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(json::parse(r.body)["exists"], "Uploaded");
    r = PostPresetFile(s.port, s.token,
                       json{{"action", "save"}, {"name", "UPLOADED"}, {"text", thin}, {"overwrite", true}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    std::ifstream replaced(dir.File("Uploaded.brn"), std::ios::binary);
    const std::string replacedText((std::istreambuf_iterator<char>(replaced)), std::istreambuf_iterator<char>());
    EXPECT_NE(replacedText.find("mbrange=5"), std::string::npos);

    // Refused, with the reason, and nothing changed.
    const std::string big = "[Dravena_preset]\npresetname=Big\n;" + std::string(1024 * 1024, 'x') + "\n";
    struct Case {
        const char* name;
        std::string token, body, origin;
        int status;
        const char* error;  // part of the reason, or null
    } cases[] = {
        {"no token", "", json{{"action", "load"}, {"text", rock}}.dump(), "", 401, nullptr},
        {"another site", s.token, json{{"action", "load"}, {"text", rock}}.dump(), "http://evil.example", 403, nullptr},
        {"another core's preset", s.token, json{{"action", "load"}, {"text", "[Vardo_preset]\npresetname=V\n"}}.dump(), "", 400, "no relevant data"},
        {"not a preset file", s.token, json{{"action", "save"}, {"name", "X"}, {"text", "\x01\x02 binary"}}.dump(), "", 400, "no relevant data"},
        {"larger than any preset file", s.token, json{{"action", "load"}, {"text", big}}.dump(), "", 413, "too large"},
        {"a path for a name", s.token, json{{"action", "save"}, {"name", "../Escaped"}, {"text", rock}}.dump(), "", 400, "cannot be a preset name"},
        {"the reference name", s.token, json{{"action", "save"}, {"name", "reference settings"}, {"text", rock}}.dump(), "", 400, "You don't mean that."},
        {"no action", s.token, json{{"text", rock}}.dump(), "", 400, "action"},
        {"not JSON", s.token, "action=load", "", 400, "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r = PostPresetFile(s.port, c.token, c.body, c.origin);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.error != nullptr) {
            EXPECT_NE(r.body.find(c.error), std::string::npos) << r.body;
        }
    }
    // A body beyond the limit of every other request is read only with the token:
    // without it, it is too large as before.
    const std::string longBody = json{{"action", "load"}, {"text", std::string(100000, 'x')}}.dump();
    EXPECT_EQ(PostPresetFile(s.port, "", longBody).status, 413);
    r = PostPresetFile(s.port, s.token, longBody);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("no relevant data"), std::string::npos) << r.body;
    EXPECT_FALSE(std::ifstream(dir.File("../Escaped.brn")).good());
    EXPECT_FALSE(std::ifstream(dir.File("X.brn")).good());
    const HttpResult after = Get(s.port, "/api/preset-file?token=" + s.token);
    EXPECT_NE(after.body.find("presetname=Thin\r\n"), std::string::npos);
}

// Stereo PCM written to serve's input (and its output drained) from threads of
// their own, each bounded by the stop.
class PcmFeed {
public:
    PcmFeed(ServeProcess& p, std::vector<int16_t> samples) : p_(p), samples_(std::move(samples)) {
        ::fcntl(p_.in(), F_SETFL, ::fcntl(p_.in(), F_GETFL) | O_NONBLOCK);
        writer_ = std::thread([this] { WriteUntilStopped(p_.in(), samples_.data(), samples_.size() * 2, stop_); });
        reader_ = std::thread([this] {
            char buf[65536];
            while (!stop_) {
                pollfd in{p_.out(), POLLIN, 0};
                if (::poll(&in, 1, 50) <= 0) continue;
                if (::read(p_.out(), buf, sizeof buf) <= 0) return;
            }
        });
    }
    ~PcmFeed() {
        stop_ = true;
        writer_.join();
        reader_.join();
    }

private:
    ServeProcess& p_;
    std::vector<int16_t> samples_;
    std::atomic<bool> stop_{false};
    std::thread writer_, reader_;
};

// The loudness figures once accept holds for them; a failure naming the last
// figures when that does not come within a minute.
std::optional<json> WaitForLoudness(int port, const std::string& token,
                                    const std::function<bool(const json&)>& accept) {
    json last;
    for (int i = 0; i < 3000; ++i) {
        const HttpResult r = Get(port, "/api/loudness?token=" + token);
        last = json::parse(r.body, nullptr, false);
        if (r.status == 200 && last.is_object() && accept(last)) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the loudness figures awaited did not come within a minute; last: " << last.dump();
    return std::nullopt;
}

// With bypass on, the output is the input: a stereo 1 kHz sine of peak 8000
// reads 20 log10(8000 / 32768) = -12.25 LUFS and dBTP. A reset from a page
// starts the measurement afresh.
TEST(WebPage, TheLoudnessOfTheOutputAndItsReset) {
    TempDir dir;
    Served s = StartServe(dir, {"--pcm"});
    ASSERT_GT(s.port, 0);
    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    page.Send({{"op", "bypass"}, {"value", 1}, {"seq", 1}});
    ASSERT_TRUE(page.WaitFor("ack", [](const json& m) { return m["seq"] == 1; }));

    // 460 whole blocks of 576 frames (6.008 s): serve measures every one (its ring
    // holds more than that, so however fast they come none is dropped).
    constexpr size_t kFrames = 460 * 576;
    std::vector<int16_t> tone(2 * kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        tone[2 * i] = tone[2 * i + 1] =
            static_cast<int16_t>(std::lrint(8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0)));
    }
    PcmFeed feed(*s.process, std::move(tone));
    const auto v = WaitForLoudness(s.port, s.token, [](const json& m) { return m["seconds"] == 6.0; });
    ASSERT_TRUE(v);
    const double expected = 20 * std::log10(8000.0 / 32768.0);
    for (const char* figure : {"momentary", "shortTerm", "integrated", "truePeak"}) {
        ASSERT_TRUE((*v)[figure].is_number()) << figure << ": " << v->dump();
        EXPECT_NEAR((*v)[figure].get<double>(), expected, 0.1) << figure;
    }
    EXPECT_NEAR((*v)["range"].get<double>(), 0.0, 0.1);
    EXPECT_TRUE((*v)["target"].is_null());
    EXPECT_EQ((*v)["droppedFrames"], 0);
    ASSERT_EQ((*v)["historyShortTerm"].size(), 6u);
    ASSERT_EQ((*v)["historyTruePeak"].size(), 6u);
    EXPECT_NEAR((*v)["historyShortTerm"][5].get<double>(), expected, 0.1);
    EXPECT_NEAR((*v)["historyTruePeak"][5].get<double>(), expected, 0.1);

    page.Send({{"op", "loudnessReset"}});
    const auto fresh = WaitForLoudness(s.port, s.token, [](const json& m) { return m["seconds"] == 0.0; });
    ASSERT_TRUE(fresh);
    EXPECT_TRUE((*fresh)["integrated"].is_null());
    EXPECT_TRUE((*fresh)["truePeak"].is_null());
    EXPECT_EQ((*fresh)["historyShortTerm"].size(), 0u);
}

TEST(WebPage, WithoutAudioThereIsNoLoudnessToShowOrReset) {
    TempDir dir;
    Served s = StartServe(dir);
    ASSERT_GT(s.port, 0);
    EXPECT_EQ(Get(s.port, "/api/loudness").status, 401);
    const HttpResult r = Get(s.port, "/api/loudness?token=" + s.token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body), (json{{"measured", false}}));
    Page page(s.port, s.token);
    ASSERT_TRUE(page.WaitFor("hello"));
    page.Send({{"op", "loudnessReset"}});
    const auto error = page.WaitFor("error");
    ASSERT_TRUE(error);
    EXPECT_NE((*error)["error"].get<std::string>().find("--pcm audio only"), std::string::npos);
}

}  // namespace
}  // namespace tessel::web
