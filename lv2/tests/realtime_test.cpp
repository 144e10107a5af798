// run() allocates nothing: the global operator new of this test program counts
// the allocations made while a plug-in's run() is on the stack.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/programme/programme.h"
#include "lv2/tests/test_host.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};

void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace tessel::lv2 {
namespace {

// run() with the deferred worker of the test host: only run() is counted, the
// worker's jobs (which may allocate) run outside the counted stretch.
TEST(Lv2Realtime, RunAllocatesNothingWhileSettingsChangeAndFilesLoad) {
    test::TestInstance t(2, 48000.0);
    ASSERT_TRUE(t.ok());
    ProgrammeOptions o;
    o.channels = 6;
    o.seconds = 1.0;
    const std::vector<int16_t> source = SynthesizeProgramme(o);
    auto counted = [&](uint32_t frames) {
        g_counting = true;
        t.Run(frames);
        g_counting = false;
    };
    size_t at = 0;
    int jobs = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
        const uint32_t frames = static_cast<uint32_t>(97 + cycle * 53 % 700);
        for (uint32_t f = 0; f < frames; ++f, ++at) {
            for (int c = 0; c < 6; ++c) {
                t.input(c)[f] =
                    source[(at % (source.size() / 6)) * 6 + static_cast<size_t>(c)] / 32768.0f;
            }
        }
        t.SetControl("bands_enum", static_cast<float>(cycle % 3));
        t.SetControl("lowpass_filter_cutoff", static_cast<float>(60 + cycle));
        t.SetControl("output_level", static_cast<float>(-cycle % 12));
        if (cycle % 10 == 5) t.SendBrnPath("/nonexistent/preset.brn");
        counted(frames);
        jobs += t.RunWorker();
    }
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_GE(jobs, 40);  // the edits did go through the worker
}

}  // namespace
}  // namespace tessel::lv2
