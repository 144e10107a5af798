#include "transport/debug.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/console.h"

namespace tessel {
namespace {

constexpr size_t kLineBufferSize = 256;  // formatted text is cut to 255 characters
constexpr int kBacklogLimit = 50;        // queued lines before callers are held up
constexpr unsigned kBacklogWaitMs = 10;
constexpr auto kWriterWait = std::chrono::milliseconds(1000);

// Module state, made at first use. It is freed when the module is unloaded (a
// plug-in host that unloads the library, the end of the process) unless the
// threaded writer was started: that thread runs until the process ends and must
// not find its queue destroyed.
struct DebugState {
    std::atomic<DebugConsoleHandle> console{0};
    std::atomic<bool> stdoutEcho{false};
    std::atomic<std::FILE*> log{nullptr};
    std::mutex logMutex;  // held while the log file is written, opened or closed
    std::atomic<bool> writerRunning{false};
    std::atomic<debug_testing::ConsoleWriteHook> hook{nullptr};

    std::mutex queueMutex;               // guards queue, queueCount, signalled
    std::condition_variable queueEvent;  // auto-reset event: signalled consumes on wake
    bool signalled = false;
    std::deque<std::string> queue;
    int queueCount = 0;
    std::atomic<int> pending{0};  // read without the lock for the backlog limit

    std::mutex createMutex;  // serialises console creation
};

struct DebugStateOwner {
    DebugState* state = new DebugState;
    ~DebugStateOwner() {
        if (!state->writerRunning.load(std::memory_order_acquire)) delete state;
    }
};

DebugState& State() {
    static DebugStateOwner owner;
    return *owner.state;
}

void WriteConsoleText(DebugState& s, DebugConsoleHandle console, const char* text, size_t n) {
    if (auto hook = s.hook.load(std::memory_order_acquire)) {
        hook(text, n);
    } else {
        platform::WriteDebugConsole(console, text, n);
    }
}

void WriteLog(DebugState& s, const char* text, size_t n) {
    if (s.log.load(std::memory_order_acquire) == nullptr) return;
    // Closing the log while another thread writes a line must not free the FILE
    // under it, so log writes and close take one lock (only when a log is open).
    std::lock_guard<std::mutex> lock(s.logMutex);
    if (std::FILE* log = s.log.load(std::memory_order_acquire)) {
        std::fwrite(text, 1, n, log);
        std::fflush(log);
    }
}

void WriterThread(DebugState* s) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s->queueMutex);
            s->queueEvent.wait_for(lock, kWriterWait, [s] { return s->signalled; });
            s->signalled = false;
            if (s->queueCount == 0) continue;
        }
        for (;;) {
            std::string line;
            {
                std::lock_guard<std::mutex> lock(s->queueMutex);
                if (s->queueCount == 0) break;
                line = std::move(s->queue.front());
                s->queue.pop_front();
                --s->queueCount;
            }
            s->pending.fetch_sub(1, std::memory_order_acq_rel);
            WriteConsoleText(*s, s->console.load(std::memory_order_acquire), line.data(),
                             line.size());
            WriteLog(*s, line.data(), line.size());
        }
    }
}

}  // namespace

void TranslateToCodePage437(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        switch (static_cast<unsigned char>(text[i])) {
            case 0xC4: text[i] = static_cast<char>(0x8E); break;  // A umlaut
            case 0xC5: text[i] = static_cast<char>(0x8F); break;  // A ring
            case 0xD6: text[i] = static_cast<char>(0x99); break;  // O umlaut
            case 0xE4: text[i] = static_cast<char>(0x84); break;  // a umlaut
            case 0xE5: text[i] = static_cast<char>(0x86); break;  // a ring
            case 0xF6: text[i] = static_cast<char>(0x94); break;  // o umlaut
            default: break;
        }
    }
}

