/*
 * Wraps a LumenoLib master in the controller's ControlWindow interface for Windows, with a factory
 * that makes one wrapper per Create call and reads the screen cursor. Each wrapper owns its master
 * and closes it when destroyed. Opening, request callbacks, core info and delivered data all pass
 * straight through, with the extra trailing arguments fixed at zero. MasterOf recovers the master
 * from an interface pointer and returns null for any window of another class.
 */
#include "ui/win32/lumeno_window.h"

#include "ui/win32/lumeno_lib.h"

namespace tessel::ui {
namespace {

class LumenoControlWindow final : public ControlWindow {
public:
    explicit LumenoControlWindow(HINSTANCE instance) : instance_(instance) {}
    ~LumenoControlWindow() override { master_.Close(); }

    void Open(void* instance, const char* title, int x, int y, int width, int height) override {
        // A null instance falls back to the module handle given at construction, so callers
        // without an HINSTANCE still get windows made with the factory's module.
        HINSTANCE use = instance != nullptr ? static_cast<HINSTANCE>(instance) : instance_;
        master_.Open(use, title, kFreeStandingParent, x, y, width, height, 0);
    }
    void SetRequestCallback(RequestCallback callback, void* user) override {
        master_.SetRequestCallback(callback, user);
    }
    void SetCoreInfo(int coreType, const unsigned char* context) override {
        master_.SetCoreInfo(coreType, context);
    }
    void Deliver(int code, const void* data, int length) override {
        master_.Deliver(code, data, length, 0, 0);
    }
    bool IsWindowAlive() const override {
        // IsWindow confirms that the stored handle still names an existing window; a non-null
        // handle alone does not show that.
        return master_.hwnd() != nullptr && IsWindow(master_.hwnd());
    }
    void MoveToFront(int x, int y) override {
        HWND window = master_.hwnd();
        // Only a top-level window is moved and raised. A window with a parent, or no window at
        // all, is left as it is.
        if (window == nullptr || GetParent(window) != nullptr) return;
        // SWP_NOSIZE and SWP_NOZORDER make this a pure move to x, y; the zero size is ignored.
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        SetForegroundWindow(window);
    }
    void* WindowHandle() const override { return master_.hwnd(); }

    LumenoLib& master() { return master_; }

private:
    HINSTANCE instance_;
    LumenoLib master_;
};

class LumenoWindowFactory final : public ControlWindowFactory {
public:
    explicit LumenoWindowFactory(HINSTANCE instance) : instance_(instance) {}
    std::unique_ptr<ControlWindow> Create() override {
        return std::make_unique<LumenoControlWindow>(instance_);
    }
    bool CursorPosition(int& x, int& y) override {
        POINT point{};
        if (!GetCursorPos(&point)) return false;
        x = point.x;
        y = point.y;
        return true;
    }

private:
    HINSTANCE instance_;
};

}  // namespace

std::unique_ptr<ControlWindowFactory> CreateLumenoWindowFactory(HINSTANCE instance) {
    return std::make_unique<LumenoWindowFactory>(instance);
}

LumenoLib* MasterOf(ControlWindow* window) {
    // dynamic_cast yields null both for a ControlWindow of another class and for a null pointer,
    // so the result is null in both cases.
    auto* lumeno = dynamic_cast<LumenoControlWindow*>(window);
    return lumeno != nullptr ? &lumeno->master() : nullptr;
}

}  // namespace tessel::ui
