// Core type 0: its window layout.
#include "ui/core_layout.h"

namespace tessel::ui {

CoreLayout TesselLayout() {
    CoreLayout layout;
    layout.meterPanelName = "TesselMeters";
    layout.pages.push_back(SystemInfoPageSpec());
    layout.pages.push_back(LoadPresetPageSpec(true));
    layout.pages.push_back(SavePresetPageSpec());
    return layout;
}

}  // namespace tessel::ui
