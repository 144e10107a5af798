// Packet lists and delivery: the road from the session readers to the core.
//
// Session reader threads (up to 8) copy every whole packet into a CPacketItem and
// insert it into the handler's CPacketList. CPacketHost, a base of the controller,
// owns that list and one worker thread that drains it into OnPacket, so the core
// handles remote packets on one thread of its own, one at a time, in arrival order.
// CPacketHandler is all that the transport sees of the controller.
//
// The TCP listener (transport/tcp_session.h) exists only in the native build. The
// host reaches it through the CPacketListener interface and a factory that the
// owner installs with SetListenerFactory; without a factory (the Windows build)
// StartTransport with a non-zero port runs the worker, binds nothing and says so in
// its trace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessel {

// A remote peer: the session that received a packet. Compared by identity only;
// the transport never dereferences a peer that is not in its session registry.
class CClientTCPSession;

// Send modes of SendPacket.
enum SendMode : int {
    SEND_REPLY = 0,   // to the target alone (to every session when the target is null)
    SEND_ALL = 1,     // to every session
    SEND_OTHERS = 2,  // to every session except the target
};

// An auto-reset event: Set wakes one Wait (or the next one); several Sets before a
// Wait collapse into one wake-up.
class CPacketEvent {
public:
    void Set();
    // Waits at most timeoutMs; true when the event was set (and is now reset).
    bool Wait(unsigned timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// One queued packet: a private copy of its bytes, their number and the peer that
// sent it. Immutable once built, so it needs no lock of its own.
class CPacketItem {
public:
    // Copies size bytes; null when the copy cannot be allocated.
    static std::unique_ptr<CPacketItem> Create(CClientTCPSession* peer, const void* data,
                                               uint32_t size);
    virtual ~CPacketItem();

    CClientTCPSession* GetPeer() const { return peer_; }
    const uint8_t* GetData() const { return data_.get(); }
    uint32_t GetSize() const { return size_; }

private:
    CPacketItem(CClientTCPSession* peer, std::unique_ptr<uint8_t[]> data, uint32_t size);

    CClientTCPSession* const peer_;
    const std::unique_ptr<uint8_t[]> data_;
    const uint32_t size_;
};

// A locked first-in first-out list of received packets with an event that wakes
// the consumer. It owns the items it holds.
//
// The list is bounded, so that peers that send faster than the worker handles
// cannot make it grow without end: an insert that would take it past kMaxItems
// items or kMaxBytes bytes of packet data is refused, and the session holds its
// packet until there is room again.
class CPacketList {
public:
    // Far more than eight peers that wait for their answers ever have in flight;
    // at the largest packet (32767 bytes) the byte bound is reached first.
    static constexpr uint32_t kMaxItems = 1024;
    static constexpr uint32_t kMaxBytes = 2u * 1024u * 1024u;

    // Posted to the notify window on every insert (WM_USER + 1234), both
    // parameters 0.
    static constexpr unsigned kArrivalMessage = 2258;
    // Posts message to window; supplied by whoever registers a window (the
    // transport itself makes no window-system call).
    using NotifyPoster = void (*)(intptr_t window, unsigned message);

    CPacketList();
    CPacketList(const CPacketList&) = delete;
    CPacketList& operator=(const CPacketList&) = delete;
    virtual ~CPacketList();

    // Appends the item and takes it (item becomes null). A closed or full list, or
    // a null item, is refused: false, and the item stays with the caller.
    bool Insert(std::unique_ptr<CPacketItem>& item);
    bool IsClosed() const { return closed_.load(); }
    bool HasItems();
    // The front item, now owned by the caller; null when closed or empty.
    std::unique_ptr<CPacketItem> Pop();
    // The event signalled on every insert; null when closed.
    CPacketEvent* GetEvent();
    // Signals the event (used to wake the consumer so that it notices a stop).
    void Wake();
    // Number of undelivered items, read without the lock (may lag by one
    // operation).
    uint32_t GetPendingCount() const { return pending_.load(); }
    void SetNotifyWindow(intptr_t window, NotifyPoster poster);
    // Destroys every item.
    void Clear();
    // Destroys every item that came from peer; the others keep their order.
    void FlushPacketsFrom(CClientTCPSession* peer);

private:
    std::mutex mutex_;
    std::list<std::unique_ptr<CPacketItem>> items_;  // guarded by mutex_
    uint32_t count_ = 0;                             // guarded by mutex_
    uint32_t bytes_ = 0;                             // packet bytes held; guarded by mutex_
    std::atomic<bool> closed_{false};
    std::atomic<uint32_t> pending_{0};
    CPacketEvent event_;
    std::atomic<intptr_t> notifyWindow_{0};
    std::atomic<NotifyPoster> notifyPoster_{nullptr};
};

// What the transport sees of the controller.
class CPacketHandler {
public:
    virtual ~CPacketHandler() = default;
    // One received packet, on the worker thread; packet holds size bytes (at
    // least the 8-byte header; the type-specific size checks are the handler's).
    virtual void OnPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) = 0;
    // The list into which sessions deliver.
    virtual CPacketList* GetPacketList() = 0;
    virtual void OnSessionConnected(CClientTCPSession* /*session*/) {}
    // Called just before a session is destroyed.
    virtual void OnSessionDisconnected(CClientTCPSession* /*session*/) {}
    // Whether to accept one more session while currentCount exist.
    virtual bool AcceptSession(int /*currentCount*/) { return true; }
};

// How long a session may go without a whole packet (holding part of one, or none
// since it connected) before a full server gives its slot to a new peer: a peer
// that sends a packet at once needs milliseconds, and a few seconds is plenty.
inline constexpr uint32_t kDefaultStallGraceMs = 3000;

// The TCP listener as the host uses it (implemented by CServerTCPSession).
class CPacketListener {
public:
    virtual ~CPacketListener() = default;
    virtual bool SendPacket(CClientTCPSession* target, const void* packet, uint32_t size,
                            int mode) = 0;
    // Asks every session to end and the accept loop to stop.
    virtual void StopAllSessions() = 0;
    virtual bool HasSessions() = 0;
    virtual int SessionIndex(CClientTCPSession* session) = 0;
    // Inactivity time-out for sessions accepted from now on; 0 = none.
    virtual void SetSessionTimeout(uint32_t ms) = 0;
    // When the owner refuses a new session because all slots are taken, the oldest
    // session that has sent no whole packet (or holds part of one) for this long
    // is ended and the new one is taken instead. Idle peers that have sent whole
    // packets keep their slots.
    virtual void SetStallGrace(uint32_t /*ms*/) {}
    // Starts the accept thread.
    virtual void Start() = 0;
    // The address the listener is bound to as numbers ("127.0.0.1", "::1").
    virtual std::string BoundAddress() const { return {}; }
    virtual bool BoundIpv6() const { return false; }
};

// Builds a listener bound to address:port delivering to owner; null when the port
// cannot be bound (or when the build has no TCP listener).
using ListenerFactory = std::unique_ptr<CPacketListener> (*)(const char* address, uint16_t port,
                                                             CPacketHandler* owner);

// The packet endpoint: list, worker thread and listener.
//
// Requests whose handling may take long (IsSlowPacket: the preset list, which
// reads every file of the preset directory) are passed by the worker to a second
// thread with a list of its own, OnSlowPacket, so that the answers to every other
// request, the meters above all, never wait behind them. The answer to a slow
// request may therefore come after the answers to later requests; each answer is
// a whole packet of its own type.
class CPacketHost : public CPacketHandler {
public:
    static constexpr int kMaxSessions = 8;
    static constexpr uint32_t kDefaultSessionTimeoutMs = 30000;
    static constexpr int kPortsTried = 1000;
    // The protocol has no login: by default only this machine can connect.
    static constexpr const char* kDefaultListenAddress = "127.0.0.1";

