// TCP sessions: the listener (CServerTCPSession) and one CClientTCPSession per
// accepted connection, on the sockets of GNU Common C++ (ost::TCPSocket or, for an
// IPv6 address, ost::TCPV6Socket for the listening socket, ost::TCPStream for an
// accepted connection). Native build only.
//
// The listen address binds exactly as given or not at all: text that is no
// address and no host name the resolver knows is refused (the library would take
// it for "any address"), and after the bind the socket's own address must be the
// one asked for.
//
// Threads are std::thread, joined by their owners: the library's own thread class
// joins itself when its run step returns, after which its owner can no longer join
// it, so a finished session's thread would never be reaped.
//
// Each session's reader cuts the byte stream into packets with PacketCutter and
// delivers every whole packet to its owner's CPacketList. All socket waits are
// bounded (250 ms for accepts, 100 ms for input and output), so every thread
// notices a stop within a fraction of a second.
//
// Hostile or stuck peers cannot hold the server:
// - the inactivity time-out counts from the last whole packet, also while a packet
//   has begun and its rest does not come;
// - a send never waits for the peer: what the socket does not take at once goes
//   into the session's bounded send queue, which the reader thread drains as the
//   peer reads; a peer that lets the queue overflow is dropped;
// - a full packet list holds the reader that delivers (and so, through TCP, its
//   peer) until the worker has made room.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/packet_list.h"

namespace tessel {

// Connections the kernel completes and queues for the accept loop: enough for a
// burst of clients that all connect at once (a backlog of 5 made some of 100
// quick connects wait about a second for the client's SYN to be sent again). The
// kernel caps it at net.core.somaxconn.
inline constexpr int kListenBacklog = 1024;

// A listen address as the operator gives it, resolved: an IPv4 address
// ("127.0.0.1"), an IPv6 address bare or in brackets ("::1", "[::1]"), or a host
// name, which stands for its first address ("localhost": 127.0.0.1).
struct ListenAddress {
    bool ipv6 = false;
    std::string numeric;  // the address as numbers, "127.0.0.1" or "::1"
};
// False with the reason ("not an IPv6 address", ...) when text is no address and
// no known host name.
bool ResolveListenAddress(const std::string& text, ListenAddress& out, std::string& error);
// "127.0.0.1:5000", "[::1]:5000".
std::string FormatHostPort(const ListenAddress& address, uint16_t port);
// Whether the address is one of this machine's (a listening socket on it can be
// bound at some port); false with the system's reason otherwise.
bool CanBindAddress(const ListenAddress& address, std::string& error);

class ListenSocket;

class CLockedListItem;

// A mutex-guarded list of items with a second count that is read without the lock.
class CLockedList {
public:
    CLockedList() = default;
    CLockedList(const CLockedList&) = delete;
    CLockedList& operator=(const CLockedList&) = delete;
    virtual ~CLockedList() = default;

    // Called after the last item has left.
    virtual void OnListEmpty() {}

    // Number of items, without the lock (may lag by one insertion or removal).
    int AtomicCount() const { return atomicCount_.load(); }
    std::mutex& Mutex() { return mutex_; }
    // The items; only while Mutex() is held.
    const std::list<CLockedListItem*>& ItemsLocked() const { return items_; }
    int CountLocked() const { return count_; }

private:
    friend class CLockedListItem;
    void Insert(CLockedListItem* item);
    void Remove(CLockedListItem* item);

    std::mutex mutex_;
    std::list<CLockedListItem*> items_;
    int count_ = 0;
    std::atomic<int> atomicCount_{0};
};

// An object that is in a CLockedList between Link() and Unlink() (the destructor
// unlinks too). Linking is left to the derived class, at the end of its
// constructor, so that nobody walking the list sees a half-built object.
class CLockedListItem {
public:
    explicit CLockedListItem(CLockedList& list) : list_(list) {}
    CLockedListItem(const CLockedListItem&) = delete;
    CLockedListItem& operator=(const CLockedListItem&) = delete;
    virtual ~CLockedListItem();

protected:
    void Link();
    void Unlink();

private:
    CLockedList& list_;
    bool linked_ = false;
};

class SessionSocket;

// One accepted connection with its reader thread.
class CClientTCPSession : public CLockedListItem {
public:
    // Accepts the pending connection of server and registers the session. The
    // reader does not run until Start.
    CClientTCPSession(ListenSocket& server, CLockedList& registry, CPacketHandler* owner);
    ~CClientTCPSession() override;

    // False when the accept failed; such a session is destroyed unstarted.
    bool IsConnected() const;
    void Start();

    // Bytes of answers a session holds for a peer that does not read them (beyond
    // what the socket buffers take): many meter answers, and more than the largest
    // packet (32767 bytes).
    static constexpr uint32_t kSendQueueBytes = 256u * 1024u;

