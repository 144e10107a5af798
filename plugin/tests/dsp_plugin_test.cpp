// The plug-in DLL loaded the way the player loads it: through its one export, with
// a parent window and its instance filled in, blocks through ModifySamples, the
// mailbox window's commands, Quit and the settings file it leaves behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "params/fields.h"
#include "persistence/ini.h"
#include "platform/files.h"
#include "plugin/host/wav_file.h"
#include "plugin/win32/dsp_records.h"
#include "ui/win32/tests/message_pump.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

// Same scheme as the controller tests' tone, with another seed base, noise of -1024..1023 and a
// ±12000 square, so peaks stay within ±13023.
std::vector<int16_t> Tone(int frames, int channels, int seed = 0) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
    uint32_t state = 777u + static_cast<uint32_t>(seed);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>((state >> 16) & 0x7FF) - 1024;
            const int square = ((f * (c + 2)) % 160 < 80) ? 12000 : -12000;
            samples[static_cast<size_t>(f) * channels + c] = static_cast<int16_t>(square + noise);
        }
    }
    return samples;
}

fs::path ExeDirectory() {
    char path[MAX_PATH] = {};
    // A null module handle gives the path of the running test executable.
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

std::string HostName() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string stem = fs::path(path).stem().string();
    // The lowercased executable stem is the host name that IniPath puts into the settings file
    // name.
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return stem;
}

// Status blocks that arrive by WM_COPYDATA.
struct Received {
    int count = 0;
    ULONG_PTR id = 0;
    std::vector<uint8_t> data;
};
// Global because ReceiverProc has no other way to reach test state; tests reset it before sending.
Received g_received;

