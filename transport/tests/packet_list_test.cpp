// Packet list, items and the packet worker (no sockets: every build).
#include "transport/packet_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tessel {
namespace {

// Turns a small integer into a session pointer that serves only as an identity. Items and the host
// compare and group by it, and these tests never point it at a real session.
CClientTCPSession* PeerId(uintptr_t n) {
    return reinterpret_cast<CClientTCPSession*>(n);
}

// Builds an 8-byte packet whose first byte is its own length and whose byte 4 holds the tag, so
// Drain and the hosts can tell items apart by GetData()[4]. For example, Item(2, 20) is peer 2
// with tag 20.
std::unique_ptr<CPacketItem> Item(uintptr_t peer, uint8_t tag) {
    const uint8_t bytes[8] = {8, 0, 0, 0, tag, 0, 0, 0};
    return CPacketItem::Create(PeerId(peer), bytes, sizeof(bytes));
}

// Pops until Pop returns null, so the list ends empty and the pairs come back in pop order, which
// the tests compare with the order of insertion.
std::vector<std::pair<uintptr_t, uint8_t>> Drain(CPacketList& list) {
    std::vector<std::pair<uintptr_t, uint8_t>> out;
    while (auto item = list.Pop()) {
        out.emplace_back(reinterpret_cast<uintptr_t>(item->GetPeer()), item->GetData()[4]);
    }
    return out;
}

// Create must copy the bytes. After the caller overwrites byte 8 with 99, the item still reads 1
// there, and its data lives at a different address.
TEST(PacketItemTest, HoldsAPrivateCopy) {
    uint8_t bytes[12] = {12, 0, 0, 0, 120, 0, 0, 0, 1, 2, 3, 4};
    auto item = CPacketItem::Create(PeerId(7), bytes, sizeof(bytes));
    ASSERT_TRUE(item);
    bytes[8] = 99;  // the session reuses its buffer at once
    EXPECT_EQ(item->GetPeer(), PeerId(7));
    EXPECT_EQ(item->GetSize(), 12u);
    EXPECT_EQ(item->GetData()[8], 1);
    EXPECT_NE(item->GetData(), bytes);
}

TEST(PacketListTest, FifoWithCountsAndRefusals) {
    CPacketList list;
    EXPECT_FALSE(list.HasItems());
    EXPECT_EQ(list.Pop(), nullptr);
    std::unique_ptr<CPacketItem> none;
    // Insert takes the unique_ptr by reference and empties it only when it accepts the item, so an
    // empty pointer is refused and a refused item stays with the caller.
    EXPECT_FALSE(list.Insert(none));  // nothing to take
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        auto item = Item(1, tag);
        ASSERT_TRUE(list.Insert(item));
        EXPECT_EQ(item, nullptr);  // taken
    }
    EXPECT_TRUE(list.HasItems());
    // The pending count covers items not yet popped: three inserts give 3, and draining brings it
    // back to 0.
    EXPECT_EQ(list.GetPendingCount(), 3u);
    const auto got = Drain(list);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].second, 1);
    EXPECT_EQ(got[2].second, 3);
    EXPECT_EQ(list.GetPendingCount(), 0u);
}

TEST(PacketListTest, FlushRemovesOnlyThatPeerAndKeepsOrder) {
    CPacketList list;
    // The peers are interleaved (1, 2, 1, 3, 2), so flushing peer 1 must remove tags 10 and 11
    // from both ends. It must also keep 20, 30 and 21 in their first order.
    const std::pair<uintptr_t, uint8_t> seq[] = {{1, 10}, {2, 20}, {1, 11}, {3, 30}, {2, 21}};
    for (auto [peer, tag] : seq) {
        auto item = Item(peer, tag);
        ASSERT_TRUE(list.Insert(item));
    }
    list.FlushPacketsFrom(PeerId(9));  // no items of that peer: nothing changes
    EXPECT_EQ(list.GetPendingCount(), 5u);
    list.FlushPacketsFrom(PeerId(1));
    EXPECT_EQ(list.GetPendingCount(), 3u);
    const std::vector<std::pair<uintptr_t, uint8_t>> want = {{2, 20}, {3, 30}, {2, 21}};
    EXPECT_EQ(Drain(list), want);
}

