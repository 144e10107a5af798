/*
 * Runs the server side of the TCP link: a listener thread accepts connections on one resolved
 * address and port, and each accepted connection becomes a session with its own reader thread.
 * Readers pass received bytes through a PacketCutter and hand whole packets to the owner's packet
 * list. Replies go into per-session send queues that are written without blocking and flushed
 * again when poll reports room. Live sessions sit in a locked registry that send walks, eviction
 * and reaping all lock; sessions are deleted by the accept thread or the server's destructor, each
 * after the owner is told of the disconnect.
 */
#include "transport/tcp_session.h"

#include <commoncpp/config.h>
#include <commoncpp/address.h>
#include <commoncpp/exception.h>
#include <commoncpp/socket.h>
#include <commoncpp/tcp.h>
#include <commoncpp/thread.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "transport/debug.h"
#include "transport/packet_cutter.h"
#include "transport/packets.h"

namespace tessel {

namespace {

// Gives a pointer as an integer for the %lx fields of the debug output.
unsigned long Addr(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// errno goes through the WSA-style code table, so an errno without a mapping prints an empty name
// between the arrows.
void LogSocketError(int error) {
    DebugPrint("SOCKET ERROR! ->%s<-\n", SocketErrorName(WsaCodeFromErrno(error)));
}

}  // namespace

// The accepted connection: the library's TCP stream, used for the accept, the
// peer check and the socket options; data goes through the handle directly, with
// bounded waits.
class SessionSocket : public ost::TCPStream {
public:
    // Constructing the stream from the listening socket performs the accept, as
    // ListenSocketOf::Accept relies on.
    explicit SessionSocket(ost::TCPSocket& server) : ost::TCPStream(server, false, 0) {}
    explicit SessionSocket(ost::TCPV6Socket& server) : ost::TCPStream(server, false, 0) {}
    // The descriptor used for poll, recv and send; IsConnected treats a negative value as a failed
    // accept.
    int Handle() const { return so; }
    void KeepAliveOff() { setKeepAlive(false); }
};

// The listening socket of either family.
class ListenSocket {
public:
    // Lets the server hold an IPv4 or an IPv6 listener behind one pointer.
    virtual ~ListenSocket() = default;
    virtual int Handle() = 0;
    virtual bool IsPendingConnection(int timeoutMs) = 0;
    virtual void Reject() = 0;
    virtual std::unique_ptr<SessionSocket> Accept() = 0;
};

namespace {

// Wraps the library's TCPSocket or TCPV6Socket, bound with a backlog of kListenBacklog.
template <class Socket>
class ListenSocketOf : public ListenSocket {
public:
    template <class Address>
    ListenSocketOf(const Address& address, uint16_t port)
        : socket_(address, port, kListenBacklog) {}
    int Handle() override { return socket_.getSocket(); }
    bool IsPendingConnection(int timeoutMs) override {
        return socket_.isPendingConnection(static_cast<timeout_t>(timeoutMs));
    }
    void Reject() override { socket_.reject(); }
    std::unique_ptr<SessionSocket> Accept() override {
        // Each call accepts one pending connection into a new SessionSocket.
        return std::make_unique<SessionSocket>(socket_);
    }

private:
    Socket socket_;
};

// "[::1]" becomes "::1"; text with a bracket at only one end is returned unchanged.
std::string StripBrackets(const std::string& text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// Binds a listening socket of the address's family; null when the library
// refuses (it reports a failed bind by throwing an exception object or the socket
// itself, depending on the calling thread, or on threads it does not know by
// closing the socket).
std::unique_ptr<ListenSocket> BindListenSocket(const ListenAddress& address, uint16_t port) {
    std::unique_ptr<ListenSocket> socket;
    try {
        if (address.ipv6) {
            const ost::IPV6Address bind(address.numeric.c_str());
            socket = std::make_unique<ListenSocketOf<ost::TCPV6Socket>>(bind, port);
        } else {
            const ost::IPV4Address bind(address.numeric.c_str());
            socket = std::make_unique<ListenSocketOf<ost::TCPSocket>>(bind, port);
        }
    } catch (ost::SockException&) {
        socket.reset();
    } catch (ost::Socket*) {
        socket.reset();
    } catch (...) {
        socket.reset();
    }
    // A listener that was built but holds a negative handle also counts as a failed bind.
    if (socket && socket->Handle() < 0) {
        socket.reset();
    }
    return socket;
}

// The socket's own address as numbers, and its port.
bool LocalAddress(int fd, bool& ipv6, std::string& numeric, uint16_t& port) {
    // getsockname reports the address and port the kernel actually bound, which the server
    // constructor compares with what was asked for.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return false;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
        ipv6 = false;
        // Ports arrive in network byte order and are converted with ntohs.
        port = ntohs(in->sin_port);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return false;
    } else if (local.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&local);
        ipv6 = true;
        port = ntohs(in6->sin6_port);
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return false;
    } else {
        return false;
    }
    numeric = text;
    return true;
}

}  // namespace

// ---- listen addresses ----

bool ResolveListenAddress(const std::string& text, ListenAddress& out, std::string& error) {
    // Brackets are removed first, so "[::1]" and "::1" both take the IPv6 path.
    const std::string host = StripBrackets(text);
    char numeric[INET6_ADDRSTRLEN] = {};
    if (host.empty()) {
        error = "no address given";
        return false;
    }
    // The library takes text it cannot resolve for the "any" address (0.0.0.0 or
    // ::) with no address in its list; only text that yields an address counts.
    if (host.find(':') != std::string::npos) {
        // A colon anywhere marks the text as IPv6.
        const ost::IPV6Address address(host.c_str());
        if (address.getAddressCount() == 0) {
            error = "not an IPv6 address";
            return false;
        }
        // Only the first address is used. inet_ntop gives its canonical text, so "0:0::1" is
        // stored as "::1" and later compares equal to what getsockname reports.
        const in6_addr first = address.getAddress(0);
        ::inet_ntop(AF_INET6, &first, numeric, sizeof numeric);
        out.ipv6 = true;
    } else {
        // The two strings differ only when brackets were removed, which is refused for IPv4 text
        // and host names.
        if (text != host) {
            error = "brackets are for IPv6 addresses";
            return false;
        }
        // Host names also resolve here; the first IPv4 result is taken.
        const ost::IPV4Address address(host.c_str());
        if (address.getAddressCount() == 0) {
            error = "neither an IPv4 address nor a host name that resolves";
            return false;
        }
        const in_addr first = address.getAddress(0);
        ::inet_ntop(AF_INET, &first, numeric, sizeof numeric);
        out.ipv6 = false;
    }
    out.numeric = numeric;
    return true;
}

std::string FormatHostPort(const ListenAddress& address, uint16_t port) {
    return address.ipv6 ? "[" + address.numeric + "]:" + std::to_string(port)
                        : address.numeric + ":" + std::to_string(port);
}

// Binds a throwaway socket to the address with port 0 (left zero by the value-initialised
// sockaddr) and closes it again, so success only shows that the address can be bound on this
// machine.
bool CanBindAddress(const ListenAddress& address, std::string& error) {
    // Port 0: the system picks a free port, so only the address is tried.
    const int fd = ::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int rc;
    if (address.ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address.numeric.c_str(), &a.sin6_addr);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.numeric.c_str(), &a.sin_addr);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // errno is saved before close, which may overwrite it.
    const int bindError = errno;
    ::close(fd);
    if (rc != 0) {
        error = std::strerror(bindError);
        return false;
    }
    return true;
}

