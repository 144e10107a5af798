// A remote control client for tests that speaks only the bytes of the packet format
// over a plain POSIX TCP socket: little-endian 8-byte header (16-bit length, 2 bytes
// of padding, 32-bit type), then the payload. Native only. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tessel::testing_util {

using Bytes = std::vector<uint8_t>;

inline constexpr int kClientWaitMs = 5000;  // bound of every wait for something expected

// A request of length bytes (at least the header) with the given type; the payload
// is zero.
inline Bytes MakeRequest(int32_t type, int length = 8) {
    Bytes p(static_cast<size_t>(length < 8 ? 8 : length), 0);
    p[0] = static_cast<uint8_t>(length & 0xFF);
    p[1] = static_cast<uint8_t>((length >> 8) & 0xFF);
    const auto t = static_cast<uint32_t>(type);
    for (int i = 0; i < 4; ++i) p[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(t >> (8 * i));
    return p;
}

// A name packet (110, 111, 122): the text and its NUL from offset 8.
inline Bytes MakeNameRequest(int32_t type, const std::string& name) {
    Bytes p = MakeRequest(type, static_cast<int>(8 + name.size() + 1));
    std::memcpy(p.data() + 8, name.data(), name.size());
    return p;
}

inline int16_t PacketLength(const Bytes& p) {
    return static_cast<int16_t>(p.size() >= 2 ? (p[0] | (p[1] << 8)) : 0);
}
inline int32_t PacketType(const Bytes& p) {
    if (p.size() < 8) return -1;
    uint32_t t = 0;
    for (int i = 0; i < 4; ++i)
        t |= static_cast<uint32_t>(p[4 + static_cast<size_t>(i)]) << (8 * i);
    return static_cast<int32_t>(t);
}
inline uint16_t ReadU16(const Bytes& p, size_t offset) {
    return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8));
}

class PacketClient {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer to about that many
    // bytes, for a peer that is to fall behind quickly.
    explicit PacketClient(uint16_t port, const char* address = "127.0.0.1",
                          int receiveBuffer = 0) {
        // An address with a colon is IPv6 ("::1").
        const bool ipv6 = std::strchr(address, ':') != nullptr;
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &a.sin6_addr);
            a.sin6_port = htons(port);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &a.sin_addr);
            a.sin_port = htons(port);
            connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
    }
    ~PacketClient() { Close(); }
    PacketClient(const PacketClient&) = delete;
    PacketClient& operator=(const PacketClient&) = delete;

    bool Connected() const { return connected_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Send(const Bytes& b) { return Send(b.data(), b.size()); }
    bool Send(const void* data, size_t size) {
        return ::send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    // Sends without waiting for room: 0 when all of it went out, otherwise the
    // errno of the failed send (EAGAIN when the socket's buffers are full).
    int SendNoWait(const Bytes& b) {
        const ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(b.size())) return 0;
        return n < 0 ? errno : EAGAIN;
    }
    // Exactly n bytes within timeoutMs; false on end of stream or time-out.
    bool Read(size_t n, Bytes& out, int timeoutMs = kClientWaitMs) {
        out.assign(n, 0);
        size_t have = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (have < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            const ssize_t r = ::recv(fd_, out.data() + have, n - have, 0);
            if (r <= 0) return false;
            have += static_cast<size_t>(r);
        }
        return true;
    }
    // One whole packet (header, then packet_length - 8 bytes); an empty result on
    // time-out, end of stream or a length below the header.
    Bytes ReadPacket(int timeoutMs = kClientWaitMs) {
        Bytes header;
        if (!Read(8, header, timeoutMs)) return {};
        const int length = PacketLength(header);
        if (length < 8) return {};
        Bytes rest;
        if (!Read(static_cast<size_t>(length - 8), rest, timeoutMs)) return {};
        header.insert(header.end(), rest.begin(), rest.end());
        return header;
    }
    // Sends a request and returns the next packet that arrives.
    Bytes Ask(const Bytes& request, int timeoutMs = kClientWaitMs) {
        if (!Send(request)) return {};
        return ReadPacket(timeoutMs);
    }
    // True when the server ends the connection within timeoutMs (data that arrives
    // first is read and ignored).
    bool WaitClosed(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) return false;
            uint8_t buf[256];
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A free port on 127.0.0.1 as the kernel picks one (closed again at once).
inline uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace tessel::testing_util
