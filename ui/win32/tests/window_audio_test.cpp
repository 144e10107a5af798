// The control window of the plug-in DLL with audio running through it, the way the
// player runs it: Init, Config (the window opens), blocks through ModifySamples on
// this thread with the window's messages in between. The test acts on the window as
// a user would (drags a slider, clicks check buttons, picks a selector item) and
// measures the audio that comes out and the meter pixels on the screen.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/win32/dsp_records.h"

namespace tessel {
namespace {

namespace fs = std::filesystem;

// Block samples are interleaved in this order, one short per channel per frame.
constexpr int kChannels = 6;  // host order L, R, C, LFE, Ls, Rs
constexpr int kRate = 44100;
// Frames per ModifySamples call. Run passes whole blocks, so it may process almost a block more
// than requested: 0.2 s is 8820 frames, run as 16 blocks or 9216 frames.
constexpr int kBlock = 576;

// Directory of the running test executable; SetUp looks for the DLL in its parent.
fs::path ExeDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

std::string ClassOf(HWND w) {
    char name[128] = {};
    GetClassNameA(w, name, sizeof name);
    return name;
}

std::string TextOf(HWND w) {
    char text[256] = {};
    GetWindowTextA(w, text, sizeof text);
    return text;
}

// Criteria for the enumeration callbacks; found stays null when no window matches.
struct Search {
    std::string text;
    std::string classPrefix;
    HWND found = nullptr;
};

// Requires exact window text and a class name that starts with classPrefix. Returning FALSE stops
// the enumeration at the first match.
BOOL CALLBACK MatchChild(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    if (TextOf(w) == s->text && ClassOf(w).rfind(s->classPrefix, 0) == 0) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// Picks the first visible, unowned top-level window of this process whose class starts with the
// prefix. Text is not compared.
BOOL CALLBACK MatchTopLevel(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId() && ClassOf(w).rfind(s->classPrefix, 0) == 0 &&
        GetWindow(w, GW_OWNER) == nullptr && IsWindowVisible(w)) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// EnumChildWindows visits every descendant of root, not only direct children, so controls nested
// in page containers are found too.
HWND FindChild(HWND root, const std::string& text, const std::string& classPrefix) {
    Search s{text, classPrefix};
    EnumChildWindows(root, MatchChild, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

class WindowWithAudio : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tessel_ui_audio_" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(dir_);
        const fs::path built = ExeDirectory().parent_path() / "dsp_tessel51.dll";
        ASSERT_TRUE(fs::exists(built)) << built.string();
        dll_ = dir_ / "dsp_tessel51.dll";
        fs::copy_file(built, dll_, fs::copy_options::overwrite_existing);
        // The DLL is loaded from the copy, and TearDown deletes that directory after FreeLibrary.
        library_ = LoadLibraryA(dll_.string().c_str());
        ASSERT_NE(library_, nullptr);
        auto get = reinterpret_cast<WinampDspGetHeaderFn>(
            reinterpret_cast<void*>(GetProcAddress(library_, "winampDSPGetHeader2")));
        ASSERT_NE(get, nullptr);
        module_ = get()->getModule(0);
        ASSERT_NE(module_, nullptr);
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "TesselAudioTestPlayer";
        // A bare window with DefWindowProcA stands in for the player's window and becomes the
        // module's parent.
        RegisterClassA(&windowClass);
        parent_ = CreateWindowExA(0, "TesselAudioTestPlayer", "player", WS_OVERLAPPEDWINDOW, 0, 0,
                                  100, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        // Both fields are filled in before Init, which must return 0.
        module_->hwndParent = parent_;
        module_->hDllInstance = library_;
        ASSERT_EQ(module_->Init(module_), 0);
        // Config opens the control window. The short silent Run then handles its messages on this
        // thread before the window is searched for.
        module_->Config(module_);
        Run(0.2, 0.0);
        // MatchTopLevel ignores the empty text.
        Search s{"", "LumenoLib_MasterWndClass"};
        EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&s));
        window_ = s.found;
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        // Quit runs before FreeLibrary because it is a function in the DLL. Errors from removing
        // the directory are collected in ec and ignored.
        if (module_ != nullptr) module_->Quit(module_);
        if (library_ != nullptr) FreeLibrary(library_);
        if (parent_ != nullptr) DestroyWindow(parent_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void Pump() {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    // Runs `seconds` of a 1 kHz sine at `amplitude` (0: digital silence) on every
    // channel through the plug-in in host blocks, handling the window's messages
    // between blocks at about the pace of playback. Returns the RMS per channel of
    // the last half of the output.
    std::vector<double> Run(double seconds, double amplitude) {
        const int frames = static_cast<int>(seconds * kRate);
        std::vector<double> sum(kChannels, 0.0);
        int counted = 0;
        std::vector<short> block(static_cast<size_t>(kBlock) * kChannels);
        for (int done = 0; done < frames; done += kBlock) {
            for (int f = 0; f < kBlock; ++f) {
                // phase_ carries the frame count across calls, so the sine continues without a
                // jump from one Run to the next.
                const double v =
                    amplitude * std::sin(2.0 * 3.14159265358979 * 1000.0 * (phase_ + f) / kRate);
                for (int c = 0; c < kChannels; ++c)
                    block[static_cast<size_t>(f) * kChannels + c] = static_cast<short>(v);
            }
            phase_ += kBlock;
            EXPECT_EQ(module_->ModifySamples(module_, block.data(), kBlock, 16, kChannels, kRate),
                      kBlock);
            // Only blocks that start at or after the halfway frame are summed. For example, 1.0 s
            // is 44100 frames with half at 22050, so measuring starts with the block at 22464.
            if (done >= frames / 2) {
                for (int f = 0; f < kBlock; ++f)
                    for (int c = 0; c < kChannels; ++c) {
                        const double s = block[static_cast<size_t>(f) * kChannels + c];
                        sum[static_cast<size_t>(c)] += s * s;
                    }
                counted += kBlock;
            }
            Pump();
            Sleep(5);
        }
        // Per-channel RMS over the measured frames. An unchanged 8000 sine gives about 8000 / √2 ≈
        // 5657, and no measured frames gives 0.
        for (double& s : sum) s = counted > 0 ? std::sqrt(s / counted) : 0.0;
        return sum;
    }

    // A slider (by caption) dragged `pixels` down with the left button.
    void DragDown(const std::string& caption, int pixels) {
        // Sliders are matched by caption and by a class starting with LumenoLib_MasterWndClass,
        // the same prefix the master's class has.
        HWND slider = FindChild(window_, caption, "LumenoLib_MasterWndClass");
        ASSERT_NE(slider, nullptr) << caption;
        SetCursorPos(600, 300);
        SendMessageA(slider, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        // Sends one move per 50 pixels, each with the cursor 50 below the press point at 600, 300;
        // 500 pixels gives ten moves.
        for (int moved = 0; moved < pixels; moved += 50) {
            SetCursorPos(600, 350);
            SendMessageA(slider, WM_MOUSEMOVE, MK_LBUTTON, 0);
        }
        SendMessageA(slider, WM_LBUTTONUP, 0, 0);
    }

    void Click(const std::string& text) {
        HWND button = FindChild(window_, text, "Button");
        ASSERT_NE(button, nullptr) << text;
        // BM_CLICK makes the button act as if clicked with the mouse, so it notifies its parent.
        SendMessageA(button, BM_CLICK, 0, 0);
    }

    void SelectPage(const std::string& name) {
        HWND selector = nullptr;
        // Scans the master's direct children for the one titled "Tessel InputAGC" and takes that
        // window's first child as the page selector.
        for (HWND w = FindWindowExA(window_, nullptr, nullptr, nullptr); w != nullptr && !selector;
             w = FindWindowExA(window_, w, nullptr, nullptr)) {
            if (TextOf(w) == "Tessel InputAGC")
                selector = FindWindowExA(w, nullptr, nullptr, nullptr);
        }
        ASSERT_NE(selector, nullptr);
        HWND combo = FindWindowExA(selector, nullptr, "ComboBox", nullptr);
        ASSERT_NE(combo, nullptr);
        // With -1, CB_SELECTSTRING searches the whole list for the first item that begins with
        // name.
        SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(name.c_str()));
        // Selecting by message sends no notification, so CBN_SELENDOK is sent to the selector as a
        // user's pick would send it.
        SendMessageA(selector, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELENDOK),
                     reinterpret_cast<LPARAM>(combo));
    }

    // Lit pixels in the middle column of a meter bar of the panel.
    int LitPixels(const std::string& bar) {
        HWND w = FindChild(window_, bar, "LumenoLib_MasterWndClass");
        EXPECT_NE(w, nullptr) << bar;
        // -1 tells a missing bar apart from a dark one, which returns 0.
        if (w == nullptr) return -1;
        RECT r;
        GetClientRect(w, &r);
        HDC dc = GetDC(w);
        int lit = 0;
        // Samples the middle column, skipping 4 rows at the top and bottom.
        for (int y = 4; y < r.bottom - 4; ++y) {
            const COLORREF c = GetPixel(dc, r.right / 2, y);
            if (c != CLR_INVALID && GetRValue(c) > 100) ++lit;
        }
        ReleaseDC(w, dc);
        return lit;
    }

    fs::path dir_;
    fs::path dll_;
    HMODULE library_ = nullptr;
    WinampDspModule* module_ = nullptr;
    HWND parent_ = nullptr;
    HWND window_ = nullptr;
    long long phase_ = 0;
};

// For example, a ratio of 0.5 gives about -6.02 dB. The master test needs below -8 dB, a ratio
// under about 0.4.
double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}

TEST_F(WindowWithAudio, MasterOutLevelDragLowersTheOutput) {
    SelectPage("Global Settings");
    const std::vector<double> before = Run(1.5, 8000.0);
    // Confirms audio passes through before the drag, so a quiet after value means something.
    ASSERT_GT(before[0], 100.0);
    DragDown("Master out level: %+.02f dB", 500);  // about 49 of 100 steps: -11.8 dB
    // This unmeasured 0.3 s lets the new level take hold before after is measured.
    Run(0.3, 8000.0);
    const std::vector<double> after = Run(1.5, 8000.0);
    // Only left and right front are compared.
    for (int c : {0, 1}) EXPECT_LT(Db(after[c] / before[c]), -8.0) << c;
}

TEST_F(WindowWithAudio, KillLfMutesTheLeftFront) {
    SelectPage("Misc Settings");
    const std::vector<double> before = Run(1.0, 8000.0);
    ASSERT_GT(before[0], 100.0);
    Click("Kill LF");
    Run(0.3, 8000.0);
    const std::vector<double> after = Run(1.0, 8000.0);
    // Exactly 0.0 means every sample in the measured half is zero.
    EXPECT_EQ(after[0], 0.0);    // left front silent
    EXPECT_GT(after[1], 100.0);  // right front still there
}

TEST_F(WindowWithAudio, MeterPanelLitWithAudioDarkInSilence) {
    Run(1.0, 8000.0);
    EXPECT_GT(LitPixels("LF Input"), 20);
    EXPECT_GT(LitPixels("LF Output"), 20);
    Run(1.0, 0.0);
    EXPECT_EQ(LitPixels("LF Input"), 0);
    EXPECT_EQ(LitPixels("LF Output"), 0);
}

TEST_F(WindowWithAudio, FiveBandsShowsTheFifthBandControls) {
    SelectPage("Multiband Settings");
    HWND selector = nullptr;
    // The bands selector is the one whose list holds "Four Bands".
    struct Find {
        HWND combo = nullptr;
        static BOOL CALLBACK Proc(HWND w, LPARAM p) {
            // Takes any combo box whose list holds exactly "Four Bands".
            if (ClassOf(w) == "ComboBox" &&
                SendMessageA(w, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                             reinterpret_cast<LPARAM>("Four Bands")) != CB_ERR) {
                reinterpret_cast<Find*>(p)->combo = w;
                return FALSE;
            }
            return TRUE;
        }
    } find;
    EnumChildWindows(window_, Find::Proc, reinterpret_cast<LPARAM>(&find));
    ASSERT_NE(find.combo, nullptr);
    // The combo's parent is the selector, which receives the notification sent in choose.
    selector = GetParent(find.combo);
    const auto choose = [&](int index) {
        SendMessageA(find.combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageA(selector, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(find.combo), CBN_SELENDOK),
                     reinterpret_cast<LPARAM>(find.combo));
    };
    const auto b5Visible = [&] {
        HWND b5 = FindChild(window_, "B5", "Button");
        return b5 != nullptr && IsWindowVisible(b5) != FALSE;
    };
    choose(0);  // "Four Bands"
    // Each choice is followed by 0.5 s of audio with messages handled between blocks, before B5's
    // visibility is checked.
    Run(0.5, 8000.0);
    EXPECT_FALSE(b5Visible());
    choose(1);  // "Five Bands"
    Run(0.5, 8000.0);
    EXPECT_TRUE(b5Visible());
}

}  // namespace
}  // namespace tessel
