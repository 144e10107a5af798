// The control window as the controller sees it, and the factory that makes one.
// The controller (platform-neutral) creates, opens, feeds and closes the window
// through these; the Win32 implementation wraps the LumenoLib master object, tests
// install fakes.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/codes.h"

namespace tessel {

class ControlWindow {
public:
    virtual ~ControlWindow() = default;
    // Opens the window as a free-standing popup at x, y with the size; instance: the
    // module whose instance handle the windows are made with (null: the program's).
    virtual void Open(void* /*instance*/, const char* /*title*/, int /*x*/, int /*y*/,
                      int /*width*/, int /*height*/) {}
    virtual void SetRequestCallback(ui::RequestCallback /*callback*/, void* /*user*/) {}
    // Builds the panels for the core type and shows the window; context is the
    // 684-byte identification record.
    virtual void SetCoreInfo(int /*coreType*/, const unsigned char* /*context*/) {}
    // Hands the window a record; it takes a copy before it returns.
    virtual void Deliver(int code, const void* data, int length) = 0;
    // False once the window has gone (the user closed it).
    virtual bool IsWindowAlive() const { return true; }
    // A window without parent moves to x, y (size and Z order kept) and comes to the
    // foreground.
    virtual void MoveToFront(int /*x*/, int /*y*/) {}
    // The window's handle, to own message boxes (null without one).
    virtual void* WindowHandle() const { return nullptr; }
};

class ControlWindowFactory {
public:
    virtual ~ControlWindowFactory() = default;
    virtual std::unique_ptr<ControlWindow> Create() = 0;
    // The mouse pointer's screen position; false if it cannot be read.
    virtual bool CursorPosition(int& x, int& y) = 0;
};

}  // namespace tessel
