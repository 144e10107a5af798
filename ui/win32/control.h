// The control base: a small window of the shared class inside a container (hosting,
// where needed, one standard Win32 control), bound to one record field, with
// optional enable/show/hide flags and the action code and parameter it passes with
// every notification.
//
// New control kinds derive from CControl, create their window with CreateIn and
// override RefreshFromField (message 7024: re-read the field, redraw only when the
// value differs) and OnMessage.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ui/field.h"
#include "ui/win32/window_base.h"

namespace tessel::ui {

class CContainer;

class CControl : public WindowBase {
public:
    CControl() = default;
    ~CControl() override = default;

    // An empty hook (a slot for kinds that need one).
    virtual void Hook() {}
    // Stores the state, enables or disables the window and repaints it.
    virtual void SetEnabled(bool enabled);

    void BindField(void* ptr, FieldType type) { field_ = FieldRef{ptr, type}; }
    // A text field of size bytes (type 6); terminated: its last byte is always 0.
    void BindText(void* ptr, size_t size, bool terminated = false) {
        field_ = FieldRef{ptr, FieldType::kText64, size, terminated};
    }
    void SetFlags(const uint8_t* enable, const uint8_t* show, const uint8_t* hide) {
        enableFlag_ = enable;
        showFlag_ = show;
        hideFlag_ = hide;
    }
    void SetAction(int code, intptr_t parameter) {
        action_ = code;
        actionParam_ = parameter;
    }

    // The container's refresh: enable flag, show/hide flag, then message 7024.
    void Refresh();

    const FieldRef& field() const { return field_; }
    int action() const { return action_; }
    intptr_t actionParam() const { return actionParam_; }
    int index() const { return index_; }
    CContainer* parent() const { return parent_; }
    bool enabled() const { return enabled_; }
    bool visible() const { return visible_; }

    // Set by the container that adopts the control.
    void AttachTo(CContainer* parent, int index) {
        parent_ = parent;
        index_ = index;
    }

protected:
    // The control's window inside its container at x, y.
    bool CreateIn(int x, int y, int width, int height, DWORD exStyle = 0, const char* title = "",
                  DWORD extraStyle = 0);
    // (event, this, index, 0, 0, action, action parameter); last replaces the action
    // parameter when given (a dropped file's path).
    void Notify(int event);
    void NotifyWith(int event, intptr_t last);
    // Message 7024.
    virtual void RefreshFromField() {}
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    FieldRef field_;

private:
    CContainer* parent_ = nullptr;
    int index_ = -1;
    const uint8_t* enableFlag_ = nullptr;
    const uint8_t* showFlag_ = nullptr;
    const uint8_t* hideFlag_ = nullptr;
    bool enabled_ = true;
    bool visible_ = true;
    int action_ = 0;
    intptr_t actionParam_ = 0;
};

}  // namespace tessel::ui
