// TCP listener and sessions against test clients that speak only bytes (plain
// POSIX sockets) on 127.0.0.1, with a packet host that records what it gets.
// Every wait is bounded; the inactivity time-out is shortened for the tests.
#include "transport/tcp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessel {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 5000;  // upper bound of every wait for something expected

Bytes MakePacket(uint16_t length, int32_t type, uint8_t tag) {
    Bytes p(length < 8 ? 8 : length, tag);
    p[0] = uint8_t(length);
    p[1] = uint8_t(length >> 8);
    p[2] = tag;  // the padding carries the tag, so an 8-byte packet has one too
    p[3] = 0;
    const auto t = static_cast<uint32_t>(type);
    p[4] = uint8_t(t);
    p[5] = uint8_t(t >> 8);
    p[6] = uint8_t(t >> 16);
    p[7] = uint8_t(t >> 24);
    return p;
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A free port on 127.0.0.1 as the kernel picks one (closed again at once).
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class TestClient {
public:
    explicit TestClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~TestClient() { Close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connected() const { return connected_; }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool Send(const Bytes& b) {
        return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // Exactly n bytes within timeoutMs; false on end of stream or time-out.
    bool Read(size_t n, Bytes& out, int timeoutMs = kWaitMs) {
        out.assign(n, 0);
        size_t have = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (have < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            const ssize_t r = ::recv(fd_, out.data() + have, n - have, 0);
            if (r <= 0) {
                return false;
            }
            have += static_cast<size_t>(r);
        }
        return true;
    }
    // True when the server ends the connection within timeoutMs (data that
    // arrives first is read and ignored).
    bool WaitClosed(int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) {
                return false;
            }
            uint8_t buf[256];
            if (::recv(fd_, buf, sizeof(buf), 0) <= 0) {
                return true;
            }
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Received {
    CClientTCPSession* peer;
    Bytes bytes;
};

class RecordingTcpHost : public CPacketHost {
public:
    explicit RecordingTcpHost(uint32_t timeoutMs) {
        SetListenerFactory(&CreateTcpListener);
        SetSessionTimeout(timeoutMs);
    }
    ~RecordingTcpHost() override { StopTransport(); }

    void OnPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back({peer, Bytes(packet, packet + size)});
            cv_.notify_all();
        }
        if (const uint16_t length = answerLength_.load(); length != 0) {
            // The answer carries the request's tag, as a core's reply would its data.
            const Bytes answer = MakePacket(length, 107, packet[2]);
            SendPacket(peer, answer.data(), length, SEND_REPLY);
        }
    }
    // Answers every packet from now on with one of length bytes to its sender.
    void AnswerWith(uint16_t length) { answerLength_.store(length); }
    void OnSessionConnected(CClientTCPSession*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connected_;
        cv_.notify_all();
    }
    void OnSessionDisconnected(CClientTCPSession*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++disconnected_;
        cv_.notify_all();
    }

    bool WaitUntil(const std::function<bool()>& ready, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    bool WaitPackets(size_t n) {
        return WaitUntil([&] { return received_.size() >= n; });
    }
    bool WaitLive(int n) {
        return WaitUntil([&] { return connected_ - disconnected_ == n; });
    }
    std::vector<Received> Packets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    int Disconnected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return disconnected_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> received_;
    int connected_ = 0;
    int disconnected_ = 0;
    std::atomic<uint16_t> answerLength_{0};
};

class TcpSessionTest : public ::testing::Test {
protected:
    // stallGraceMs: how long a full server lets a peer go without a whole packet
    // before its slot goes to a new one (long by default: tests of their own set it).
    void Start(uint32_t timeoutMs = CPacketHost::kDefaultSessionTimeoutMs,
               uint32_t stallGraceMs = 600000) {
        host_ = std::make_unique<RecordingTcpHost>(timeoutMs);
        host_->SetStallGrace(stallGraceMs);
        host_->StartTransport(FreePort());
        ASSERT_TRUE(host_->HasListener());
        port_ = host_->GetTcpPort();
    }
    std::unique_ptr<TestClient> Connect() {
        auto c = std::make_unique<TestClient>(port_);
        EXPECT_TRUE(c->Connected());
        return c;
    }

    std::unique_ptr<RecordingTcpHost> host_;
    uint16_t port_ = 0;
};

TEST_F(TcpSessionTest, SplitPacketArrivesWholeAndCoalescedPacketsSeparately) {
    Start();
    auto c = Connect();
    const Bytes a = MakePacket(60, 104, 0xA1);
    // One packet over four writes, the header itself split.
    ASSERT_TRUE(c->Send(Bytes(a.begin(), a.begin() + 1)));
    Sleep(20);
    ASSERT_TRUE(c->Send(Bytes(a.begin() + 1, a.begin() + 5)));
    Sleep(20);
    ASSERT_TRUE(c->Send(Bytes(a.begin() + 5, a.begin() + 30)));
    Sleep(20);
    ASSERT_TRUE(c->Send(Bytes(a.begin() + 30, a.end())));
    // Two packets in one write, then the largest legal packet.
    const Bytes b = MakePacket(8, 120, 0xB2);
    const Bytes d = MakePacket(152, 109, 0xD4);
    Bytes both = b;
    both.insert(both.end(), d.begin(), d.end());
    ASSERT_TRUE(c->Send(both));
    const Bytes big = MakePacket(32767, 104, 0xE5);
    ASSERT_TRUE(c->Send(big));
    ASSERT_TRUE(host_->WaitPackets(4));
    const auto got = host_->Packets();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].bytes, a);
    EXPECT_EQ(got[1].bytes, b);
    EXPECT_EQ(got[2].bytes, d);
    EXPECT_EQ(got[3].bytes, big);
    for (const Received& r : got) {
        EXPECT_EQ(r.peer, got[0].peer);
    }
    EXPECT_TRUE(host_->HasSessions());
    EXPECT_EQ(host_->SessionIndex(got[0].peer), 0);
}

TEST_F(TcpSessionTest, ShortPacketsAreDroppedAndTheStreamStaysInStep) {
    Start();
    auto c = Connect();
    Bytes s = {0, 0, 1, 0, 5, 0, 9, 9, 9};  // lengths 0, 1 (two bytes each), 5
    const Bytes good = MakePacket(12, 122, 0x33);
    s.insert(s.end(), good.begin(), good.end());
    ASSERT_TRUE(c->Send(s));
    ASSERT_TRUE(host_->WaitPackets(1));
    EXPECT_EQ(host_->Packets()[0].bytes, good);
}

TEST_F(TcpSessionTest, NegativeLengthDisablesDeliveryUntilTheTimeOut) {
    Start(400);
    auto bad = Connect();
    ASSERT_TRUE(bad->Send({0xFF, 0xFF}));
    ASSERT_TRUE(bad->Send(MakePacket(8, 120, 0x01)));
    ASSERT_TRUE(bad->Send(MakePacket(60, 104, 0x02)));
    Sleep(50);
    auto good = Connect();
    ASSERT_TRUE(good->Send(MakePacket(8, 101, 0x03)));
    ASSERT_TRUE(host_->WaitPackets(1));
    // The disabled session still ends by the time-out.
    EXPECT_TRUE(bad->WaitClosed(kWaitMs));
    const auto got = host_->Packets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes[2], 0x03);
}

