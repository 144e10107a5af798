// tessel51-ui-shots: opens the control window through the controller, shows each
// page in turn and waits while a script takes a picture of the screen.
//
//   tessel51-ui-shots.exe WORKDIR
//
// For page n (0 = the window as it opens) it writes WORKDIR\shot-n.ready holding
// "name x y width height" (the window's screen rectangle) and waits until
// WORKDIR\shot-n.done exists (at most 20 s), handling window messages and feeding
// audio meanwhile. The last page is a torn-off copy of "Load Preset".
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/controller.h"
#include "ui/win32/lumeno_lib.h"
#include "ui/win32/lumeno_window.h"

namespace {

namespace fs = std::filesystem;
using tessel::ui::LumenoLib;

constexpr DWORD kWaitForPictureMs = 20000;

tessel::DravenaController* g_controller = nullptr;
std::vector<int16_t> g_block;
double g_phase = 0;

// Handles window messages and runs audio blocks of 576 frames for about ms.
void Run(DWORD ms) {
    const DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        for (size_t i = 0; i < g_block.size(); i += 2) {
            const double level = 9000.0 * (1.0 + std::sin(g_phase * 0.0002));
            const auto sample = static_cast<int16_t>(level * std::sin(g_phase * 0.06));
            g_block[i] = sample;
            g_block[i + 1] = static_cast<int16_t>(sample / 2);
            g_phase += 1.0;
        }
        g_controller->ProcessHostBlock(g_block.data(), nullptr, nullptr, nullptr, 576, 2, 44100);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 13, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
}

// Puts the mouse pointer at x, y and waits (bounded) until the system reports it
// there: the first move of a process may take a moment to arrive.
void MoveCursor(int x, int y) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        SetCursorPos(x, y);
        Run(10);
        POINT point{};
        GetCursorPos(&point);
        if (point.x == x && point.y == y) return;
    }
}

void Picture(const fs::path& dir, int n, const std::string& name, HWND window) {
    Run(400);
    RECT rect;
    GetWindowRect(window, &rect);
    {
        std::ofstream ready(dir / ("shot-" + std::to_string(n) + ".ready.tmp"));
        ready << name << "\n"
              << rect.left << " " << rect.top << " " << rect.right - rect.left << " "
              << rect.bottom - rect.top << "\n";
    }
    fs::rename(dir / ("shot-" + std::to_string(n) + ".ready.tmp"),
               dir / ("shot-" + std::to_string(n) + ".ready"));
    const fs::path done = dir / ("shot-" + std::to_string(n) + ".done");
    const DWORD start = GetTickCount();
    while (!fs::exists(done) && GetTickCount() - start < kWaitForPictureMs) Run(50);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessel51-ui-shots WORKDIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const fs::path presets = dir / "Presets";
    fs::create_directories(presets);
    const std::string presetDir = presets.string() + "\\";
    const std::string ini = (dir / "Tessel51 winamp.ini").string();

    tessel::DravenaController controller;
    g_controller = &controller;
    g_block.assign(576 * 2, 0);
    if (controller.Open("Tessel 5.1 for Winamp", ini.c_str(), presetDir.c_str(), 0) != 1) {
        std::fprintf(stderr, "tessel51-ui-shots: the controller did not open\n");
        return 1;
    }
    // A few presets to list.
    for (const char* name : {"Evening Talk", "Late Night", "Morning Drive", "Pop Loud"}) {
        tessel::Preset preset{};
        controller.ReadPreset(&preset);
        std::snprintf(preset.presetname, sizeof preset.presetname, "%s", name);
        controller.presetStore().SaveLivePreset(preset);
    }
    controller.LoadPresetByName("Morning Drive");

    auto factory = tessel::ui::CreateLumenoWindowFactory(GetModuleHandleA(nullptr));
    controller.SetWindowFactory(factory.get());
    // The display driver takes the pointer once the program has a window.
    HWND anchor = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    MoveCursor(60 + 213, 40 + 10);  // the window opens at (60, 40)
    controller.ShowControlWindow(0);
    LumenoLib* master = tessel::ui::MasterOf(controller.controlWindow());
    if (master == nullptr || master->hwnd() == nullptr) {
        std::fprintf(stderr, "tessel51-ui-shots: no window\n");
        return 1;
    }
    Run(300);
    int n = 0;
    Picture(dir, n++, "main", master->hwnd());
    for (const std::string& page : master->pageNames()) {
        master->ShowPage(page);
        Picture(dir, n++, page, master->hwnd());
    }
    master->ShowPage("Load Preset");
    MoveCursor(700, 80);
    if (tessel::ui::CContainer* torn = master->TearOffCurrentPage()) {
        Picture(dir, n++, "torn-off Load Preset", torn->hwnd());
    }
    {
        std::ofstream end(dir / "shots.end");
        end << n << "\n";
    }
    controller.SaveState();
    controller.Close();
    if (anchor != nullptr) DestroyWindow(anchor);
    return 0;
}
