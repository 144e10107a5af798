// "Core Presets" (types 7 and 8): one row per program of the core, its name from the
// current preset and a selector that picks the program's preset from one of the
// core's secondary preset lists (1 or 2). A choice writes the preset's name into the
// program's preset-name field and raises action 13 with the program number; the
// refresh button asks the core for both lists again (event 3530).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/core_layout.h"
#include "ui/win32/container.h"

namespace tessel::ui {

class CLabel;
class CSelector;

class CorePresetsPanel : public CContainer {
public:
    CorePresetsPanel(CContainer* master, COLORREF background);
    ~CorePresetsPanel() override;

    // Makes the refresh button and the rows (after the panel's own window exists);
    // preset: the master's current preset copy the rows bind to.
    void Build(const std::vector<CorePresetRow>& rows, uint8_t* preset);

    // A secondary list arrived: every selector of that list is emptied, refilled in
    // list order and selects the entry equal to its field.
    void SetList(int list, const std::vector<std::string>& entries);

    struct Row {
        CorePresetRow desc;
        CLabel* name = nullptr;
        CSelector* selector = nullptr;
    };
    const std::vector<Row>& rows() const { return rows_; }
    HWND refreshButton() const { return refreshButton_; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HFONT symbolFont_ = nullptr;  // owned: "Wingdings 3" height 14
    HWND refreshButton_ = nullptr;
    std::vector<Row> rows_;
};

}  // namespace tessel::ui
