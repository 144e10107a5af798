// tessel51-window-cpu: what the control window costs the player. Loads the plug-in
// like the player, plays a 5.1 tone through it at the pace of real playback (one
// 576-frame block every 13 ms, the window's messages handled in between) and
// prints the CPU time the process used, with the window open or closed.
//
//   tessel51-window-cpu.exe DLL SECONDS [--config]
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/win32/dsp_records.h"

namespace {

constexpr int kChannels = 6;
constexpr int kRate = 44100;
constexpr int kBlock = 576;

double Seconds(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) * 1e-7;
}

double ProcessCpu() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return Seconds(kernel) + Seconds(user);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tessel51-window-cpu DLL SECONDS [--config]\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const bool config = argc > 3 && std::strcmp(argv[3], "--config") == 0;
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    auto get = reinterpret_cast<tessel::WinampDspGetHeaderFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "winampDSPGetHeader2")));
    tessel::WinampDspModule* module = get != nullptr ? get()->getModule(0) : nullptr;
    if (module == nullptr) return 1;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TesselCpuPlayer";
    RegisterClassA(&windowClass);
    module->hwndParent =
        CreateWindowExA(0, "TesselCpuPlayer", "player", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                        nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    module->hDllInstance = library;
    module->Init(module);
    if (config) module->Config(module);

    std::vector<short> block(static_cast<size_t>(kBlock) * kChannels);
    const int blocks = static_cast<int>(seconds * kRate / kBlock);
    const double cpuStart = ProcessCpu();
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    long long frame = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int f = 0; f < kBlock; ++f, ++frame) {
            // A tone whose level moves, so that the meters move.
            const double level = 4000.0 + 3500.0 * std::sin(frame * 2.0 * 3.14159 / kRate);
            const double v = level * std::sin(frame * 2.0 * 3.14159 * 440.0 / kRate);
            for (int c = 0; c < kChannels; ++c)
                block[static_cast<size_t>(f) * kChannels + c] = static_cast<short>(v);
        }
        module->ModifySamples(module, block.data(), kBlock, 16, kChannels, kRate);
        // Handle the window's messages until the block's playback time has passed.
        const double due = static_cast<double>(b + 1) * kBlock / kRate;
        for (;;) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            QueryPerformanceCounter(&now);
            const double elapsed =
                static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
            if (elapsed >= due) break;
            MsgWaitForMultipleObjects(
                0, nullptr, FALSE, static_cast<DWORD>((due - elapsed) * 1000.0) + 1, QS_ALLINPUT);
        }
    }
    QueryPerformanceCounter(&now);
    const double wall = static_cast<double>(now.QuadPart - start.QuadPart) / frequency.QuadPart;
    const double cpu = ProcessCpu() - cpuStart;
    std::printf("window %s: %.1f s played, %.3f s CPU, %.2f %% of one core\n",
                config ? "open" : "closed", wall, cpu, 100.0 * cpu / wall);
    module->Quit(module);
    FreeLibrary(library);
    return 0;
}