TEST(PacketListTest, ClearEmptiesAndResetsPending) {
    CPacketList list;
    for (uint8_t tag = 0; tag < 4; ++tag) {
        auto item = Item(1, tag);
        list.Insert(item);
    }
    // Clear drops every item and zeroes the count, but it does not close the list.
    list.Clear();
    EXPECT_FALSE(list.HasItems());
    EXPECT_EQ(list.GetPendingCount(), 0u);
    auto item = Item(1, 5);
    EXPECT_TRUE(list.Insert(item));  // still open
}

TEST(PacketListTest, FullListRefusesUntilTheConsumerMakesRoom) {
    // By count: small packets.
    {
        CPacketList list;
        // The list has two limits, kMaxItems and kMaxBytes. This block fills the item limit with
        // 8-byte packets, far below the byte limit.
        for (uint32_t i = 0; i < CPacketList::kMaxItems; ++i) {
            auto item = Item(1, static_cast<uint8_t>(i));
            ASSERT_TRUE(list.Insert(item)) << i;
        }
        auto refused = Item(2, 0xEE);
        // A full list refuses without closing, and a single Pop frees enough room for the same
        // item to go in.
        EXPECT_FALSE(list.Insert(refused));
        ASSERT_NE(refused, nullptr);  // still the caller's
        EXPECT_FALSE(list.IsClosed());
        EXPECT_EQ(list.GetPendingCount(), CPacketList::kMaxItems);
        ASSERT_NE(list.Pop(), nullptr);
        EXPECT_TRUE(list.Insert(refused));
        EXPECT_EQ(refused, nullptr);
    }
    // By bytes: packets of the largest legal size; a flush frees their room too.
    {
        CPacketList list;
        std::vector<uint8_t> big(32767, 0x5A);
        // Fit is how many 32767-byte packets kMaxBytes holds, rounded down. One more big packet
        // then breaks the byte limit, while an 8-byte item can still fit.
        const uint32_t fit = CPacketList::kMaxBytes / 32767;
        for (uint32_t i = 0; i < fit; ++i) {
            // The peer alternates between 1 and 2, so flushing peer 1 later frees about half of
            // the stored bytes.
            auto item = CPacketItem::Create(PeerId(1 + i % 2), big.data(), 32767);
            ASSERT_TRUE(list.Insert(item)) << i;
        }
        auto more = CPacketItem::Create(PeerId(3), big.data(), 32767);
        EXPECT_FALSE(list.Insert(more));
        auto small = Item(3, 1);
        EXPECT_TRUE(list.Insert(small));  // what still fits goes in
        // Flushed items give their bytes back, and this makes room for the big packet refused
        // above.
        list.FlushPacketsFrom(PeerId(1));
        EXPECT_TRUE(list.Insert(more));
        list.Clear();
        for (uint32_t i = 0; i < fit; ++i) {
            auto item = CPacketItem::Create(PeerId(4), big.data(), 32767);
            ASSERT_TRUE(list.Insert(item)) << i;  // Clear gave all the room back
        }
    }
}

// RecordNotify is the only writer of these globals, and only the notify test below installs it.
intptr_t g_notifiedWindow = 0;
unsigned g_notifiedMessage = 0;
int g_notifications = 0;
void RecordNotify(intptr_t window, unsigned message) {
    g_notifiedWindow = window;
    g_notifiedMessage = message;
    ++g_notifications;
}