// ---- socket error names ----

const char* SocketErrorName(int wsaCode) {
    // Any code outside the table gives an empty name.
    switch (wsaCode) {
        case 10004: return "WSAEINTR";
        case 10014: return "WSAEFAULT";
        case 10022: return "WSAEINVAL";
        case 10035: return "WSAEWOULDBLOCK";
        case 10036: return "WSAEINPROGRESS";
        case 10038: return "WSAENOTSOCK";
        case 10040: return "WSAEMSGSIZE";
        case 10045: return "WSAEOPNOTSUPP";
        case 10050: return "WSAENETDOWN";
        case 10052: return "WSAENETRESET";
        case 10053: return "WSAECONNABORTED";
        case 10054: return "WSAECONNRESET";
        case 10057: return "WSAENOTCONN";
        case 10058: return "WSAESHUTDOWN";
        case 10060: return "WSAETIMEDOUT";
        case 10093: return "WSANOTINITIALISED";
        default: return "";
    }
}

// Any errno without a row gives 0, which SocketErrorName turns into an empty name.
int WsaCodeFromErrno(int error) {
    switch (error) {
        case EINTR: return 10004;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EWOULDBLOCK: return 10035;
        case EINPROGRESS: return 10036;
        case ENOTSOCK: return 10038;
        case EMSGSIZE: return 10040;
        case EOPNOTSUPP: return 10045;
        case ENETDOWN: return 10050;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return 10054;
        case ENOTCONN: return 10057;
        case ESHUTDOWN: return 10058;
        case ETIMEDOUT: return 10060;
        default: return 0;
    }
}

