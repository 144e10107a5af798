/*
 * Carries received packets from session threads to the controller. Each packet is copied into an
 * item and appended under a lock to a bounded list, whose auto-reset event wakes a worker thread.
 * The worker pops items in order and calls OnPacket, or passes the ones IsSlowPacket picks to a
 * second list drained by a slow thread. StartTransport builds the listener, starts both threads
 * and then the listener; StopTransport ends sessions, joins the threads and only then destroys the
 * listener.
 */
#include "transport/packet_list.h"

#include <chrono>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "transport/debug.h"

namespace tessel {

namespace {
// Object addresses in trace lines, as hexadecimal (the width of a pointer).
unsigned long Addr(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}
}  // namespace

// ---- CPacketEvent ----

void CPacketEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

bool CPacketEvent::Wait(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a Set that came before the Wait, and spurious wake-ups too; false means
    // the time-out passed with no Set.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
        return false;
    }
    signalled_ = false;
    return true;
}

// ---- CPacketItem ----

std::unique_ptr<CPacketItem> CPacketItem::Create(CClientTCPSession* peer, const void* data,
                                                 uint32_t size) {
    // A zero size still allocates one byte. The nothrow allocations, here and for the item, turn
    // memory exhaustion into a null result instead of an exception.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!copy) {
        return nullptr;
    }
    if (size != 0) {
        std::memcpy(copy.get(), data, size);
    }
    return std::unique_ptr<CPacketItem>(new (std::nothrow)
                                            CPacketItem(peer, std::move(copy), size));
}

CPacketItem::CPacketItem(CClientTCPSession* peer, std::unique_ptr<uint8_t[]> data, uint32_t size)
    : peer_(peer), data_(std::move(data)), size_(size) {}

CPacketItem::~CPacketItem() = default;

// ---- CPacketList ----

CPacketList::CPacketList() = default;

CPacketList::~CPacketList() {
    // Closing first makes Insert, Pop, HasItems and GetEvent refuse from now on; the lock then
    // waits for an operation that already holds it.
    closed_.store(true);
    // Let an operation in progress finish before the items go.
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    count_ = 0;
    bytes_ = 0;
}

bool CPacketList::Insert(std::unique_ptr<CPacketItem>& item) {
    if (closed_.load() || !item) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint32_t size = item->GetSize();
        // Subtracting instead of adding avoids overflow: with 2,090,000 bytes held, a 10,000-byte
        // item exceeds the 7,152 bytes left and is refused, so the item stays with the caller.
        if (count_ >= kMaxItems || size > kMaxBytes - bytes_) {
            return false;
        }
        items_.push_back(std::move(item));
        ++count_;
        bytes_ += size;
    }
    // Counting, signalling and posting happen after the lock is released, so a slow poster does
    // not hold up the sessions or the consumer. A message is posted only when both a poster and a
    // window are set.
    pending_.fetch_add(1);
    event_.Set();
    const NotifyPoster poster = notifyPoster_.load();
    const intptr_t window = notifyWindow_.load();
    if (poster != nullptr && window != 0) {
        poster(window, kArrivalMessage);
    }
    return true;
}

bool CPacketList::HasItems() {
    if (closed_.load()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return count_ != 0;
}

std::unique_ptr<CPacketItem> CPacketList::Pop() {
    if (closed_.load()) {
        return nullptr;
    }
    std::unique_ptr<CPacketItem> item;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) {
            return nullptr;
        }
        item = std::move(items_.front());
        items_.pop_front();
        --count_;
        bytes_ -= item->GetSize();
    }
    // pending_ is lowered after the lock is released, which is why GetPendingCount may lag by one
    // operation.
    pending_.fetch_sub(1);
    return item;
}

CPacketEvent* CPacketList::GetEvent() {
    return closed_.load() ? nullptr : &event_;
}

void CPacketList::Wake() {
    event_.Set();
}

void CPacketList::SetNotifyWindow(intptr_t window, NotifyPoster poster) {
    notifyPoster_.store(poster);
    notifyWindow_.store(window);
}

void CPacketList::Clear() {
    std::list<std::unique_ptr<CPacketItem>> doomed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping under the lock empties the list at once. The items are destroyed when doomed
        // goes out of scope, after the lock is released.
        doomed.swap(items_);
        count_ = 0;
        bytes_ = 0;
        pending_.exchange(0);
    }
}

void CPacketList::FlushPacketsFrom(CClientTCPSession* peer) {
    DebugPrint("[CPacketList::FlushPacketsFrom] %lx\n", Addr(peer));
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = items_.begin(); it != items_.end();) {
        if ((*it)->GetPeer() != peer) {
            ++it;
            continue;
        }
        pending_.fetch_sub(1);
        // The address is kept only for the trace, because erase destroys the item. erase returns
        // the next iterator, so the loop skips nothing.
        const void* address = it->get();
        bytes_ -= (*it)->GetSize();
        it = items_.erase(it);
        --count_;
        DebugPrint("[CPacketList::FlushPacketsFrom] %lx deleted %lx!\n", Addr(peer), Addr(address));
    }
}

// ---- CPacketHost ----

CPacketHost::CPacketHost() = default;

CPacketHost::~CPacketHost() {
    StopTransport();
}

void CPacketHost::SetListenAddress(const char* address) {
    listenAddress_.assign(address == nullptr ? "" : address);
    if (listenAddress_.size() > 255) {
        listenAddress_.resize(255);
    }
}

