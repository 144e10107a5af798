// The presets panel page, in load mode ("Load Preset") or save mode ("Save Preset"):
// native list box, current-preset label, backup/Save button, name edit box, delete
// and refresh buttons. It reports what the user does as events 3524-3531 to the
// master, which asks its questions and sends the requests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ui/win32/container.h"

namespace tessel::ui {

class CLabel;

inline constexpr int kPresetsLoad = 0;
inline constexpr int kPresetsSave = 1;

class PresetsPanel : public CContainer {
public:
    PresetsPanel(CContainer* master, int mode, bool backupButton, COLORREF background);
    ~PresetsPanel() override;

    // Makes the native windows (after the panel's own window exists).
    void Build();

    int mode() const { return mode_; }
    bool hasBackupButton() const { return backupButton_ != nullptr; }
    // What the panel shows now.
    std::vector<std::string> Entries() const;
    std::string SelectedEntry() const;
    std::string EditText() const;
    // Filling and display.
    void SetEntries(const std::vector<std::string>& entries);
    void SetCurrentName(const std::string& name);
    void SetBackupName(const std::string& name);

    HWND listBox() const { return list_; }
    HWND currentLabel() const { return label_; }
    HWND backupButton() const { return backupButton_; }
    HWND saveButton() const { return saveButton_; }
    HWND editBox() const { return edit_; }
    HWND deleteButton() const { return deleteButton_; }
    HWND refreshButton() const { return refreshButton_; }

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static LRESULT CALLBACK LabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Raise(int event, intptr_t a = 0);

    int mode_;
    bool wantBackup_;
    HFONT deleteFont_ = nullptr;   // owned: "Webdings" 18
    HFONT refreshFont_ = nullptr;  // owned: "Webdings" 21, weight 100
    HWND list_ = nullptr;
    HWND label_ = nullptr;
    HWND backupButton_ = nullptr;
    HWND saveButton_ = nullptr;
    HWND edit_ = nullptr;
    HWND deleteButton_ = nullptr;
    HWND refreshButton_ = nullptr;
    CLabel* title_ = nullptr;
    WNDPROC labelProc_ = nullptr;
    WNDPROC editProc_ = nullptr;
};

}  // namespace tessel::ui