    // Inactivity time-out in milliseconds (0 = none), counted from now.
    void SetTimeout(uint32_t ms);
    // Sends one whole packet; size must equal the packet's packet_length. Never
    // waits for the peer: what the socket does not take goes into the send queue.
    // False (and the session marked for deletion) when the queue cannot take it.
    bool Send(const void* packet, uint32_t size);
    // Bytes waiting in the send queue.
    uint32_t QueuedBytes() const { return queued_.load(); }

    bool GetExit() const { return exit_.load(); }
    void SetExit(bool flag) { exit_.store(flag); }
    bool IsDeleteReady() const { return m_bDeleteReady.load(); }
    bool IsDisabled() const { return disabled_.load(); }
    bool IsReaderFinished() const { return readerFinished_.load(); }

    // True when the peer has sent no whole packet since it connected, or holds
    // part of one, and the last whole packet (or the connection) is at least
    // graceMs old: a slot a full server may take back for a new peer.
    bool IsStalled(uint32_t now, uint32_t graceMs) const;
    // Ends the session (the reader notices within its 100 ms wait).
    void Evict() { m_bDeleteReady.store(true); }

private:
    void Reader();
    // Receives and cuts until one packet step is done (a packet delivered or
    // dropped, or the session disabled); false when the session must end.
    bool ReceiveStep(class PacketCutter& cutter);
    void Drain(class PacketCutter& cutter);
    // Waits at most timeoutMs for input, sending queued bytes as the socket takes
    // them; true when input (or an error or hang-up) is there to be read.
    bool WaitInput(int timeoutMs);
    // True once no whole packet has come for longer than the time-out.
    bool TimedOut();
    // Sends what the socket takes of the queue without waiting; false on a socket
    // error (the session is then marked for deletion). sendMutex_ must be held.
    bool FlushLocked();
    void FlushSendQueue();
    void Deliver(const uint8_t* packet, uint32_t size);

    std::unique_ptr<SessionSocket> socket_;
    CPacketHandler* const owner_;
    std::thread thread_;
    std::mutex sendMutex_;
    // Unsent bytes are sendQueue_[sendHead_ ...]; both guarded by sendMutex_. The
    // capacity is reserved once, so appending never allocates.
    std::vector<uint8_t> sendQueue_;
    size_t sendHead_ = 0;
    std::atomic<uint32_t> queued_{0};
    std::atomic<bool> exit_{false};
    std::atomic<bool> m_bDeleteReady{false};
    std::atomic<bool> disabled_{false};
    std::atomic<bool> readerFinished_{false};
    std::atomic<uint32_t> lastReceive_{0};
    std::atomic<uint32_t> timeoutMs_{0};
    std::atomic<uint32_t> lastWhole_{0};     // tick of the connection or the last whole packet
    std::atomic<bool> anyWhole_{false};      // a whole packet has come
    std::atomic<bool> holding_{false};       // part of a packet is in
};

// The listening socket with its accept thread and the registry of live sessions.
class CServerTCPSession : public CPacketListener {
public:
    // Binds address:port (see ResolveListenAddress) with kListenBacklog. Throws
    // nothing; Bound() tells whether exactly that address and port were bound.
    CServerTCPSession(const char* address, uint16_t port, CPacketHandler* owner);
    ~CServerTCPSession() override;

    bool Bound() const;
    uint16_t Port() const { return port_; }
    // The address the socket is bound to, as the system reports it ("127.0.0.1",
    // "::1"); empty when not bound.
    std::string BoundAddress() const override { return boundAddress_; }
    bool BoundIpv6() const override { return boundIpv6_; }

    bool SendPacket(CClientTCPSession* target, const void* packet, uint32_t size,
                    int mode) override;
    void StopAllSessions() override;
    bool HasSessions() override;
    int SessionIndex(CClientTCPSession* session) override;
    void SetSessionTimeout(uint32_t ms) override { sessionTimeoutMs_.store(ms); }
    void SetStallGrace(uint32_t ms) override { stallGraceMs_.store(ms); }
    void Start() override;

    int SessionCount() { return registry_.AtomicCount(); }

private:
    void AcceptLoop();
    void ReapFinished();
    // Ends the oldest stalled session (IsStalled); false when there is none.
    bool EvictOldestStalled();

    std::unique_ptr<ListenSocket> socket_;
    uint16_t port_;
    std::string boundAddress_;
    bool boundIpv6_ = false;
    CPacketHandler* const owner_;
    CLockedList registry_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint32_t> sessionTimeoutMs_{0};
    std::atomic<uint32_t> stallGraceMs_{kDefaultStallGraceMs};
};

// The ListenerFactory of the native build: a CServerTCPSession, or null when the
// port cannot be bound.
std::unique_ptr<CPacketListener> CreateTcpListener(const char* address, uint16_t port,
                                                   CPacketHandler* owner);

// The name of a Winsock error code ("WSAECONNRESET" for 10054), "" for other codes.
const char* SocketErrorName(int wsaCode);
// The Winsock code of a POSIX errno value (0 when it has none).
int WsaCodeFromErrno(int error);

}  // namespace tessel
