// The page factory of each core type: the master asks it for page 0, 1, 2, ... until
// it returns none, and again for one index when a page is torn off. Each core type
// also has a meter panel factory (the compact meters at the top left).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "ui/win32/container.h"

namespace tessel::ui {

class LumenoLib;

// A torn-off page: a floating tool window owned by owner, its window at x, y.
struct TearOffParams {
    HWND owner;
    int x;
    int y;
};

struct PageContext {
    LumenoLib* master;
    int index;
    const TearOffParams* tearOff;  // null: a page of the master window
    int x;
    int y;
    uint8_t* preset;  // the master's record copies
    uint8_t* global;
    uint8_t* meter;
};

using PageFactory = std::unique_ptr<CContainer> (*)(const PageContext& context);
using MeterPanelFactory = std::unique_ptr<CContainer> (*)(LumenoLib& master, int x, int y);

struct CoreUiFactory {
    PageFactory pages;             // never null for a supported type
    MeterPanelFactory meterPanel;  // null: no meter panel
};

// Null for a core type without pages.
const CoreUiFactory* FindCoreUiFactory(int coreType);

// Creates a page's window: a hidden child of the master window at the context's
// position, or a torn-off tool window. The container must have the master as parent.
bool CreatePageWindow(CContainer& page, const PageContext& context, int width = 400,
                      int height = 200);

// The pages every core has.
std::unique_ptr<CContainer> CreateSystemInfoPage(const PageContext& context);
// mode 0 "Load Preset", 1 "Save Preset"; backupButton false for types 7, 8 and 9.
std::unique_ptr<CContainer> CreatePresetsPage(const PageContext& context, int mode,
                                              bool backupButton);

// "Core Presets" of types 7 and 8: the programs' preset choice.
std::unique_ptr<CContainer> CreateCorePresetsPage(const PageContext& context);

// The pages and the meter panel of every supported core type, walked from the
// core's layout (ui/core_layout.h).
std::unique_ptr<CContainer> CorePage(const PageContext& context);
std::unique_ptr<CContainer> CoreMeterPanel(LumenoLib& master, int x, int y);

}  // namespace tessel::ui
