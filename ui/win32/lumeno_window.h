// The controller's window link on Windows: the LumenoLib master behind the
// controller's ControlWindow interface, and the factory the plug-in shell installs.
#pragma once

#include <windows.h>

#include <memory>

#include "ui/window_link.h"

namespace tessel::ui {

class LumenoLib;

// instance: the module the windows are made with (the plug-in DLL).
std::unique_ptr<ControlWindowFactory> CreateLumenoWindowFactory(HINSTANCE instance);

// The master behind a window the factory made (tests look inside it).
LumenoLib* MasterOf(ControlWindow* window);

}  // namespace tessel::ui
