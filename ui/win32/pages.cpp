/*
 * Supplies the Windows page plumbing shared by every core type: looking up a type's page and
 * meter-panel factories, creating a page's window either inside the master or as a torn-off tool
 * window, and building the two pages all cores have. The system information page measures text
 * with the default GUI font and shortens the two path lines in the middle to the label width. It
 * then makes one label per line. The presets page builds its controls only after its window was
 * created.
 */
#include "ui/win32/pages.h"

#include "ui/core_layout.h"
#include "ui/core_table.h"
#include "ui/system_info.h"
#include "ui/win32/controls.h"
#include "ui/win32/lumeno_lib.h"
#include "ui/win32/presets_panel.h"

namespace tessel::ui {
namespace {

// The system information lines: y and alignment.
struct InfoLine {
    int y;
    DWORD align;
};
// One entry per system information line, indexed like SystemInfoLines' result. The first line is
// centred horizontally and vertically, the second is vertically centred, and the rest are plain
// left-aligned.
constexpr InfoLine kInfoLines[kSystemInfoLineCount] = {{5, SS_CENTER | SS_CENTERIMAGE},
                                                       {32, SS_LEFT | SS_CENTERIMAGE},
                                                       {54, SS_LEFT},
                                                       {76, SS_LEFT},
                                                       {98, SS_LEFT},
                                                       {120, SS_LEFT}};

constexpr int kInfoWidth = 390;
// A static control keeps a pixel or two of its width free of text.
constexpr int kInfoTextMargin = 4;

// One factory pair serves every supported core type.
constexpr CoreUiFactory kCoreFactory{&CorePage, &CoreMeterPanel};

}  // namespace

const CoreUiFactory* FindCoreUiFactory(int coreType) {
    // A type needs both a UI table entry and a layout; lacking either, it gets no pages.
    return FindCoreUi(coreType) != nullptr && FindCoreLayout(coreType) != nullptr ? &kCoreFactory
                                                                                  : nullptr;
}

bool CreatePageWindow(CContainer& page, const PageContext& context, int width, int height) {
    // A tear-off takes precedence; the context's x and y are used only for a page inside the
    // master window.
    if (context.tearOff != nullptr) {
        return page.CreateTearOff(context.tearOff->owner, context.tearOff->x, context.tearOff->y,
                                  width, height);
    }
    return page.CreateChild(context.master->hwnd(), context.x, context.y, width, height, true);
}

std::unique_ptr<CContainer> CreateSystemInfoPage(const PageContext& context) {
    auto page = std::make_unique<CContainer>(context.master, "System Info", kContainerPlain,
                                             context.master->pageColour());
    // If window creation fails, the page is still returned, only without labels.
    if (!CreatePageWindow(*page, context)) return page;
    auto lines = SystemInfoLines(context.master->state().context());
    // The two paths lose their middle rather than their end when they do not fit the
    // label: the folder's own name is what a user looks for.
    HDC dc = GetDC(page->hwnd());
    // Text is measured with DEFAULT_GUI_FONT selected, and the old font is put back before the DC
    // is released.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    const auto measure = [dc](std::string_view text) {
        SIZE size{};
        GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
        return static_cast<int>(size.cx);
    };
    // Only these two lines are elided; the others are shown as returned.
    for (int i : {kSystemInfoIniLine, kSystemInfoPresetDirLine}) {
        auto& line = lines[static_cast<size_t>(i)];
        // ElideMiddle gets the label width less the margin, 390 - 4 = 386 pixels, together with
        // the measure callback.
        line = ElideMiddle(line, kInfoWidth - kInfoTextMargin, measure);
    }
    SelectObject(dc, old);
    ReleaseDC(page->hwnd(), dc);
    for (int i = 0; i < kSystemInfoLineCount; ++i) {
        // Each label sits 5 pixels from the left, 390 wide and 16 high, at its line's y.
        CLabel::Create(page.get(), lines[static_cast<size_t>(i)].c_str(), 5, kInfoLines[i].y,
                       kInfoWidth, 16, kInfoLines[i].align);
    }
    return page;
}

std::unique_ptr<CContainer> CreatePresetsPage(const PageContext& context, int mode,
                                              bool backupButton) {
    auto panel = std::make_unique<PresetsPanel>(context.master, mode, backupButton,
                                                context.master->pageColour());
    // Build needs the panel's window to exist, so a failed window creation leaves the panel empty
    // but still returned.
    if (CreatePageWindow(*panel, context)) panel->Build();
    return panel;
}

}  // namespace tessel::ui