TEST_F(TcpSessionTest, AFullServerGivesTheSlotOfAPeerWithoutAWholePacketToANewOne) {
    // No grace: any session without a whole packet may make room. The inactivity
    // time-out is off, so only the eviction can free a slot.
    Start(0, 0);
    std::vector<std::unique_ptr<TestClient>> clients;
    const Bytes whole = MakePacket(8, 120, 0x01);
    for (int i = 0; i < CPacketHost::kMaxSessions; ++i) {
        clients.push_back(Connect());
        ASSERT_TRUE(host_->WaitLive(i + 1));
        if (i == 0) {
            // The oldest peer has sent a whole packet and now idles: it keeps its slot.
            ASSERT_TRUE(clients[0]->Send(whole));
            ASSERT_TRUE(host_->WaitPackets(1));
        } else {
            // The others each hold half a packet.
            ASSERT_TRUE(clients.back()->Send(Bytes(whole.begin(), whole.begin() + 4)));
        }
    }
    // A ninth and a tenth peer get in; the oldest peers holding half a packet go.
    for (int k = 0; k < 2; ++k) {
        auto late = Connect();
        EXPECT_TRUE(clients[static_cast<size_t>(1 + k)]->WaitClosed(kWaitMs)) << k;
        ASSERT_TRUE(late->Send(MakePacket(8, 120, static_cast<uint8_t>(0x90 + k))));
        ASSERT_TRUE(host_->WaitPackets(static_cast<size_t>(2 + k)));
        EXPECT_EQ(host_->Packets().back().bytes[2], 0x90 + k);
        clients.push_back(std::move(late));
    }
    // The idle peer with whole packets is still served.
    ASSERT_TRUE(clients[0]->Send(MakePacket(8, 120, 0x77)));
    ASSERT_TRUE(host_->WaitPackets(4));
    EXPECT_EQ(host_->Packets().back().bytes[2], 0x77);
}