    CPacketHost();
    ~CPacketHost() override;

    CPacketList* GetPacketList() override { return &list_; }
    // At most kMaxSessions sessions at once.
    bool AcceptSession(int currentCount) override { return currentCount < kMaxSessions; }

    // Settings read by StartTransport.
    void SetListenerFactory(ListenerFactory factory) { factory_ = factory; }
    // The address to bind; another address than the loopback only when the
    // operator names it. Copies at most 255 characters.
    void SetListenAddress(const char* address);
    // Inactivity time-out of sessions in milliseconds (kDefaultSessionTimeoutMs
    // unless changed); 0 = none.
    void SetSessionTimeout(uint32_t ms) { sessionTimeoutMs_ = ms; }
    // See CPacketListener::SetStallGrace (kDefaultStallGraceMs unless changed).
    void SetStallGrace(uint32_t ms) { stallGraceMs_ = ms; }

    // Port 0: nothing at all. Otherwise tries basePort, basePort + 1, ... (low 16
    // bits, kPortsTried ports) until a listener is built, then starts the worker
    // and the listener. Without a listener the worker still runs.
    void StartTransport(int basePort);
    // Ends every session, stops the worker (no OnPacket call after this returns;
    // queued packets stay in the list) and destroys the listener.
    void StopTransport();

    bool IsStarted() const { return started_.load(); }
    // The bound port, 0 when there is no listener.
    uint16_t GetTcpPort() const { return port_.load(); }
    // The bound address as numbers ("127.0.0.1", "::1"), empty without a listener.
    std::string GetBoundAddress() const { return listener_ ? listener_->BoundAddress() : ""; }
    bool IsBoundIpv6() const { return listener_ ? listener_->BoundIpv6() : false; }
    // How many ports StartTransport tries from basePort: kPortsTried, fewer near
    // the top of the range (from 65500 only the 36 up to 65535).
    static int PortsTriedFrom(int basePort);
    bool HasListener() const { return listener_ != nullptr; }
    // Sends through the listener; false without one.
    bool SendPacket(CClientTCPSession* target, const void* packet, uint32_t size, int mode);
    bool HasSessions();
    int SessionIndex(CClientTCPSession* session);
    // Drops the packets of peer still waiting in either list (the peer is gone).
    void DropPacketsFrom(CClientTCPSession* peer);
    // Slow requests waiting for the slow-request thread.
    uint32_t SlowPending() const { return slowList_.GetPendingCount(); }

protected:
    // Whether a packet goes to the slow-request thread; none by default.
    virtual bool IsSlowPacket(const uint8_t* /*packet*/, uint32_t /*size*/) { return false; }
    // A slow packet, on the slow-request thread (one at a time, in arrival order
    // among the slow ones). By default handled as any other packet.
    virtual void OnSlowPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) {
        OnPacket(peer, packet, size);
    }

private:
    void WorkerLoop();
    void SlowWorkerLoop();

    CPacketList list_;
    CPacketList slowList_;
    ListenerFactory factory_ = nullptr;
    std::string listenAddress_ = kDefaultListenAddress;
    uint32_t sessionTimeoutMs_ = kDefaultSessionTimeoutMs;
    uint32_t stallGraceMs_ = kDefaultStallGraceMs;
    std::thread worker_;
    std::thread slowWorker_;
    std::atomic<bool> running_{false};
    std::atomic<int> workerAlive_{0};
    std::atomic<bool> started_{false};
    // Set before the worker starts and reset after it has been joined, so the
    // worker reads it without a lock.
    std::unique_ptr<CPacketListener> listener_;
    std::atomic<uint16_t> port_{0};
};

}  // namespace tessel