TEST(PacketListTest, InsertSignalsEventOnceAndNotifiesWindow) {
    CPacketList list;
    CPacketEvent* event = list.GetEvent();
    ASSERT_NE(event, nullptr);
    // A new list's event starts unsignalled, so Wait(0) returns false at once.
    EXPECT_FALSE(event->Wait(0));
    // Each Insert then calls the callback with this window value and a message number, once per
    // item: 3 calls carrying 0x1234 and 2258.
    list.SetNotifyWindow(0x1234, &RecordNotify);
    for (uint8_t tag = 0; tag < 3; ++tag) {
        auto item = Item(1, tag);
        list.Insert(item);
    }
    EXPECT_EQ(g_notifications, 3);
    EXPECT_EQ(g_notifiedWindow, 0x1234);
    EXPECT_EQ(g_notifiedMessage, 2258u);
    // Three inserts collapse into one wake-up (auto-reset).
    EXPECT_TRUE(event->Wait(0));
    // The first Wait consumed the signal, so a second wait finds it reset.
    EXPECT_FALSE(event->Wait(0));
}

// A host that records what its worker hands to OnPacket.
class RecordingHost : public CPacketHost {
public:
    // Runs on the worker thread. It records the peer, byte 4 (0 for packets of 4 bytes or less)
    // and the calling thread under the lock, then wakes WaitForCount.
    void OnPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.emplace_back(reinterpret_cast<uintptr_t>(peer), size > 4 ? packet[4] : 0);
        threads_.push_back(std::this_thread::get_id());
        cv_.notify_all();
    }
    // The wait is bounded at five seconds, so a host that never delivers fails the test with false
    // instead of hanging it.
    bool WaitForCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    }
    // These return copies, so a test can read them while the worker keeps appending.
    std::vector<std::pair<uintptr_t, uint8_t>> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<uintptr_t, uint8_t>> seen_;
    std::vector<std::thread::id> threads_;
};

// Port 0 leaves the transport stopped, so no worker takes the queued item and it is still pending
// afterwards.
TEST(PacketHostTest, PortZeroStartsNothing) {
    RecordingHost host;
    host.StartTransport(0);
    EXPECT_FALSE(host.IsStarted());
    EXPECT_EQ(host.GetTcpPort(), 0);
    auto item = Item(1, 1);
    host.GetPacketList()->Insert(item);
    host.StopTransport();  // does nothing
    EXPECT_TRUE(host.Seen().empty());
    EXPECT_EQ(host.GetPacketList()->GetPendingCount(), 1u);
}

TEST(PacketHostTest, AcceptsAtMostEightSessions) {
    RecordingHost host;
    // AcceptSession is probed only at 0, 7 and 8: the values 0 and 7 are accepted, 8 is refused.
    EXPECT_TRUE(host.AcceptSession(0));
    EXPECT_TRUE(host.AcceptSession(7));
    EXPECT_FALSE(host.AcceptSession(8));
}

TEST(PacketHostTest, WorkerWithoutListenerDeliversInOrderOnOneThread) {
    RecordingHost host;  // no listener factory: as in the Windows build
    // Queued before the worker runs: handled in insertion order on one wake-up.
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        auto item = Item(tag, tag);
        host.GetPacketList()->Insert(item);
    }
    // Without a listener factory, StartTransport still starts the worker but binds no port, so
    // GetTcpPort stays 0. The three items queued beforehand are then delivered.
    host.StartTransport(4000);
    EXPECT_TRUE(host.IsStarted());
    EXPECT_FALSE(host.HasListener());
    EXPECT_EQ(host.GetTcpPort(), 0);
    EXPECT_FALSE(host.SendPacket(nullptr, "", 0, SEND_ALL));
    ASSERT_TRUE(host.WaitForCount(3));
    // This second batch, sent after the first has been handled, shows the worker keeps serving
    // after its first wake-up.
    for (uint8_t tag = 4; tag <= 6; ++tag) {
        auto item = Item(tag, tag);
        host.GetPacketList()->Insert(item);
    }
    ASSERT_TRUE(host.WaitForCount(6));
    host.StopTransport();
    EXPECT_FALSE(host.IsStarted());
    const auto seen = host.Seen();
    // Items 1 to 6 were inserted with peer and tag both equal to their number, so entry i must
    // carry i+1 in both fields. This proves insertion order across both batches.
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, i + 1);
        EXPECT_EQ(seen[i].second, i + 1);
    }
    // Every delivery came from one thread, and never from the test's own thread.
    const auto threads = host.Threads();
    for (const auto& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(PacketHostTest, AfterStopNothingIsHandledAndTheQueueStays) {
    RecordingHost host;
    host.StartTransport(4000);
    host.StopTransport();
    auto item = Item(1, 9);
    // After a stop, the list still accepts items but nothing consumes them. A later start picks up
    // the leftover item, as WaitForCount(1) shows.
    ASSERT_TRUE(host.GetPacketList()->Insert(item));
    EXPECT_TRUE(host.Seen().empty());
    EXPECT_EQ(host.GetPacketList()->GetPendingCount(), 1u);
    // A second start and stop work the same way.
    host.StartTransport(4000);
    ASSERT_TRUE(host.WaitForCount(1));
    host.StopTransport();
}

// A host whose packets of type 200 are slow: their handler waits until the test
// releases it. Every other packet must still be handled meanwhile.
class SlowLaneHost : public RecordingHost {
public:
    // Releases any waiting slow handler before StopTransport, so the handler can return instead of
    // running out its ten-second bound.
    ~SlowLaneHost() override {
        Release();
        StopTransport();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    bool WaitSlowStarted() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return slowStarted_; });
    }
    std::thread::id SlowThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return slowThread_;
    }