TEST_F(TcpSessionTest, NinthConnectionIsClosedAndAFreedSlotIsReused) {
    Start();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < CPacketHost::kMaxSessions; ++i) {
        clients.push_back(Connect());
        // One at a time, so the refusal below meets exactly eight sessions.
        ASSERT_TRUE(host_->WaitLive(i + 1));
    }
    auto ninth = Connect();
    EXPECT_TRUE(ninth->WaitClosed(kWaitMs));
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(clients[i]->Send(MakePacket(8, 120, static_cast<uint8_t>(i))));
    }
    ASSERT_TRUE(host_->WaitPackets(8));

    clients[0]->Close();
    ASSERT_TRUE(host_->WaitLive(7));
    auto again = Connect();
    ASSERT_TRUE(host_->WaitLive(8));
    ASSERT_TRUE(again->Send(MakePacket(8, 120, 0x99)));
    ASSERT_TRUE(host_->WaitPackets(9));
    EXPECT_EQ(host_->Packets()[8].bytes[2], 0x99);
}

TEST_F(TcpSessionTest, InactivityTimeOutEndsSilentSessionsOnly) {
    Start(300);
    auto idle = Connect();
    auto polling = Connect();
    auto partial = Connect();   // a packet begun and then left waiting
    auto halfHeader = Connect();
    auto trickle = Connect();   // bytes keep coming, but never a whole packet in time
    const Bytes held = MakePacket(60, 104, 0x44);
    ASSERT_TRUE(partial->Send(Bytes(held.begin(), held.begin() + 10)));
    ASSERT_TRUE(halfHeader->Send(Bytes(held.begin(), held.begin() + 4)));
    ASSERT_TRUE(host_->WaitLive(5));
    // Poll for three time-outs' worth: the polling client stays; the idle one goes,
    // and so do the ones that stopped or crawl mid-packet (the time counts from the
    // last whole packet).
    size_t sent = 0;
    bool trickleRefused = false;
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(polling->Send(MakePacket(8, 120, 0x55)));
        ++sent;
        for (int j = 0; j < 2; ++j) {
            trickleRefused = trickleRefused || !trickle->Send(Bytes(1, 60));
            Sleep(50);
        }
    }
    for (TestClient* c : {idle.get(), partial.get(), halfHeader.get(), trickle.get()}) {
        EXPECT_TRUE(c->WaitClosed(kWaitMs));
    }
    EXPECT_FALSE(polling->WaitClosed(0));
    ASSERT_TRUE(host_->WaitLive(1));
    // Nothing of the unfinished packets was delivered; the polling client's were.
    ASSERT_TRUE(host_->WaitPackets(sent));
    for (const Received& r : host_->Packets()) {
        EXPECT_EQ(r.bytes, MakePacket(8, 120, 0x55));
    }
    EXPECT_EQ(host_->Disconnected(), 4);
}

