// The pages of the 5.1 core (type 4), in selector order.
#include "ui/win32/pages.h"

#include <iterator>

#include "ui/win32/presets_panel.h"

namespace tessel::ui {
namespace {

std::unique_ptr<CContainer> LoadPresetsPage(const PageContext& context) {
    return CreatePresetsPage(context, kPresetsLoad, true);
}

std::unique_ptr<CContainer> SavePresetsPage(const PageContext& context) {
    return CreatePresetsPage(context, kPresetsSave, true);
}

// Page builders by index. "Large Meters" and the parameter pages take their places
// between "System Info" and "Load Preset"; "Global Settings" and "Misc Settings"
// follow "Save Preset".
constexpr PageFactory kDravenaPages[] = {
    &CreateSystemInfoPage,
    &LoadPresetsPage,
    &SavePresetsPage,
};

}  // namespace

std::unique_ptr<CContainer> DravenaPage(const PageContext& context) {
    if (context.index < 0 || context.index >= static_cast<int>(std::size(kDravenaPages))) {
        return nullptr;
    }
    return kDravenaPages[context.index](context);
}

}  // namespace tessel::ui
