// tessel51-ui-preview: the control window of any core type, without that core.
//
//   tessel51-ui-preview.exe --core-type N [--page NAME] [--close-after MS]
//                           [--shots WORKDIR]
//
// Opens the master window for core type N the way the controller does (window
// factory, request callback, core info with a context record) and answers its
// requests with a simulated core (ui/preview/preview_core.h): records of that
// core's sizes, a meter record that moves, edits kept, presets in a temporary
// folder that is removed at exit. Every request is printed as one line
// "request <code> <argument>". --page selects a page at start (an unknown page is
// an error, exit 2); --close-after closes the window after that many milliseconds
// (for scripts). An unsupported core type shows the empty window and says so on
// standard error. The program ends when the window is closed.
//
// --shots WORKDIR shows every page in turn (then a torn-off "Large Meters") for
// scripts/screenshots.sh and ends: for picture n it writes WORKDIR\shot-n.ready
// holding "name x y width height" (the window's screen rectangle) and waits until
// WORKDIR\shot-n.done exists (at most 20 s). An unsupported type gives one
// picture of its empty window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "ui/core_table.h"
#include "ui/preview/preview_core.h"
#include "ui/win32/lumeno_lib.h"
#include "ui/win32/lumeno_window.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWindowWidth = 426;
constexpr int kWindowHeight = 352;

int Usage() {
    std::fprintf(stderr,
                 "usage: tessel51-ui-preview --core-type N [--page NAME] [--close-after MS]\n");
    return 2;
}

std::optional<long> Number(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return std::nullopt;
    return value;
}

// A folder of its own under the temporary directory, removed with the object.
class TempFolder {
public:
    TempFolder() {
        const fs::path base = fs::temp_directory_path();
        for (unsigned n = 0; n < 1000 && path_.empty(); ++n) {
            const fs::path candidate =
                base / ("tessel51-preview-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(n));
            std::error_code error;
            if (fs::create_directory(candidate, error)) path_ = candidate;
        }
    }
    ~TempFolder() {
        std::error_code error;
        if (!path_.empty()) fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Handles window messages for about ms. The time is checked after every message:
// with every meter moving, a slow display may never empty the queue.
void Run(DWORD ms) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
}

constexpr DWORD kWaitForPictureMs = 20000;

// Tells the script that picture n can be taken and waits until it was.
void Picture(const fs::path& dir, int n, const std::string& name, HWND window) {
    Run(400);
    RECT rect;
    GetWindowRect(window, &rect);
    const fs::path ready = dir / ("shot-" + std::to_string(n) + ".ready");
    {
        std::ofstream out(ready.string() + ".tmp");
        out << name << "\n"
            << rect.left << " " << rect.top << " " << rect.right - rect.left << " "
            << rect.bottom - rect.top << "\n";
    }
    fs::rename(ready.string() + ".tmp", ready);
    const fs::path done = dir / ("shot-" + std::to_string(n) + ".done");
    const DWORD start = GetTickCount();
    while (!fs::exists(done) && GetTickCount() - start < kWaitForPictureMs) Run(50);
}

void Shots(const fs::path& dir, tessel::ui::LumenoLib& master) {
    int n = 0;
    if (master.pageNames().empty()) Picture(dir, n++, "empty window", master.hwnd());
    for (const std::string& page : master.pageNames()) {
        master.ShowPage(page);
        Picture(dir, n++, page, master.hwnd());
    }
    if (master.ShowPage("Large Meters")) {
        SetCursorPos(700, 300);
        Run(50);
        if (tessel::ui::CContainer* torn = master.TearOffCurrentPage()) {
            Picture(dir, n++, "torn-off Large Meters", torn->hwnd());
        }
    }
    std::ofstream end(dir / "shots.end");
    end << n << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<long> coreType;
    std::optional<std::string> page;
    long closeAfter = 0;
    std::optional<fs::path> shots;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        if (arg == "--core-type") {
            coreType = Number(argv[++i]);
            if (!coreType) return Usage();
        } else if (arg == "--page") {
            page = argv[++i];
        } else if (arg == "--shots") {
            shots = fs::path(argv[++i]);
        } else if (arg == "--close-after") {
            const auto ms = Number(argv[++i]);
            if (!ms || *ms < 0) return Usage();
            closeAfter = *ms;
        } else {
            return Usage();
        }
    }
    if (!coreType) return Usage();
    const int type = static_cast<int>(*coreType);
    if (tessel::ui::FindCoreUi(type) == nullptr) {
        std::fprintf(stderr,
                     "tessel51-ui-preview: core type %ld is not supported (0, 1 and 3 to 9 "
                     "are); its window stays empty\n",
                     *coreType);
    }

    TempFolder folder;
    if (folder.path().empty()) {
        std::fprintf(stderr, "tessel51-ui-preview: no temporary folder\n");
        return 1;
    }
    std::string presetDir = folder.path().string();
    if (!presetDir.empty() && presetDir.back() != '\\') presetDir += '\\';

    auto factory = tessel::ui::CreateLumenoWindowFactory(GetModuleHandleA(nullptr));
    auto window = factory->Create();
    tessel::ui::PreviewCore core(
        type, folder.path(),
        [&window](int code, const void* data, int size) { window->Deliver(code, data, size); },
        &std::cout);
    // A few presets in the folder, so that the Load and Save lists show what a user's do.
    core.AddSamplePresets();
    const std::string title = "Tessel 5.1 UI preview - core type " + std::to_string(type);
    window->Open(nullptr, title.c_str(), 60, 40, kWindowWidth, kWindowHeight);
    window->SetRequestCallback(&tessel::ui::PreviewCore::Callback, &core);
    const auto context = tessel::ui::PreviewContextRecord(type, presetDir);
    window->SetCoreInfo(type, context.data());
    tessel::ui::LumenoLib* master = tessel::ui::MasterOf(window.get());
    if (master == nullptr || !window->IsWindowAlive()) {
        std::fprintf(stderr, "tessel51-ui-preview: no window\n");
        return 1;
    }
    if (page && !master->ShowPage(*page)) {
        std::fprintf(stderr, "tessel51-ui-preview: core type %d has no page \"%s\"\n", type,
                     page->c_str());
        return 2;
    }
    if (shots) {
        Shots(*shots, *master);
        return 0;
    }
    const DWORD start = GetTickCount();
    while (window->IsWindowAlive()) {
        if (closeAfter > 0 && GetTickCount() - start >= static_cast<DWORD>(closeAfter)) break;
        Run(50);
    }
    std::cout.flush();
    return 0;
}