TEST_F(TcpSessionTest, EightPeersStoppedMidHeaderGiveTheirSlotsBack) {
    Start(300);
    std::vector<std::unique_ptr<TestClient>> stalled;
    for (int i = 0; i < CPacketHost::kMaxSessions; ++i) {
        stalled.push_back(Connect());
        ASSERT_TRUE(stalled.back()->Send({8, 0, 0, 0}));  // half a header, then nothing
        ASSERT_TRUE(host_->WaitLive(i + 1));
    }
    auto refused = Connect();
    EXPECT_TRUE(refused->WaitClosed(kWaitMs));  // every slot taken
    for (auto& c : stalled) {
        EXPECT_TRUE(c->WaitClosed(kWaitMs));
    }
    ASSERT_TRUE(host_->WaitLive(0));
    auto late = Connect();
    ASSERT_TRUE(host_->WaitLive(1));
    ASSERT_TRUE(late->Send(MakePacket(8, 120, 0x77)));
    ASSERT_TRUE(host_->WaitPackets(1));
    EXPECT_EQ(host_->Packets()[0].bytes, MakePacket(8, 120, 0x77));
}

TEST_F(TcpSessionTest, PeerThatNeverReadsIsDroppedWithoutHoldingUpOthers) {
    Start();
    host_->AnswerWith(32767);  // every request answered with the largest packet
    auto reader = Connect();
    auto flooder = Connect();
    ASSERT_TRUE(host_->WaitLive(2));
    const Bytes flood = MakePacket(8, 120, 0x01);
    int rounds = 0;
    // Bounded: the flooder's answers outgrow the socket buffers and its send queue
    // long before this many rounds.
    for (; rounds < 2000 && host_->Disconnected() == 0; ++rounds) {
        for (int i = 0; i < 20; ++i) flooder->Send(flood);
        // The reading peer gets each of its answers meanwhile.
        const auto tag = static_cast<uint8_t>(0x80 | (rounds & 0x3F));
        ASSERT_TRUE(reader->Send(MakePacket(8, 120, tag)));
        Bytes answer;
        ASSERT_TRUE(reader->Read(32767, answer, kWaitMs)) << "round " << rounds;
        EXPECT_EQ(answer, MakePacket(32767, 107, tag)) << "round " << rounds;
    }
    ASSERT_TRUE(host_->WaitLive(1)) << "after " << rounds << " rounds";
    EXPECT_TRUE(flooder->WaitClosed(kWaitMs));
    Bytes answer;
    ASSERT_TRUE(reader->Send(MakePacket(8, 120, 0x42)));
    ASSERT_TRUE(reader->Read(32767, answer, kWaitMs));
    EXPECT_EQ(answer, MakePacket(32767, 107, 0x42));
}

TEST_F(TcpSessionTest, PeerClosingMidPacketDeliversNothing) {
    Start();
    auto c = Connect();
    const Bytes p = MakePacket(60, 104, 0x66);
    ASSERT_TRUE(c->Send(Bytes(p.begin(), p.begin() + 30)));
    Sleep(30);
    c->Close();
    ASSERT_TRUE(host_->WaitLive(0));
    EXPECT_TRUE(host_->Packets().empty());
}

TEST_F(TcpSessionTest, SendModesReachTheRightSessions) {
    Start();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (uint8_t i = 0; i < 3; ++i) {
        clients.push_back(Connect());
        ASSERT_TRUE(clients.back()->Send(MakePacket(8, 120, i)));
        ASSERT_TRUE(host_->WaitPackets(i + 1u));
    }
    std::map<uint8_t, CClientTCPSession*> peer;
    for (const Received& r : host_->Packets()) {
        peer[r.bytes[2]] = r.peer;
    }
    ASSERT_EQ(peer.size(), 3u);
    EXPECT_EQ(host_->SessionIndex(peer[2]), 2);

    auto send = [&](CClientTCPSession* target, uint8_t tag, int mode, uint32_t size = 8) {
        const Bytes p = MakePacket(8, 107, tag);
        EXPECT_TRUE(host_->SendPacket(target, p.data(), size, mode));
    };
    CClientTCPSession* const window = reinterpret_cast<CClientTCPSession*>(1);
    send(peer[0], 1, SEND_REPLY);   // to client 0 alone
    send(peer[0], 2, SEND_OTHERS);  // to 1 and 2
    send(nullptr, 3, SEND_REPLY);   // no target: to everyone
    send(window, 4, SEND_OTHERS);   // a target that is no session excludes nobody
    send(peer[1], 5, 3);            // unknown mode: nothing
    send(nullptr, 6, SEND_ALL, 9);  // size differs from packet_length: nothing
    send(nullptr, 7, SEND_ALL);     // to everyone; ends each client's stream

    const std::vector<std::vector<uint8_t>> want = {{1, 3, 4, 7}, {2, 3, 4, 7}, {2, 3, 4, 7}};
    for (size_t i = 0; i < clients.size(); ++i) {
        std::vector<uint8_t> tags;
        Bytes p;
        while (tags.empty() || tags.back() != 7) {
            ASSERT_TRUE(clients[i]->Read(8, p)) << "client " << i;
            EXPECT_EQ(p[0], 8);
            EXPECT_EQ(p[4], 107);
            tags.push_back(p[2]);
        }
        EXPECT_EQ(tags, want[i]) << "client " << i;
    }
}