int CPacketHost::PortsTriedFrom(int basePort) {
    // Counts the same ports that StartTransport tries. From 65500 the loop stops past 65535 after
    // 36 ports. From 65536 the low bits are 0, so port 0 is skipped and 999 ports remain.
    const int first = basePort & 0xFFFF;
    int tried = 0;
    for (int i = 0; i < kPortsTried; ++i) {
        const int p = first + i;
        if (p > 0xFFFF) break;
        if (p != 0) ++tried;
    }
    return tried;
}

void CPacketHost::StartTransport(int basePort) {
    if (basePort == 0 || started_.load()) {
        return;
    }
    // The listener is built before the worker starts: the worker may send
    // through it as soon as it runs.
    if (factory_ == nullptr) {
        DebugPrint("[CPacketHost::StartTransport] no TCP listener in this build, port %i unused\n",
                   basePort);
    } else {
        // Ports basePort ... basePort + 999 (low 16 bits), never port 0, which
        // would bind an arbitrary port, and no wrap past 65535 to the low ports.
        for (int i = 0; i < kPortsTried; ++i) {
            // Only the low 16 bits of basePort count: 70000 starts at 4464 and tries up to 5463.
            const int p = (basePort & 0xFFFF) + i;
            if (p == 0) {
                continue;
            }
            if (p > 0xFFFF) {
                break;
            }
            const uint16_t port = static_cast<uint16_t>(p);
            listener_ = factory_(listenAddress_.c_str(), port, this);
            if (listener_) {
                port_.store(port);
                break;
            }
        }
        if (!listener_) {
            DebugPrint("[CPacketHost::StartTransport] no free port from %i on %s (%i tried)\n",
                       basePort, listenAddress_.c_str(), PortsTriedFrom(basePort));
        }
    }
    // Both threads run before the listener starts accepting, so packets from the first session
    // find a consumer. The time-outs are set before Start so that every accepted session gets
    // them.
    running_.store(true);
    worker_ = std::thread([this] { WorkerLoop(); });
    slowWorker_ = std::thread([this] { SlowWorkerLoop(); });
    if (listener_) {
        listener_->SetSessionTimeout(sessionTimeoutMs_);
        listener_->SetStallGrace(stallGraceMs_);
        listener_->Start();
        DebugPrint("[CPacketHost::StartTransport] listening on %s port %u\n",
                   listener_->BoundAddress().c_str(), static_cast<unsigned>(port_.load()));
    }
    started_.store(true);
}

void CPacketHost::StopTransport() {
    if (!started_.load()) {
        return;
    }
    // Sessions end first, so that a send the worker has in hand gives up at once.
    if (listener_) {
        listener_->StopAllSessions();
    }
    // Wake lets each thread leave its Wait at once, instead of after the 1000 ms time-out, see
    // that running_ is false and exit.
    running_.store(false);
    list_.Wake();
    slowList_.Wake();
    if (worker_.joinable()) {
        worker_.join();
    }
    if (slowWorker_.joinable()) {
        slowWorker_.join();
    }
    // The listener is destroyed only after both threads are joined, because the worker reads
    // listener_ without a lock, as SendPacket does.
    listener_.reset();
    port_.store(0);
    started_.store(false);
}

bool CPacketHost::SendPacket(CClientTCPSession* target, const void* packet, uint32_t size,
                             int mode) {
    return listener_ ? listener_->SendPacket(target, packet, size, mode) : false;
}

bool CPacketHost::HasSessions() {
    return listener_ ? listener_->HasSessions() : false;
}

int CPacketHost::SessionIndex(CClientTCPSession* session) {
    return listener_ ? listener_->SessionIndex(session) : 0;
}

void CPacketHost::WorkerLoop() {
    workerAlive_.fetch_add(1);
    CPacketEvent* event = list_.GetEvent();
    while (running_.load() && event != nullptr) {
        // A time-out only means: look at the running flag again.
        if (!event->Wait(1000)) {
            continue;
        }
        // Drains every queued item on each wake-up, because several inserts collapse into one
        // signal.
        while (running_.load() && list_.HasItems()) {
            std::unique_ptr<CPacketItem> item = list_.Pop();
            // Pop can come back empty when another thread cleared or flushed the list after
            // HasItems.
            if (!item) {
                continue;
            }
            if (IsSlowPacket(item->GetData(), item->GetSize())) {
                // Never waits: a slow list that is full (1024 waiting requests)
                // drops the request, as a peer that floods them deserves.
                if (!slowList_.Insert(item)) {
                    // A refused item stays here, so its peer is still readable for the trace; the
                    // item is destroyed at the end of this iteration.
                    DebugPrint(
                        "[CPacketHost::WorkerLoop] slow request from %lx dropped, %u "
                        "waiting\n",
                        Addr(item->GetPeer()), slowList_.GetPendingCount());
                }
                continue;
            }
            OnPacket(item->GetPeer(), item->GetData(), item->GetSize());
        }
    }
    workerAlive_.fetch_sub(1);
}

void CPacketHost::SlowWorkerLoop() {
    CPacketEvent* event = slowList_.GetEvent();
    while (running_.load() && event != nullptr) {
        if (!event->Wait(1000)) {
            continue;
        }
        while (running_.load() && slowList_.HasItems()) {
            std::unique_ptr<CPacketItem> item = slowList_.Pop();
            if (item) {
                OnSlowPacket(item->GetPeer(), item->GetData(), item->GetSize());
            }
        }
    }
}

void CPacketHost::DropPacketsFrom(CClientTCPSession* peer) {
    // Both lists are flushed because a peer's slow requests may already have moved from the main
    // list to the slow list.
    list_.FlushPacketsFrom(peer);
    slowList_.FlushPacketsFrom(peer);
}

}  // namespace tessel