void DebugPrint(const char* format, ...) {
    DebugState& s = State();
    DebugConsoleHandle console = s.console.load(std::memory_order_acquire);
    bool echo = s.stdoutEcho.load(std::memory_order_relaxed);
    if (console == 0 && !echo) return;

    char text[kLineBufferSize];
    va_list args;
    va_start(args, format);
    int formatted = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (formatted < 0) return;
    size_t length = std::strlen(text);  // the cut text, at most 255 characters
    TranslateToCodePage437(text, length);

    if (s.writerRunning.load(std::memory_order_acquire)) {
        while (s.pending.load(std::memory_order_acquire) > kBacklogLimit) {
            platform::SleepMs(kBacklogWaitMs);
        }
        std::string line(text, length);
        {
            std::lock_guard<std::mutex> lock(s.queueMutex);
            s.queue.push_back(std::move(line));
            ++s.queueCount;
            s.pending.fetch_add(1, std::memory_order_acq_rel);
            s.signalled = true;
        }
        s.queueEvent.notify_one();
        return;
    }

    if (console != 0) WriteConsoleText(s, console, text, length);
    if (echo) {
        std::fwrite(text, 1, length, stdout);
        std::fflush(stdout);
    }
    WriteLog(s, text, length);
}

DebugConsoleHandle CreateDebugConsole(const char* title, int x, int y) {
    DebugState& s = State();
    std::unique_lock<std::mutex> lock(s.createMutex);
    if (DebugConsoleHandle existing = s.console.load(std::memory_order_acquire)) {
        lock.unlock();
        DebugPrint("## Superfluous console: \"%s\" - not created\n", title);
        return existing;
    }
    DebugConsoleHandle handle = platform::OpenDebugConsoleWindow(title, x, y);
    s.console.store(handle, std::memory_order_release);
    lock.unlock();
    if (s.writerRunning.load(std::memory_order_acquire)) {
        DebugPrint("## Threaded Console \"%s\" created.\n", title);
    } else {
        DebugPrint("## Console \"%s\" created.\n", title);
    }
    return handle;
}

DebugConsoleHandle CreateThreadedDebugConsole(const char* title, int x, int y) {
    DebugState& s = State();
    {
        std::lock_guard<std::mutex> create(s.createMutex);
        if (s.console.load(std::memory_order_acquire) == 0 &&
            !s.writerRunning.load(std::memory_order_acquire)) {
            {
                std::lock_guard<std::mutex> lock(s.queueMutex);
                s.queue.clear();
                s.queueCount = 0;
                s.signalled = false;
            }
            s.pending.store(0, std::memory_order_release);
            std::thread(WriterThread, &s).detach();
            s.writerRunning.store(true, std::memory_order_release);
        }
    }
    return CreateDebugConsole(title, x, y);
}

int SetDebugStdout(int flag) {
    bool on = flag != 0;
    State().stdoutEcho.store(on, std::memory_order_release);
    return on ? 1 : 0;
}

void OpenDebugLog(const char* path) {
    DebugState& s = State();
    std::lock_guard<std::mutex> lock(s.logMutex);
    if (std::FILE* old = s.log.exchange(nullptr, std::memory_order_acq_rel)) std::fclose(old);
#ifdef _WIN32
    std::FILE* file = std::fopen(path, "wt+");
#else
    std::FILE* file = std::fopen(path, "w+");
#endif
    s.log.store(file, std::memory_order_release);
}

void CloseDebugLog() {
    DebugState& s = State();
    std::lock_guard<std::mutex> lock(s.logMutex);
    if (std::FILE* file = s.log.exchange(nullptr, std::memory_order_acq_rel)) std::fclose(file);
}

namespace debug_testing {
void SetConsoleWriteHook(ConsoleWriteHook fn) {
    State().hook.store(fn, std::memory_order_release);
}
int PendingLines() {
    return State().pending.load(std::memory_order_acquire);
}
}  // namespace debug_testing

}  // namespace tessel