TEST_F(TcpSessionTest, StopEndsEverySessionWithinASecond) {
    Start();
    auto quiet = Connect();
    auto partial = Connect();
    auto disabled = Connect();
    ASSERT_TRUE(partial->Send({60, 0, 0}));
    ASSERT_TRUE(disabled->Send({0x00, 0x80, 1, 2, 3}));
    ASSERT_TRUE(host_->WaitLive(3));
    const auto t0 = Clock::now();
    host_->StopTransport();
    const auto elapsed = Clock::now() - t0;
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    EXPECT_FALSE(host_->IsStarted());
    EXPECT_EQ(host_->GetTcpPort(), 0);
    EXPECT_EQ(host_->Disconnected(), 3);
    for (TestClient* c : {quiet.get(), partial.get(), disabled.get()}) {
        EXPECT_TRUE(c->WaitClosed(kWaitMs));
    }
    // Nobody listens any more.
    TestClient late(port_);
    EXPECT_FALSE(late.Connected() && !late.WaitClosed(kWaitMs));
    host_->StopTransport();  // a second stop does nothing
}

TEST(TcpListenerTest, ProbesUpwardFromATakenBasePort) {
    const uint16_t base = FreePort();
    // Someone else holds the base port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(base);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    RecordingTcpHost first(CPacketHost::kDefaultSessionTimeoutMs);
    RecordingTcpHost second(CPacketHost::kDefaultSessionTimeoutMs);
    first.StartTransport(base);
    second.StartTransport(base);
    EXPECT_GT(first.GetTcpPort(), base);
    EXPECT_LT(first.GetTcpPort(), base + CPacketHost::kPortsTried);
    EXPECT_GT(second.GetTcpPort(), first.GetTcpPort());
    EXPECT_LT(second.GetTcpPort(), base + CPacketHost::kPortsTried);
    ::close(fd);
}

TEST(TcpListenerTest, ListenerIsBuiltOnlyOnAFreePort) {
    const uint16_t port = FreePort();
    auto first = CreateTcpListener("127.0.0.1", port, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CreateTcpListener("127.0.0.1", port, nullptr), nullptr);
}

// The listen address binds exactly as given or not at all. Text the library
// would silently take for "any address" (0.0.0.0) is refused, and a host name or
// a short form binds the address it stands for, which the listener reports.
TEST(TcpListenerTest, BindsExactlyTheAddressGivenOrNothing) {
    const struct {
        const char* text;
        const char* bound;  // null: refused
        bool ipv6;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", false},
        {"127.1", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"999.1.1.1", nullptr, false},
        {"not.a.host.invalid", nullptr, false},
        {"", nullptr, false},
        {"[127.0.0.1]", nullptr, false},
        {"[::1", nullptr, false},
        {"::zz", nullptr, false},
        {"192.0.2.1", nullptr, false},  // TEST-NET-1: an address, but not this machine's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const uint16_t port = FreePort();
        auto listener = CreateTcpListener(c.text, port, nullptr);
        if (c.bound == nullptr) {
            EXPECT_EQ(listener, nullptr);
            continue;
        }
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(listener->BoundAddress(), c.bound);
        EXPECT_EQ(listener->BoundIpv6(), c.ipv6);
        ListenAddress resolved;
        std::string error;
        ASSERT_TRUE(ResolveListenAddress(c.text, resolved, error)) << error;
        EXPECT_EQ(resolved.numeric, c.bound);
        EXPECT_EQ(FormatHostPort(resolved, 5000),
                  c.ipv6 ? std::string("[") + c.bound + "]:5000" : std::string(c.bound) + ":5000");
    }
}