// ---- CLockedList ----

void CLockedList::Insert(CLockedListItem* item) {
    {
        // count_ changes under the mutex for the locked readers; atomicCount_ follows outside it
        // for callers that read the count without locking.
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
        ++count_;
    }
    atomicCount_.fetch_add(1);
    DebugPrint("list item %lx inserted\n", Addr(item));
}

void CLockedList::Remove(CLockedListItem* item) {
    bool empty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.remove(item);
        --count_;
        // Emptiness is decided under the lock, but OnListEmpty runs only after the lock is
        // released.
        empty = count_ == 0;
    }
    atomicCount_.fetch_sub(1);
    DebugPrint("list item %lx removed\n", Addr(item));
    if (empty) {
        OnListEmpty();
    }
}

// An item that is still linked is removed from its list before its memory goes.
CLockedListItem::~CLockedListItem() {
    Unlink();
}

// linked_ makes Link and Unlink safe to call more than once; only the first call of each pair
// touches the list.
void CLockedListItem::Link() {
    if (!linked_) {
        list_.Insert(this);
        linked_ = true;
    }
}

void CLockedListItem::Unlink() {
    if (linked_) {
        list_.Remove(this);
        linked_ = false;
    }
}

// ---- CClientTCPSession ----

CClientTCPSession::CClientTCPSession(ListenSocket& server, CLockedList& registry,
                                     CPacketHandler* owner)
    : CLockedListItem(registry), socket_(server.Accept()), owner_(owner) {
    // Send keeps the queue at or below kSendQueueBytes, so reserving that much once means appends
    // never reallocate.
    sendQueue_.reserve(kSendQueueBytes);
    // A failed accept leaves the session out of the registry; AcceptLoop sees IsConnected false
    // and deletes it.
    if (!IsConnected()) {
        DebugPrint("[CClientTCPSession::CClientTCPSession] %lX accept failed\n", Addr(this));
        return;
    }
    socket_->KeepAliveOff();
    DebugPrint("[CClientTCPSession::CClientTCPSession] %lX\n", Addr(this));
    // Last: from here on the listener's walks can reach this session.
    Link();
}

CClientTCPSession::~CClientTCPSession() {
    DebugPrint("[CClientTCPSession::~CClientTCPSession] %lX\n", Addr(this));
    // The reader checks the exit flag after each wait of up to 100 ms, so it ends soon after this.
    SetExit(true);
    if (thread_.joinable()) {
        // The reader sets readerFinished_ as its very last step, so the join below returns
        // promptly.
        while (!readerFinished_.load()) {
            DebugPrint("tw");
            platform::SleepMs(1);
        }
        thread_.join();
    }
    // Waits for a walk in progress; after this no send can reach the session.
    Unlink();
    // The socket closes only after Unlink, so no registry walk can send on a closed descriptor.
    socket_.reset();
}

bool CClientTCPSession::IsConnected() const {
    return socket_ && socket_->Handle() >= 0;
}

