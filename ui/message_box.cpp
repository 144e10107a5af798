/*
 * Routes every message box through one function pointer. ShowMessageBox calls the installed
 * replacement if there is one, else the system box, after swapping a null text or caption for an
 * empty string.
 */
#include "ui/message_box.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace tessel::ui {
namespace {

int SystemMessageBox(void* owner, const char* text, const char* caption, int buttons) {
#ifdef _WIN32
    const UINT type = buttons == kButtonsOkCancel ? MB_OKCANCEL : MB_OK;
    const int result = MessageBoxA(static_cast<HWND>(owner), text, caption, type);
    // Any result other than IDOK, including a closed box, counts as cancel.
    return result == IDOK ? kResultOk : kResultCancel;
#else
    (void)owner;
    (void)buttons;
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return kResultOk;
#endif
}

MessageBoxFn g_messageBox = nullptr;

}  // namespace

int ShowMessageBox(void* owner, const char* text, const char* caption, int buttons) {
    MessageBoxFn fn = g_messageBox != nullptr ? g_messageBox : &SystemMessageBox;
    return fn(owner, text != nullptr ? text : "", caption != nullptr ? caption : "", buttons);
}

MessageBoxFn SetMessageBoxFunction(MessageBoxFn fn) {
    MessageBoxFn previous = g_messageBox;
    g_messageBox = fn;
    return previous;
}

}  // namespace tessel::ui