LRESULT CALLBACK ReceiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        ++g_received.count;
        g_received.id = copy->dwData;
        const auto* bytes = static_cast<const uint8_t*>(copy->lpData);
        // Copied during the message, since a WM_COPYDATA buffer is valid only while the message is
        // handled.
        g_received.data.assign(bytes, bytes + copy->cbData);
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class DspPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and tick count give each run its own directory.
        dir_ = fs::temp_directory_path() / ("tessel_dsp_" + std::to_string(GetCurrentProcessId()) +
                                            "_" + std::to_string(GetTickCount()));
        fs::create_directories(dir_);
        // The DLL is expected one directory above the test executable. It is copied into the test
        // directory, and IniPath looks for the settings file beside that copy.
        const fs::path built = ExeDirectory().parent_path() / "dsp_tessel51.dll";
        ASSERT_TRUE(fs::exists(built)) << built.string();
        dll_ = dir_ / "dsp_tessel51.dll";
        fs::copy_file(built, dll_);
        library_ = LoadLibraryA(dll_.string().c_str());
        ASSERT_NE(library_, nullptr);
        auto get = reinterpret_cast<WinampDspGetHeaderFn>(
            reinterpret_cast<void*>(GetProcAddress(library_, "winampDSPGetHeader2")));
        ASSERT_NE(get, nullptr);
        // The header comes from the single export; module 0 is the only module it offers.
        header_ = get();
        ASSERT_NE(header_, nullptr);
        module_ = header_->getModule(0);
        ASSERT_NE(module_, nullptr);

        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ReceiverProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "TesselTestWindow";
        // The result is not checked, so tests after the first reuse the class already registered.
        RegisterClassA(&windowClass);
        // parent_ acts as the player's main window; receiver_ collects status blocks sent by
        // WM_COPYDATA.
        parent_ = CreateWindowExA(0, "TesselTestWindow", "player", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                  100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        receiver_ = CreateWindowExA(0, "TesselTestWindow", "receiver", 0, 0, 0, 10, 10, nullptr,
                                    nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(parent_, nullptr);
        // Set before any Init; tests that change hwndParent restore it.
        module_->hwndParent = parent_;
        module_->hDllInstance = library_;
    }
    void TearDown() override {
        // Quit runs before FreeLibrary because its code lives in the DLL; the windows and the
        // directory go last.
        if (module_ != nullptr) module_->Quit(module_);
        if (library_ != nullptr) FreeLibrary(library_);
        if (receiver_ != nullptr) DestroyWindow(receiver_);
        if (parent_ != nullptr) DestroyWindow(parent_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string IniPath() const { return (dir_ / ("Tessel51 " + HostName() + ".ini")).string(); }
    HWND Mailbox() const {
        char name[64];
        // Both the class and the title of the mailbox are formatted from the parent handle in hex;
        // a null result means no mailbox exists.
        std::snprintf(name, sizeof name, "BRENLO WINAMP PLUGIN %X",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(parent_)));
        return FindWindowA(name, name);
    }
    int Modify(std::vector<int16_t>& samples, int channels, int rate = 44100) {
        const int frames = static_cast<int>(samples.size()) / channels;
        // 16 is the bit width; the return value is the frame count.
        return module_->ModifySamples(module_, samples.data(), frames, 16, channels, rate);
    }
    // Output of a fresh Init for a fixed programme, then Quit.
    std::vector<int16_t> RunSession() {
        // Init reads the settings file and Quit writes it, so each session starts from the state
        // the previous one left.
        module_->Init(module_);
        std::vector<int16_t> samples = Tone(576 * 20, 2, 5);
        for (size_t at = 0; at < samples.size(); at += 576 * 2) {
            module_->ModifySamples(module_, samples.data() + at, 576, 16, 2, 44100);
        }
        module_->Quit(module_);
        return samples;
    }

    fs::path dir_;
    fs::path dll_;
    HMODULE library_ = nullptr;
    WinampDspHeader* header_ = nullptr;
    WinampDspModule* module_ = nullptr;
    HWND parent_ = nullptr;
    HWND receiver_ = nullptr;
};

using wintest::MoveCursor;
using wintest::PumpFor;

constexpr const char* kControlWindowTitle = "Dravena - Tessel 5.1 for Winamp";

TEST_F(DspPlugin, ConfigOpensTheControlWindowAndQuitClosesIt) {
    module_->Config(module_);  // before Init: nothing to show
    EXPECT_EQ(FindWindowA(nullptr, kControlWindowTitle), nullptr);
    module_->Init(module_);
    // The window must open at the cursor, 213 pixels to its left and 10 above.
    MoveCursor(640, 480);
    module_->Config(module_);
    PumpFor(100);
    HWND window = FindWindowA(nullptr, kControlWindowTitle);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 640 - 213);
    EXPECT_EQ(rect.top, 480 - 10);

    // Config again, or the mailbox's command 1002: the same window, moved.
    MoveCursor(500, 300);
    // kMailboxShowWindow shows and moves the existing window just as Config does.
    SendMessageA(Mailbox(), kMailboxMessage, kMailboxShowWindow, 0);
    EXPECT_EQ(FindWindowA(nullptr, kControlWindowTitle), window);
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 500 - 213);

    // Closed by the user, it comes back on the next Config.
    SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    // Pumping lets the close messages run.
    PumpFor(20);
    EXPECT_FALSE(IsWindow(window));
    module_->Config(module_);
    PumpFor(50);
    window = FindWindowA(nullptr, kControlWindowTitle);
    ASSERT_NE(window, nullptr);

    // Blocks keep flowing while the window is open.
    std::vector<int16_t> samples = Tone(576 * 10, 2);
    EXPECT_EQ(Modify(samples, 2), 576 * 10);
    PumpFor(100);

    // Quit with the window open: it goes, the state is written.
    module_->Quit(module_);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(FindWindowA(nullptr, kControlWindowTitle), nullptr);
    ASSERT_TRUE(fs::exists(IniPath()));
    {
        IniDocument document("check", IniPath());
        ASSERT_EQ(document.Load(), 1);
        // The written file contains the global section's meterdelay key.
        EXPECT_NE(document.GetValue("Dravena_state", "meterdelay"), nullptr);
    }
    // And the plug-in starts again with a window.
    module_->Init(module_);
    module_->Config(module_);
    PumpFor(50);
    EXPECT_NE(FindWindowA(nullptr, kControlWindowTitle), nullptr);
    module_->Quit(module_);
    EXPECT_EQ(FindWindowA(nullptr, kControlWindowTitle), nullptr);
}