protected:
    // Packets whose byte 4 is 200 go to the slow lane. The size check keeps packets of 4 bytes or
    // less out of it.
    bool IsSlowPacket(const uint8_t* packet, uint32_t size) override {
        return size > 4 && packet[4] == 200;
    }
    // mutex_ and cv_ here are this class's own, separate from RecordingHost's. The handler flags
    // its start, records its thread, then blocks until Release. After that it hands the packet to
    // OnPacket, so slow packets are recorded too.
    void OnSlowPacket(CClientTCPSession* peer, const uint8_t* packet, uint32_t size) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            slowStarted_ = true;
            slowThread_ = std::this_thread::get_id();
            cv_.notify_all();
            // Bounded: a broken host must not hang the test run.
            cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
        }
        OnPacket(peer, packet, size);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool slowStarted_ = false;
    bool released_ = false;
    std::thread::id slowThread_;
};

TEST(PacketHostTest, SlowRequestsNeverHoldUpTheOthers) {
    SlowLaneHost host;
    host.StartTransport(4000);
    auto slow = Item(1, 200);
    ASSERT_TRUE(host.GetPacketList()->Insert(slow));
    ASSERT_TRUE(host.WaitSlowStarted());
    // While the slow request is held, later requests are all handled.
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        auto item = Item(2, tag);
        ASSERT_TRUE(host.GetPacketList()->Insert(item));
    }
    ASSERT_TRUE(host.WaitForCount(3));
    // The first recorded packet is peer 2's tag 1 and not the slow one, because the slow packet is
    // only recorded after its release.
    EXPECT_EQ(host.Seen().front(), std::make_pair(uintptr_t{2}, uint8_t{1}));
    // A second slow request waits for the first (one at a time, in order) and
    // is dropped with its peer.
    auto second = Item(3, 200);
    ASSERT_TRUE(host.GetPacketList()->Insert(second));
    // Polls for up to five seconds (500 × 10 ms) until the second slow packet is counted as
    // pending behind the first.
    for (int i = 0; i < 500 && host.SlowPending() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(host.SlowPending(), 1u);
    // Dropping peer 3 removes its queued slow packet, so it is never delivered. The total stays at
    // 4: three ordinary packets and the first slow one.
    host.DropPacketsFrom(reinterpret_cast<CClientTCPSession*>(uintptr_t{3}));
    EXPECT_EQ(host.SlowPending(), 0u);
    host.Release();
    ASSERT_TRUE(host.WaitForCount(4));
    const auto seen = host.Seen();
    EXPECT_EQ(seen.back(), std::make_pair(uintptr_t{1}, uint8_t{200}));
    // The slow handler ran on a thread other than the one that handled the ordinary packets.
    EXPECT_NE(host.SlowThread(), host.Threads().front());
    host.StopTransport();
    EXPECT_EQ(host.Seen().size(), 4u);
}

}  // namespace
}  // namespace tessel
