// Core type 9: its window layout.
#include "ui/core_layout.h"

namespace tessel::ui {

CoreLayout WendelLayout() {
    CoreLayout layout;
    layout.meterPanelName = "TesselMeters";
    layout.pages.push_back(SystemInfoPageSpec());
    layout.pages.push_back(LoadPresetPageSpec(false));
    layout.pages.push_back(SavePresetPageSpec());
    return layout;
}

}  // namespace tessel::ui
