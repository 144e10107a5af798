// The plug-in shell: the records the player reads, the five callbacks, the library
// entry point, the settings-file path and the hidden mailbox window. It owns one
// DravenaController from Init to Quit and forwards every host request to it.
//
// Threads: ModifySamples runs on the player's audio thread; Init, Config, Quit and
// the mailbox window on its window thread. The hand-over at shut-down is the flag
// pair g_processingEnabled / g_inProcessing. ModifySamples publishes
// g_inProcessing before it tests g_processingEnabled (both sequentially
// consistent), so a block either sees processing disabled and leaves the
// controller alone, or is seen by Quit's wait: none can slip into a controller
// that Quit is tearing down. The meter snapshot runs inside the same window.
//
// ModifySamples formats no trace text and allocates nothing: blocks of 24 and 32
// bits go through a scratch buffer that is part of the shell's static state, and
// blocks of other widths pass through untouched (plugin/host_block.h).
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "plugin/controller.h"
#include "plugin/host_block.h"
#include "plugin/win32/dsp_records.h"
#include "transport/debug.h"
#include "ui/message_box.h"
#include "ui/win32/lumeno_window.h"

namespace tessel {
namespace {

constexpr int kPathSize = 260;
constexpr int kStatusWords = kStatusBlockSize / 4;

DravenaController* g_controller = nullptr;
// Makes the control window (LumenoLib) for the controller; lives from Init to Quit.
std::unique_ptr<ControlWindowFactory> g_windowFactory;
std::atomic<int> g_initialised{0};
std::atomic<int> g_processingEnabled{0};
std::atomic<int> g_inProcessing{0};
char g_hostName[kPathSize] = {};
char g_pluginIniPath[kPathSize] = {};
HWND g_mailboxWindow = nullptr;
char g_mailboxClassName[kTextSize] = {};
// The 100-byte status block as 25 words: written by the audio thread after every
// block, read by the window thread. The version is odd while the audio thread
// writes; a reader keeps its copy only when the version was even and the same
// before and after it, so it never sees a mix of two snapshots.
std::atomic<uint32_t> g_statusBlock[kStatusWords] = {};
std::atomic<uint32_t> g_statusVersion{0};
// Used by the audio thread alone, inside ModifySamples.
HostBlockConverter g_hostBlocks;

void ReadStatusBlock(uint8_t (&out)[kStatusBlockSize]) {
    // Bounded: the writer stores 25 words once per host block. Should every try
    // meet a write, the block reads as zero rather than torn.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const uint32_t before = g_statusVersion.load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue;
        for (int i = 0; i < kStatusWords; ++i) {
            const uint32_t word = g_statusBlock[i].load(std::memory_order_acquire);
            std::memcpy(out + 4 * i, &word, 4);
        }
        if (g_statusVersion.load(std::memory_order_relaxed) == before) return;
    }
    std::memset(out, 0, kStatusBlockSize);
}

void WriteStatusBlock(const uint8_t (&in)[kStatusBlockSize]) {
    const uint32_t version = g_statusVersion.load(std::memory_order_relaxed);
    g_statusVersion.store(version + 1, std::memory_order_relaxed);
    for (int i = 0; i < kStatusWords; ++i) {
        uint32_t word;
        std::memcpy(&word, in + 4 * i, 4);
        // Release: a reader that sees this word also sees the odd version.
        g_statusBlock[i].store(word, std::memory_order_release);
    }
    g_statusVersion.store(version + 2, std::memory_order_release);
}

void Config(WinampDspModule* module);
int Init(WinampDspModule* module);
int ModifySamples(WinampDspModule* module, short* samples, int numsamples, int bps, int nch,
                  int srate);
void Quit(WinampDspModule* module);
WinampDspModule* GetModule(int which);

WinampDspModule g_module = {"Tessel51", nullptr,       nullptr, Config,
                            Init,       ModifySamples, Quit,    nullptr};
WinampDspHeader g_header = {kDspHeaderVersion, "Brenlo Tessel51 1.724", GetModule};

WinampDspModule* GetModule(int which) {
    OutputDebugStringA("getModule");
    return which == 0 ? &g_module : nullptr;
}

// "Tessel51 <host>.ini" in the plug-in's directory, <host> being the player's
// executable name in lower case without ".exe".
void DeriveSettingsPath(HINSTANCE dll) {
    char path[kPathSize] = {};
    GetModuleFileNameA(nullptr, path, kPathSize - 1);
    for (char* p = path; *p != '\0'; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    if (char* exe = std::strstr(path, ".exe")) {
        *exe = '\0';
        const char* slash = std::strrchr(path, '\\');
        std::snprintf(g_hostName, sizeof g_hostName, "%s", slash != nullptr ? slash + 1 : "winamp");
    }
    OutputDebugStringA("config_getpath");
    char dir[kPathSize] = {};
    GetModuleFileNameA(dll, dir, kPathSize - 1);
    if (char* slash = std::strrchr(dir, '\\')) {
        slash[1] = '\0';
    } else {
        dir[0] = '\0';
    }
    char file[kPathSize];
    std::snprintf(file, sizeof file, "Tessel51 %s.ini", g_hostName);
    std::snprintf(g_pluginIniPath, sizeof g_pluginIniPath, "%s%s", dir, file);
}

LRESULT CALLBACK MailboxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kMailboxMessage || g_controller == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    switch (wParam) {
        case kMailboxCopyStatus: {
            const auto target = reinterpret_cast<HWND>(lParam);
            if (target != nullptr) {
                uint8_t block[kStatusBlockSize];
                ReadStatusBlock(block);
                COPYDATASTRUCT copy{};
                copy.dwData = kStatusCopyId;
                copy.cbData = kStatusCopyLength;
                copy.lpData = block;
                SendMessageA(target, WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                             reinterpret_cast<LPARAM>(&copy));
            }
            return 0;
        }
        case kMailboxStatusAddress:
            // The address in lParam comes from another thread or process and is never
            // written through; the data goes out by WM_COPYDATA (command 119). The
            // answer is the block's address, usable only inside this process.
            return reinterpret_cast<LRESULT>(&g_statusBlock[0]);
        case kMailboxSetBypass: {
            GlobalData global{};
            g_controller->GetGlobalData(&global);
            global.bypass = lParam != 0 ? 1 : 0;
            g_controller->SetGlobalData(&global);
            return 0;
        }
        case kMailboxGetBypass: {
            GlobalData global{};
            g_controller->GetGlobalData(&global);
            return global.bypass;
        }
        case kMailboxShowWindow:
            g_controller->ShowControlWindow(static_cast<int>(lParam));
            return 0;
        case kMailboxSetHostName: g_controller->SetHostName("Winamp"); return 0;
        case kMailboxReserved1004:
        case kMailboxReserved1005: return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

void CreateMailboxWindow(WinampDspModule* module) {
    HWND top = module->hwndParent;
    char className[kTextSize] = {};
    if (top != nullptr && GetClassNameA(top, className, sizeof className) > 0 &&
        std::strcmp(className, "MuchFX2Class") == 0) {
        // Hosted inside the DSP-stacking plug-in: name the window after the player's
        // own top-level window.
        while (HWND parent = GetParent(top)) top = parent;
    }
    std::snprintf(g_mailboxClassName, sizeof g_mailboxClassName, "BRENLO WINAMP PLUGIN %X",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(top)));
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = MailboxProc;
    windowClass.hInstance = module->hDllInstance;
    windowClass.lpszClassName = g_mailboxClassName;
    if (RegisterClassA(&windowClass) == 0) {
        ui::ShowMessageBox(module->hwndParent, "Error registering window class", "winamp_comm",
                           ui::kButtonsOk);
        return;
    }
    g_mailboxWindow = CreateWindowExA(WS_EX_APPWINDOW | WS_EX_TOOLWINDOW, g_mailboxClassName,
                                      g_mailboxClassName, WS_SYSMENU, 10, 10, 250, 50,
                                      module->hwndParent, nullptr, module->hDllInstance, nullptr);
    if (g_mailboxWindow == nullptr) {
        ui::ShowMessageBox(module->hwndParent, "Error creating window", "winamp_comm",
                           ui::kButtonsOk);
    }
}

void DestroyMailboxWindow(WinampDspModule* module) {
    if (g_mailboxWindow != nullptr) {
        DestroyWindow(g_mailboxWindow);
        g_mailboxWindow = nullptr;
    }
    if (g_mailboxClassName[0] != '\0') {
        UnregisterClassA(g_mailboxClassName, module->hDllInstance);
    }
}

void Config(WinampDspModule* /*module*/) {
    OutputDebugStringA("config");
    if (g_controller != nullptr) g_controller->ShowControlWindow(0);
}

int Init(WinampDspModule* module) {
    OutputDebugStringA("init");
    // A second Init without Quit keeps the running controller.
    if (module == nullptr || g_initialised.load() != 0) return 0;
    DeriveSettingsPath(module->hDllInstance);
    g_controller = new (std::nothrow) DravenaController();
    if (g_controller == nullptr) return 0;
    g_windowFactory = ui::CreateLumenoWindowFactory(module->hDllInstance);
    g_controller->SetWindowFactory(g_windowFactory.get());
    OpenParams* params = CoreController::GetOpenParams();
    params->name = "Tessel 5.1 for Winamp";
    params->settingsPath = g_pluginIniPath;
    params->portBase = 0;
    params->instance = module->hDllInstance;
    g_controller->OpenWithParams(*params);
    for (auto& word : g_statusBlock) word.store(0, std::memory_order_relaxed);
    g_processingEnabled.store(1);
    CreateMailboxWindow(module);
    g_initialised.store(1);
    return 0;
}

int ModifySamples(WinampDspModule* /*module*/, short* samples, int numsamples, int bps, int nch,
                  int srate) {
    if (g_initialised.load() == 0) return numsamples;
    g_inProcessing.store(1);
    if (g_processingEnabled.load() == 1) {
        // The block holds numsamples × nch samples of bps bits: only those are read
        // and written, whatever the width.
        g_hostBlocks.Run(samples, numsamples, bps, nch, [nch, srate](int16_t* block, int frames) {
            g_controller->ProcessHostBlock(block, nullptr, nullptr, nullptr, frames, nch, srate);
        });
        uint8_t block[kStatusBlockSize];
        ReadStatusBlock(block);
        g_controller->GetMeterSnapshot(block, kMeterDelayGlobal, kShellMeterReader);
        WriteStatusBlock(block);
    }
    g_inProcessing.store(0);
    return numsamples;
}

void Quit(WinampDspModule* module) {
    if (g_initialised.load() == 0) return;
    OutputDebugStringA("quit\n");
    DestroyMailboxWindow(module);
    g_processingEnabled.store(0);
    while (g_inProcessing.load() == 1) {
        Sleep(1);
        g_processingEnabled.store(0);
    }
    g_controller->SaveState();
    g_controller->Close();
    delete g_controller;
    g_controller = nullptr;
    g_windowFactory.reset();
    g_initialised.store(0);
}

}  // namespace
}  // namespace tessel

extern "C" __declspec(dllexport) tessel::WinampDspHeader* winampDSPGetHeader2() {
    return &tessel::g_header;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    char text[64];
    switch (reason) {
        case DLL_PROCESS_ATTACH: OutputDebugStringA("DLL_PROCESS_ATTACH\n"); break;
        case DLL_PROCESS_DETACH: OutputDebugStringA("DLL_PROCESS_DETACH\n"); break;
        case DLL_THREAD_ATTACH:
            std::snprintf(text, sizeof text, "%x, DLL_THREAD_ATTACH, %x\n",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance)),
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(reserved)));
            OutputDebugStringA(text);
            break;
        case DLL_THREAD_DETACH:
            std::snprintf(text, sizeof text, "%x, DLL_THREAD_DETACH, %x\n",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance)),
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(reserved)));
            OutputDebugStringA(text);
            break;
        default: break;
    }
    return TRUE;
}