TEST(TcpListenerTest, ResolveSaysWhyAnAddressIsRefused) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"999.1.1.1", "neither an IPv4 address nor a host name that resolves"},
        {"[127.0.0.1]", "brackets are for IPv6 addresses"},
        {"1::2::3", "not an IPv6 address"},
        {"", "no address given"},
    };
    for (const auto& c : cases) {
        ListenAddress out;
        std::string error;
        EXPECT_FALSE(ResolveListenAddress(c.text, out, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    ListenAddress remote;
    std::string error;
    ASSERT_TRUE(ResolveListenAddress("192.0.2.1", remote, error));
    EXPECT_FALSE(CanBindAddress(remote, error));
    EXPECT_EQ(error, std::strerror(EADDRNOTAVAIL));
    ASSERT_TRUE(ResolveListenAddress("::1", remote, error));
    EXPECT_TRUE(CanBindAddress(remote, error)) << error;
}

// An IPv6 listener serves a real IPv6 client like any other.
TEST(TcpListenerTest, Ipv6LoopbackSessionDeliversAndAnswers) {
    auto host = std::make_unique<RecordingTcpHost>(CPacketHost::kDefaultSessionTimeoutMs);
    host->SetListenAddress("::1");
    const uint16_t base = FreePort();
    host->StartTransport(base);
    ASSERT_NE(host->GetTcpPort(), 0);
    EXPECT_EQ(host->GetBoundAddress(), "::1");
    EXPECT_TRUE(host->IsBoundIpv6());
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(host->GetTcpPort());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const Bytes packet = MakePacket(12, 77, 5);
    ASSERT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), 12);
    EXPECT_TRUE(host->WaitPackets(1));
    ::close(fd);
    host->StopTransport();
}

// Many clients that connect at once are all queued by the kernel for the accept
// loop (here not even running), none left to send its SYN again a second later.
TEST(TcpListenerTest, HundredQuickConnectsAreAllQueued) {
    constexpr int kClients = 100;
    const uint16_t port = FreePort();
    auto listener = CreateTcpListener("127.0.0.1", port, nullptr);
    ASSERT_NE(listener, nullptr);
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS);
        fds.push_back(fd);
    }
    // Nobody accepts, so a connection that was not queued never completes: the
    // count cannot change by waiting longer; the wait only bounds the test.
    int connected = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (int fd : fds) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) == 1) {
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            connected += error == 0;
        }
        ::close(fd);
    }
    EXPECT_EQ(connected, kClients);
}

TEST(TcpListenerTest, PortsTriedStopAtTheTopOfTheRange) {
    const struct {
        int base;
        int tried;
    } cases[] = {{1, 1000}, {5000, 1000}, {64536, 1000}, {64537, 999}, {65500, 36}, {65535, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CPacketHost::PortsTriedFrom(c.base), c.tried) << c.base;
    }
}

TEST(SocketErrorNameTest, WinsockNamesAndPosixMapping) {
    const struct {
        int code;
        const char* name;
    } table[] = {{10004, "WSAEINTR"},
                 {10035, "WSAEWOULDBLOCK"},
                 {10054, "WSAECONNRESET"},
                 {10060, "WSAETIMEDOUT"},
                 {10093, "WSANOTINITIALISED"},
                 {10053, "WSAECONNABORTED"},
                 {0, ""},
                 {10055, ""}};
    for (const auto& row : table) {
        EXPECT_STREQ(SocketErrorName(row.code), row.name) << row.code;
    }
    EXPECT_STREQ(SocketErrorName(WsaCodeFromErrno(ECONNRESET)), "WSAECONNRESET");
    EXPECT_STREQ(SocketErrorName(WsaCodeFromErrno(EAGAIN)), "WSAEWOULDBLOCK");
    EXPECT_STREQ(SocketErrorName(WsaCodeFromErrno(EPIPE)), "");
}

}  // namespace
}  // namespace tessel
