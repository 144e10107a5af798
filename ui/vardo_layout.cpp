// Core type 1: its window layout.
#include "ui/core_layout.h"

namespace tessel::ui {

CoreLayout VardoLayout() {
    CoreLayout layout;
    layout.meterPanelName = "TesselMeters";
    layout.pages.push_back(SystemInfoPageSpec());
    layout.pages.push_back(LoadPresetPageSpec(true));
    layout.pages.push_back(SavePresetPageSpec());
    return layout;
}

}  // namespace tessel::ui