// Runs the test host on the DLL; returns its exit code (-1 if it did not start).
int RunHost(const std::string& arguments) {
    const fs::path host = ExeDirectory().parent_path() / "tessel51-host.exe";
    // The host path is quoted so spaces survive; CreateProcessA needs a writable command line,
    // which command.data() provides.
    std::string command = "\"" + host.string() + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    // Waits for the host to exit; its exit code becomes the result.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

TEST_F(DspPlugin, HostWithTheControlWindowWritesWhatItWritesWithout) {
    WavAudio audio;
    audio.channels = 2;
    audio.sampleRate = 44100;
    audio.samples = Tone(44100 / 2, 2, 3);  // half a second
    const std::string in = (dir_ / "in.wav").string();
    ASSERT_TRUE(platform::ReplaceFileContents(in, SerializeWav(audio)));
    const std::string dll = "\"" + dll_.string() + "\" ";
    const std::string plain = (dir_ / "plain.wav").string();
    const std::string windowed = (dir_ / "windowed.wav").string();
    const std::string played = (dir_ / "played.wav").string();
    // A plain run, a run with the control window, and a run with the window and playback must all
    // give byte-identical output that differs from the input.
    ASSERT_EQ(RunHost(dll + "\"" + in + "\" \"" + plain + "\""), 0);
    ASSERT_EQ(RunHost(dll + "\"" + in + "\" \"" + windowed + "\" --config"), 0);
    // Without a sound device --play carries on without playing.
    ASSERT_EQ(RunHost(dll + "\"" + in + "\" \"" + played + "\" --config --play"), 0);
    std::string a, b, c, original;
    ASSERT_TRUE(platform::ReadWholeFile(plain, a));
    ASSERT_TRUE(platform::ReadWholeFile(windowed, b));
    ASSERT_TRUE(platform::ReadWholeFile(played, c));
    ASSERT_TRUE(platform::ReadWholeFile(in, original));
    EXPECT_NE(a, original);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

TEST_F(DspPlugin, RecordsAsThePlayerReadsThem) {
    // The header's version field must read 0x20.
    EXPECT_EQ(header_->version, 0x20);
    EXPECT_STREQ(header_->description, "Brenlo Tessel51 1.724");
    EXPECT_STREQ(module_->description, "Tessel51");
    // getModule answers only index 0.
    EXPECT_EQ(header_->getModule(1), nullptr);
    EXPECT_EQ(header_->getModule(-1), nullptr);
    EXPECT_EQ(header_->getModule(0), module_);
}

TEST_F(DspPlugin, InertBeforeInitAndAfterQuit) {
    std::vector<int16_t> samples = Tone(576, 2);
    const std::vector<int16_t> input = samples;
    EXPECT_EQ(Modify(samples, 2), 576);
    EXPECT_EQ(samples, input);
    // Quit before Init is accepted, and no mailbox appears.
    module_->Quit(module_);  // nothing to quit
    EXPECT_EQ(Mailbox(), nullptr);

    module_->Init(module_);
    // The mailbox exists only between Init and Quit.
    EXPECT_NE(Mailbox(), nullptr);
    module_->Quit(module_);
    EXPECT_EQ(Mailbox(), nullptr);
    samples = input;
    EXPECT_EQ(Modify(samples, 2), 576);
    EXPECT_EQ(samples, input);
}

TEST_F(DspPlugin, ProcessesEveryBlockAndBypassesBitForBit) {
    module_->Init(module_);
    const HWND mailbox = Mailbox();
    ASSERT_NE(mailbox, nullptr);
    for (int channels : {2, 1, 6}) {
        std::vector<int16_t> samples = Tone(4096, channels, channels);
        const std::vector<int16_t> input = samples;
        EXPECT_EQ(Modify(samples, channels), 4096);
        EXPECT_NE(samples, input) << channels;
    }
    // Odd shapes come back with their frame count.
    const struct {
        int frames;
        int channels;
        int rate;
    } odd[] = {{0, 2, 44100}, {576, 8, 44100}, {100, 3, 8000}, {576, 2, 192000}, {1, 1, 22050}};
    for (const auto& c : odd) {
        // A zero-frame case still gets a one-frame buffer, so the pointer is never to empty
        // storage.
        std::vector<int16_t> samples = Tone(c.frames > 0 ? c.frames : 1, c.channels);
        EXPECT_EQ(module_->ModifySamples(module_, samples.data(), c.frames, 16, c.channels, c.rate),
                  c.frames);
    }

    EXPECT_EQ(SendMessageA(mailbox, kMailboxMessage, kMailboxGetBypass, 0), 0);
    // Setting bypass to 5 reads back as 1.
    EXPECT_EQ(SendMessageA(mailbox, kMailboxMessage, kMailboxSetBypass, 5), 0);
    EXPECT_EQ(SendMessageA(mailbox, kMailboxMessage, kMailboxGetBypass, 0), 1);
    for (int channels : {2, 1, 6}) {
        std::vector<int16_t> samples = Tone(4096, channels, 10 + channels);
        const std::vector<int16_t> input = samples;
        EXPECT_EQ(Modify(samples, channels), 4096);
        EXPECT_EQ(samples, input) << channels;
    }
    SendMessageA(mailbox, kMailboxMessage, kMailboxSetBypass, 0);
    EXPECT_EQ(SendMessageA(mailbox, kMailboxMessage, kMailboxGetBypass, 0), 0);
    std::vector<int16_t> samples = Tone(4096, 2, 3);
    const std::vector<int16_t> input = samples;
    Modify(samples, 2);
    EXPECT_NE(samples, input);
    // Commands without an action answer 0; other messages reach the default procedure.
    for (WPARAM command : {1003, 1004, 1005}) {
        EXPECT_EQ(SendMessageA(mailbox, kMailboxMessage, command, 0), 0) << command;
    }
}

TEST_F(DspPlugin, StatusBlockArrivesByCopyData) {
    module_->Init(module_);
    const HWND mailbox = Mailbox();
    ASSERT_NE(mailbox, nullptr);
    // Twenty blocks give the meters something to report.
    for (int i = 0; i < 20; ++i) {
        std::vector<int16_t> samples = Tone(576, 2, i);
        Modify(samples, 2);
    }
    g_received = {};
    // With no target window in lParam nothing is sent, and the command still answers 0.
    EXPECT_EQ(SendMessageA(mailbox, kMailboxMessage, kMailboxCopyStatus, 0), 0);
    EXPECT_EQ(g_received.count, 0);
    EXPECT_EQ(SendMessageA(mailbox, kMailboxMessage, kMailboxCopyStatus,
                           reinterpret_cast<LPARAM>(receiver_)),
              0);
    ASSERT_EQ(g_received.count, 1);
    // dwData carries 119, and the block is 100 bytes.
    EXPECT_EQ(g_received.id, 119u);
    ASSERT_EQ(g_received.data.size(), 100u);
    // Left and right peak bytes of a loud stereo programme; the bytes no table
    // names stay zero.
    EXPECT_GT(g_received.data[8], 0);
    EXPECT_GT(g_received.data[9], 0);
    for (int b : {0, 1, 2, 3, 4, 5, 6, 7, 19, 20, 28, 40, 59, 70, 80, 83, 99}) {
        EXPECT_EQ(g_received.data[b], 0) << b;
    }
    // Command 120 hands out the block's address and writes nothing through lParam.
    uint8_t buffer[100];
    std::memset(buffer, 0xCD, sizeof buffer);
    // kMailboxStatusAddress answers with a nonzero value, and the buffer passed in lParam keeps
    // its 0xCD fill.
    EXPECT_NE(SendMessageA(mailbox, kMailboxMessage, kMailboxStatusAddress,
                           reinterpret_cast<LPARAM>(buffer)),
              0);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xCD);
}

TEST_F(DspPlugin, QuitWritesTheStateAndInitReadsItBack) {
    // The first session writes the file; its keys are then checked against the field lists of the
    // three records.
    const std::vector<int16_t> first = RunSession();
    ASSERT_TRUE(fs::exists(IniPath())) << IniPath();
    {
        IniDocument document("check", IniPath());
        ASSERT_EQ(document.Load(), 1);
        const struct {
            const char* section;
            int describe;
            int size;
        } sections[] = {{"Dravena_state", kDescribeGlobal, 60},
                        {"Dravena_saved_preset", kDescribePreset, 152},
                        {"Dravena_backup_preset", kDescribePreset, 152}};
        for (const auto& s : sections) {
            unsigned char record[152] = {};
            // 4 is the core type that GetCoreType reports in the controller tests.
            auto group = DescribeRecord(4, s.describe, s.section, record, s.size);
            ASSERT_TRUE(group);
            for (const FieldNode& node : group->nodes) {
                EXPECT_NE(document.GetValue(s.section, node.key), nullptr)
                    << s.section << " " << node.key;
            }
        }
    }
    // The same state gives the same audio.
    EXPECT_EQ(RunSession(), first);

    IniDocument document("edit", IniPath());
    ASSERT_EQ(document.Load(), 1);
    ASSERT_NE(document.GetValue("Dravena_state", "outlevel_master"), nullptr);
    // A lower outlevel_master written into the file must lower the next session's output peak.
    document.SetValue("Dravena_state", "outlevel_master", "40");
    ASSERT_EQ(document.Flush(), 0);
    const std::vector<int16_t> quieter = RunSession();
    EXPECT_NE(quieter, first);
    auto peak = [](const std::vector<int16_t>& s) {
        int p = 0;
        for (int16_t v : s) p = std::max(p, std::abs(static_cast<int>(v)));
        return p;
    };
    EXPECT_LT(peak(quieter), peak(first));
}

TEST_F(DspPlugin, GarbageSettingsFileIsReplacedByACompleteOne) {
    const std::vector<int16_t> reference = RunSession();
    std::FILE* f = std::fopen(IniPath().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Binary bytes plus a section cut off mid-key.
    std::fputs("\x01\x02garbage[[\n[Dravena_state]\noutlevel_mas", f);
    std::fclose(f);
    // Missing keys keep their reference values: the audio is unchanged.
    EXPECT_EQ(RunSession(), reference);
    // Quit has written a complete file again, including sections the garbage lacked.
    IniDocument document("check", IniPath());
    ASSERT_EQ(document.Load(), 1);
    EXPECT_NE(document.GetValue("Dravena_state", "outlevel_master"), nullptr);
    EXPECT_NE(document.GetValue("Dravena_backup_preset", "presetname"), nullptr);
}

TEST_F(DspPlugin, InsideTheStackingPluginTheMailboxCarriesThePlayersWindow) {
    WNDCLASSA stacking{};
    stacking.lpfnWndProc = DefWindowProcA;
    stacking.hInstance = GetModuleHandleA(nullptr);
    stacking.lpszClassName = "MuchFX2Class";
    RegisterClassA(&stacking);
    // inner is a child of middle, which is a child of parent_; the plug-in is handed inner as its
    // parent.
    HWND middle = CreateWindowExA(0, "TesselTestWindow", "", WS_CHILD, 0, 0, 10, 10, parent_,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    HWND inner = CreateWindowExA(0, "MuchFX2Class", "", WS_CHILD, 0, 0, 10, 10, middle, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(inner, nullptr);
    module_->hwndParent = inner;
    module_->Init(module_);
    EXPECT_NE(Mailbox(), nullptr);  // named after parent_, two levels up
    module_->Quit(module_);
    module_->hwndParent = parent_;
}

// Blocks of other widths than 16 bits, each followed by a guard region that must
// stay untouched: 24- and 32-bit blocks are processed at their top 16 bits (the
// result is what a session of the same blocks in 16 bits gives, written back with
// the low bytes zero); 8-bit blocks pass through untouched.
TEST_F(DspPlugin, WideAndNarrowBlocksStayInsideTheirBuffers) {
    constexpr int kFrames = 576;
    constexpr int kBlocks = 12;
    constexpr int kChannels = 2;
    constexpr size_t kGuardBytes = 256;
    constexpr uint8_t kGuard = 0xA5;
    const std::vector<int16_t> tone = Tone(kFrames * kBlocks, kChannels, 9);
    const size_t perBlock = static_cast<size_t>(kFrames) * kChannels;

    // The reference: the same programme as 16-bit blocks in a fresh session.
    module_->Init(module_);
    std::vector<int16_t> reference = tone;
    for (int b = 0; b < kBlocks; ++b) {
        ASSERT_EQ(module_->ModifySamples(module_, reference.data() + b * perBlock, kFrames, 16,
                                         kChannels, 44100),
                  kFrames);
    }
    module_->Quit(module_);
    ASSERT_NE(reference, tone);

    for (int bits : {24, 32, 8}) {
        SCOPED_TRACE(bits);
        // Bytes per sample: 3, 4 or 1.
        const size_t width = static_cast<size_t>(bits / 8);
        const size_t blockBytes = perBlock * width;
        module_->Init(module_);
        size_t wrong = 0;
        size_t guardHits = 0;
        for (int b = 0; b < kBlocks; ++b) {
            // Held in 32-bit words, as a player's sample buffer is aligned.
            std::vector<uint32_t> words((blockBytes + kGuardBytes + 3) / 4);
            auto* bytes = reinterpret_cast<uint8_t*>(words.data());
            for (size_t i = 0; i < perBlock; ++i) {
                const auto v = static_cast<uint16_t>(tone[b * perBlock + i]);
                uint8_t* s = bytes + i * width;
                // Top two bytes from the tone, anything below it noise.
                for (size_t low = 0; low + 2 < width; ++low) s[low] = static_cast<uint8_t>(i * 37);
                if (width >= 2) {
                    // Little-endian: the tone's low byte goes just below its high byte, and the
                    // high byte sits at the top of the sample.
                    s[width - 2] = static_cast<uint8_t>(v & 0xFF);
                    s[width - 1] = static_cast<uint8_t>(v >> 8);
                } else {
                    // An 8-bit sample holds only the tone's high byte.
                    s[0] = static_cast<uint8_t>(v >> 8);
                }
            }
            // 256 guard bytes of 0xA5 follow the block, and any change among them counts as a hit.
            std::memset(bytes + blockBytes, kGuard, kGuardBytes);
            const std::vector<uint8_t> before(bytes, bytes + blockBytes);
            ASSERT_EQ(module_->ModifySamples(module_, reinterpret_cast<short*>(bytes), kFrames, bits,
                                             kChannels, 44100),
                      kFrames);
            for (size_t i = 0; i < kGuardBytes; ++i) guardHits += bytes[blockBytes + i] != kGuard;
            if (bits == 8) {
                // For 8 bits, each block counts once if any byte changed; below, each wrong sample
                // counts once.
                wrong += std::memcmp(bytes, before.data(), blockBytes) != 0;
                continue;
            }
            for (size_t i = 0; i < perBlock; ++i) {
                const uint8_t* s = bytes + i * width;
                const auto want = static_cast<uint16_t>(reference[b * perBlock + i]);
                // A sample the engine left as it was must keep its original low bytes.
                const bool unchanged = want == static_cast<uint16_t>(tone[b * perBlock + i]);
                bool ok = s[width - 2] == (want & 0xFF) && s[width - 1] == (want >> 8);
                // Low bytes: zero where the engine changed the sample, as they were
                // where it did not.
                for (size_t low = 0; low + 2 < width; ++low) {
                    ok = ok && s[low] == (unchanged ? before[i * width + low] : 0);
                }
                wrong += ok ? 0 : 1;
            }
        }
        EXPECT_EQ(guardHits, 0u);
        EXPECT_EQ(wrong, 0u);
        module_->Quit(module_);
    }
}

// Blocks keep arriving from another thread while the window thread quits and
// starts again: none may reach a controller that is being torn down.
TEST_F(DspPlugin, QuitWhileTheAudioThreadRuns) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrongCounts{0};
    // The audio thread calls ModifySamples without pause, also between Quit and Init, and counts
    // every call that does not return 576.
    std::thread audio([&] {
        std::vector<int16_t> samples = Tone(576, 2);
        while (!stop.load()) {
            if (module_->ModifySamples(module_, samples.data(), 576, 16, 2, 44100) != 576) {
                ++wrongCounts;
            }
        }
    });
    // Ten rounds of Init, a 2 ms wait and Quit on this thread run against the audio thread.
    for (int round = 0; round < 10; ++round) {
        module_->Init(module_);
        Sleep(2);
        module_->Quit(module_);
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(wrongCounts.load(), 0);
    // After the last Quit no mailbox remains.
    EXPECT_EQ(Mailbox(), nullptr);
}

}  // namespace
}  // namespace tessel