void CClientTCPSession::Start() {
    // A session is started at most once and only with an accepted socket.
    if (thread_.joinable() || !IsConnected()) {
        return;
    }
    // The stall grace period of a session that has not sent anything whole yet counts from here.
    lastWhole_.store(platform::TickCount());
    thread_ = std::thread([this] {
        DebugPrint("[CClientTCPSession::Initial] %lX\n", Addr(this));
        Reader();
    });
}

// A session that has delivered at least one whole packet and is not in the middle of one never
// counts as stalled. Otherwise it is stalled once graceMs have passed since its last whole packet
// or its start. Example: lastWhole 1000, now 6000, grace 5000 gives stalled. The unsigned
// subtraction also works across a counter wrap.
bool CClientTCPSession::IsStalled(uint32_t now, uint32_t graceMs) const {
    if (anyWhole_.load() && !holding_.load()) return false;
    return now - lastWhole_.load() >= graceMs;
}

void CClientTCPSession::SetTimeout(uint32_t ms) {
    timeoutMs_.store(ms);
    // Resetting lastReceive_ makes the new time-out count from now.
    lastReceive_.store(platform::TickCount());
}

bool CClientTCPSession::WaitInput(int timeoutMs) {
    pollfd pfd{};
    pfd.fd = socket_->Handle();
    // POLLOUT is asked for only while bytes are queued; otherwise a writable socket would wake
    // poll at once every time.
    pfd.events = static_cast<short>(POLLIN | (queued_.load() != 0 ? POLLOUT : 0));
    int rc;
    do {
        rc = ::poll(&pfd, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        return false;
    }
    // Queued replies are flushed on the reader thread whenever the socket has room.
    if ((pfd.revents & POLLOUT) != 0) {
        FlushSendQueue();
    }
    // Errors and hang-ups count as input, so the following recv sees the close or the failure and
    // ends the session.
    return (pfd.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

bool CClientTCPSession::TimedOut() {
    const uint32_t timeout = timeoutMs_.load();
    // A time-out of 0 turns the check off.
    if (timeout == 0) {
        return false;
    }
    const uint32_t now = platform::TickCount();
    const uint32_t last = lastReceive_.load();
    // After the counter wraps, the last time restarts at now, so that period counts from the wrap.
    if (now < last) {
        lastReceive_.store(now);  // the millisecond counter wrapped
        return false;
    }
    return now - last > timeout;
}

void CClientTCPSession::Reader() {
    // The receive buffer (inside the cutter) lives as long as the reader.
    auto cutter = std::make_unique<PacketCutter>();
    if (!GetExit()) {
        for (;;) {
            // m_bDeleteReady is also set by failed or overfull sends, so the reader ends for those
            // as well.
            if (m_bDeleteReady.load()) {
                break;
            }
            if (WaitInput(100)) {
                // Once the cutter has disabled itself, bytes are only drained.
                if (cutter->Disabled()) {
                    Drain(*cutter);
                } else if (!ReceiveStep(*cutter)) {
                    m_bDeleteReady.store(true);
                    break;
                }
            }
            // Checked after every wait, idle ones included, so a silent peer ends once the
            // time-out has passed.
            if (TimedOut()) {
                m_bDeleteReady.store(true);
            }
            if (GetExit()) {
                break;
            }
        }
    }
    DebugPrint("GetExit()=%i\n", GetExit() ? 1 : 0);
    DebugPrint("m_bDeleteReady=%i\n", m_bDeleteReady.load() ? 1 : 0);
    DebugPrint("freeing pbuf %lx!\n", Addr(cutter.get()));
    // The cutter is freed before readerFinished_ is set, so the buffer is gone before the
    // destructor goes on.
    cutter.reset();
    readerFinished_.store(true);
}

// Reads into the cutter until it reports a result other than "need more" and returns true for it.
// It returns false when the session must end: the peer closed, a read failed, the time-out passed,
// or an exit was asked for.
bool CClientTCPSession::ReceiveStep(PacketCutter& cutter) {
    const int fd = socket_->Handle();
    for (;;) {
        const ssize_t n = ::recv(fd, cutter.WritePointer(), cutter.Wanted(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            switch (cutter.Commit(static_cast<size_t>(n))) {
                case PacketCutter::Result::kPacket:
                    // Both times advance only on a whole packet, so bytes that never complete one
                    // do not hold off the time-out.
                    lastReceive_.store(platform::TickCount());
                    lastWhole_.store(platform::TickCount());
                    anyWhole_.store(true);
                    holding_.store(false);
                    Deliver(cutter.Packet(), static_cast<uint32_t>(cutter.PacketSize()));
                    return true;
                // The length was shorter than the header; the cutter skipped it and reading goes
                // on.
                case PacketCutter::Result::kDropped:
                    DebugPrint(
                        "CLIENTTCP THREAD: packet_length %i shorter than the header, dropped\n",
                        cutter.LastLength());
                    return true;
                // A negative length disables the cutter; from then on Reader reads only through
                // Drain.
                case PacketCutter::Result::kDisabled:
                    DebugPrint("CLIENTTCP THREAD: pumPacketHeader->packet_length %i IS NEGATIVE\n",
                               cutter.LastLength());
                    DebugPrint("DISABLING CLIENTTCP!\n");
                    disabled_.store(true);
                    return true;
                case PacketCutter::Result::kDiscarded: return true;
                case PacketCutter::Result::kNeedMore: break;
            }
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (n < 0) {
                LogSocketError(errno);
            }
            DebugPrint(cutter.HaveLength() ? "clienttcpsession: reading packet -- time to delete!\n"
                                           : "clienttcpsession: time to delete!\n");
            return false;
        }
        // holding_ makes IsStalled measure time again while a packet is incomplete.
        holding_.store(true);
        // Part of a packet is in: wait for the rest in 100 ms steps. The
        // inactivity time-out runs on from the last whole packet, so a peer that
        // stops mid-packet (or trickles bytes that never make one) is ended like
        // an idle one.
        for (;;) {
            if (TimedOut()) {
                DebugPrint("clienttcpsession: no whole packet within the time-out -- time to "
                           "delete!\n");
                return false;
            }
            // More bytes or a hang-up arrived: back to recv for them.
            if (WaitInput(100)) {
                break;
            }
            DebugPrint("r");
            if (GetExit() || m_bDeleteReady.load()) {
                DebugPrint(cutter.HaveLength()
                               ? "clienttcpsession: reading packet -- time to delete!\n"
                               : "clienttcpsession: time to delete!\n");
                return false;
            }
        }
    }
}

// A disabled session keeps reading and throws the bytes away through the cutter, ignoring the
// result, so that a close or error still ends it.
void CClientTCPSession::Drain(PacketCutter& cutter) {
    DebugPrint("%%");
    const ssize_t n = ::recv(socket_->Handle(), cutter.WritePointer(), cutter.Wanted(), 0);
    if (n > 0) {
        cutter.Commit(static_cast<size_t>(n));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
    }
    if (n < 0) {
        LogSocketError(errno);
    }
    // The peer closed or the read failed: a disabled session ends here too.
    m_bDeleteReady.store(true);
}

void CClientTCPSession::Deliver(const uint8_t* packet, uint32_t size) {
    // Without an owner or a packet list the packet is dropped.
    CPacketList* list = owner_ != nullptr ? owner_->GetPacketList() : nullptr;
    if (list == nullptr) {
        return;
    }
    std::unique_ptr<CPacketItem> item = CPacketItem::Create(this, packet, size);
    // A full list holds this reader (and, through TCP, its peer) until the worker
    // has made room; answers already queued for the peer still go out meanwhile.
    // An item refused for good (closed list, or no memory for it) is destroyed here.
    while (item && !list->Insert(item)) {
        if (list->IsClosed() || GetExit() || m_bDeleteReady.load()) {
            return;
        }
        FlushSendQueue();
        platform::SleepMs(1);
    }
}

bool CClientTCPSession::Send(const void* packet, uint32_t size) {
    if (packet == nullptr || size == 0) {
        DebugPrint("CClientTCPSession::Send NULL SIZE\n");
        return false;
    }
    // The packet's own length field must equal size exactly, for example 72 for a context packet.
    // A packet over 32767 bytes therefore never passes, since the field is 16 bits.
    const int16_t length = ReadPacketLength(packet, size);
    if (size < 2 || static_cast<int32_t>(length) != static_cast<int32_t>(size)) {
        char name[256] = {};
        PacketTypeName(name, sizeof(name), ReadPacketType(packet, size));
        DebugPrint("CClientTCPSession::Send %s PACKET SIZE MISMATCH\n", name);
        return false;
    }
    // sendMutex_ serialises Send with the flushes the reader thread makes from WaitInput and
    // Deliver.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (m_bDeleteReady.load()) {
        return false;  // dropped or failed before: nothing more goes out
    }
    // Bytes before sendHead_ have already gone out; only the rest counts against the limit.
    const size_t unsent = sendQueue_.size() - sendHead_;
    if (unsent + size > kSendQueueBytes) {
        // The peer has not read its answers for so long that they no longer fit:
        // drop it rather than hold anyone else up or grow without end.
        DebugPrint("CClientTCPSession::Send %lX does not read, send queue full: dropped\n",
                   Addr(this));
        // The reader sees the flag on its next loop and ends the session; the queued bytes are
        // thrown away.
        m_bDeleteReady.store(true);
        sendQueue_.clear();
        sendHead_ = 0;
        queued_.store(0);
        return false;
    }
    // Compaction is needed only when the append would cross the end; afterwards size is just the
    // unsent bytes, and the check above keeps unsent + size within the limit.
    if (sendQueue_.size() + size > kSendQueueBytes) {
        // Move the unsent rest to the front, inside the reserved capacity.
        sendQueue_.erase(sendQueue_.begin(),
                         sendQueue_.begin() + static_cast<std::ptrdiff_t>(sendHead_));
        sendHead_ = 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(packet);
    sendQueue_.insert(sendQueue_.end(), bytes, bytes + size);
    // The new packet is sent at once as far as the socket takes it; the rest waits for POLLOUT.
    return FlushLocked();
}

// Must be called with sendMutex_ held.
bool CClientTCPSession::FlushLocked() {
    const int fd = socket_->Handle();
    bool ok = true;
    while (sendHead_ < sendQueue_.size()) {
        const size_t want = sendQueue_.size() - sendHead_;
        const ssize_t n =
            ::send(fd, sendQueue_.data() + sendHead_, want, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sendHead_ += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < want) {
                DebugPrint("s");
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;  // the rest goes out as the peer reads (see WaitInput)
        }
        // n == 0 or any other error: the session is marked to end and its unsent bytes are
        // dropped.
        m_bDeleteReady.store(true);
        LogSocketError(n < 0 ? errno : ECONNABORTED);
        sendHead_ = sendQueue_.size();
        ok = false;
    }
    // A fully sent queue is emptied so the next packet starts at the front.
    if (sendHead_ == sendQueue_.size()) {
        sendQueue_.clear();
        sendHead_ = 0;
    }
    // queued_ lets WaitInput decide on POLLOUT without taking sendMutex_.
    queued_.store(static_cast<uint32_t>(sendQueue_.size() - sendHead_));
    return ok;
}

void CClientTCPSession::FlushSendQueue() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendHead_ < sendQueue_.size()) {
        FlushLocked();
    }
}

// ---- CServerTCPSession ----

CServerTCPSession::CServerTCPSession(const char* address, uint16_t port, CPacketHandler* owner)
    : port_(port), owner_(owner) {
    ListenAddress wanted;
    std::string error;
    // A null or unresolvable address leaves the server unbound, which CreateTcpListener reports as
    // null.
    if (address == nullptr || !ResolveListenAddress(address, wanted, error)) {
        DebugPrint("[CServerTCPSession] %s\n", error.c_str());
        return;
    }
    socket_ = BindListenSocket(wanted, port);
    if (!socket_) {
        return;  // this port is taken (or the address is not ours)
    }
    // Exactly the address and port asked for, or nothing.
    bool ipv6 = false;
    std::string bound;
    uint16_t boundPort = 0;
    // Refuses a bind that landed on a different family, address or port, for example a host name
    // resolving to one address while the socket reports another.
    if (!LocalAddress(socket_->Handle(), ipv6, bound, boundPort) || ipv6 != wanted.ipv6 ||
        bound != wanted.numeric || boundPort != port) {
        DebugPrint("[CServerTCPSession] asked for %s, bound %s port %u: refused\n",
                   FormatHostPort(wanted, port).c_str(), bound.c_str(),
                   static_cast<unsigned>(boundPort));
        socket_.reset();
        return;
    }
    boundAddress_ = bound;
    boundIpv6_ = ipv6;
    // A connection that goes away between the wait and the accept must not block
    // the accept thread.
    const int fd = socket_->Handle();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

CServerTCPSession::~CServerTCPSession() {
    // The accept loop checks this at least every 250 ms.
    stopping_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
    // Sessions are taken one at a time with the lock released before delete, since each session's
    // destructor removes it from the registry and so changes the front.
    for (;;) {
        CClientTCPSession* session = nullptr;
        {
            std::lock_guard<std::mutex> lock(registry_.Mutex());
            if (registry_.ItemsLocked().empty()) {
                break;
            }
            session = static_cast<CClientTCPSession*>(registry_.ItemsLocked().front());
        }
        if (owner_ != nullptr) {
            owner_->OnSessionDisconnected(session);
        }
        delete session;
    }
    socket_.reset();
}

bool CServerTCPSession::Bound() const {
    return socket_ != nullptr;
}

void CServerTCPSession::Start() {
    if (socket_ && !thread_.joinable()) {
        // The accept thread runs until stopping_ is set, by the destructor or StopAllSessions.
        thread_ = std::thread([this] { AcceptLoop(); });
    }
}

void CServerTCPSession::AcceptLoop() {
    while (!stopping_.load()) {
        // Waits up to 250 ms for a connection.
        if (socket_->IsPendingConnection(250)) {
            if (stopping_.load()) {
                break;
            }
            // Finished sessions are reaped first: a client that knocks more often
            // than every 250 ms would otherwise keep their slots taken for good.
            ReapFinished();
            // A full server takes back the slot of a peer that sends nothing
            // whole, so that such peers cannot keep real ones out.
            if (owner_ == nullptr || owner_->AcceptSession(registry_.AtomicCount()) ||
                EvictOldestStalled()) {
                // Reached when there is no owner, the owner accepts at the current count, or a
                // stalled session was evicted to make room; the evicted session still counts until
                // it is reaped.
                auto* session = new CClientTCPSession(*socket_, registry_, owner_);
                // A failed accept never joined the registry, so it is deleted without a disconnect
                // callback.
                if (!session->IsConnected()) {
                    delete session;
                } else {
                    // Sessions keep no inactivity time-out when the server's is 0.
                    const uint32_t timeout = sessionTimeoutMs_.load();
                    if (timeout != 0) {
                        session->SetTimeout(timeout);
                    }
                    if (owner_ != nullptr) {
                        owner_->OnSessionConnected(session);
                    }
                    // The reader starts only after OnSessionConnected, so the owner knows the
                    // session before any packet of it arrives.
                    session->Start();
                }
            } else {
                DebugPrint("[CServerTCPSession::Run] session refused\n");
                // Refused connections are rejected at the listening socket, without a session
                // being made for them.
                socket_->Reject();
            }
        } else {
            // Idle rounds also reap, so ended sessions are freed with no new connections arriving.
            std::this_thread::yield();
            ReapFinished();
        }
        platform::SleepMs(1);
    }
    finished_.store(true);
    DebugPrint("[CServerTCPSession::Final]\n");
}

// Returns true when it has marked one stalled session to end, letting AcceptLoop take the new
// connection.
bool CServerTCPSession::EvictOldestStalled() {
    const uint32_t now = platform::TickCount();
    const uint32_t grace = stallGraceMs_.load();
    std::lock_guard<std::mutex> lock(registry_.Mutex());
    // The registry keeps sessions in the order they came: the first stalled one is
    // the oldest.
    for (CLockedListItem* item : registry_.ItemsLocked()) {
        auto* session = static_cast<CClientTCPSession*>(item);
        // Sessions already ending are passed over, so one stalled peer is not evicted twice.
        if (!session->IsDeleteReady() && session->IsStalled(now, grace)) {
            DebugPrint("[CServerTCPSession::Run] server full: session %lX without a whole packet "
                       "ended\n",
                       Addr(session));
            session->Evict();
            return true;
        }
    }
    return false;
}

void CServerTCPSession::ReapFinished() {
    // The lock-free count skips the locked walk while no sessions exist.
    if (registry_.AtomicCount() == 0) {
        return;
    }
    // Collected under the mutex, destroyed outside it: a session leaves the
    // registry in its destructor. Only this thread destroys sessions while the
    // listener runs, so the pointers stay valid.
    std::vector<CClientTCPSession*> finished;
    {
        std::lock_guard<std::mutex> lock(registry_.Mutex());
        for (CLockedListItem* item : registry_.ItemsLocked()) {
            auto* session = static_cast<CClientTCPSession*>(item);
            if (session->IsDeleteReady()) {
                finished.push_back(session);
            }
        }
    }
    for (CClientTCPSession* session : finished) {
        if (owner_ != nullptr) {
            // The owner hears of the disconnect before the session is destroyed.
            owner_->OnSessionDisconnected(session);
        }
        delete session;
    }
}

bool CServerTCPSession::SendPacket(CClientTCPSession* target, const void* packet, uint32_t size,
                                   int mode) {
    // Unknown modes send nothing and still report success.
    if (mode != SEND_REPLY && mode != SEND_ALL && mode != SEND_OTHERS) {
        return true;
    }
    // The registry lock is held for the whole walk, so no session can be destroyed mid-send; Send
    // never blocks on the socket, so the lock is not held up by a slow peer.
    std::lock_guard<std::mutex> lock(registry_.Mutex());
    for (CLockedListItem* item : registry_.ItemsLocked()) {
        auto* session = static_cast<CClientTCPSession*>(item);
        bool wanted = false;
        switch (mode) {
            // A null target makes a reply go to every session.
            case SEND_REPLY: wanted = target == nullptr || session == target; break;
            case SEND_ALL: wanted = true; break;
            // With a null target every session counts as "other".
            case SEND_OTHERS: wanted = session != target; break;
            default: break;
        }
        if (wanted) {
            session->Send(packet, size);  // a failure does not stop the walk
        }
    }
    // Always true; the outcome of each single send is not reported.
    return true;
}

void CServerTCPSession::StopAllSessions() {
    // The accept loop stops too; the sessions themselves are only asked to exit and are deleted
    // later by the server's destructor.
    stopping_.store(true);
    std::lock_guard<std::mutex> lock(registry_.Mutex());
    for (CLockedListItem* item : registry_.ItemsLocked()) {
        static_cast<CClientTCPSession*>(item)->SetExit(true);
    }
}

bool CServerTCPSession::HasSessions() {
    std::lock_guard<std::mutex> lock(registry_.Mutex());
    // Counts sessions in the registry, including ones that have ended but are not reaped yet.
    return registry_.CountLocked() > 0;
}

// The session's position in arrival order; an unknown session also gives 0, the same as the first.
int CServerTCPSession::SessionIndex(CClientTCPSession* session) {
    std::lock_guard<std::mutex> lock(registry_.Mutex());
    int index = 0;
    for (CLockedListItem* item : registry_.ItemsLocked()) {
        if (item == session) {
            return index;
        }
        ++index;
    }
    return 0;
}

// Returns null when the address cannot be resolved or bound exactly as asked; the accept thread
// does not run until Start is called.
std::unique_ptr<CPacketListener> CreateTcpListener(const char* address, uint16_t port,
                                                   CPacketHandler* owner) {
    auto listener = std::make_unique<CServerTCPSession>(address, port, owner);
    if (!listener->Bound()) {
        return nullptr;
    }
    return listener;
}

}  // namespace tessel
