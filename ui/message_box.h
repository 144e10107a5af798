// Every message box of the control window and of the controller's window link goes
// through ShowMessageBox, so that a test can replace it and see what would have been
// asked (a real message box would block a test).
#pragma once

namespace tessel::ui {

enum MessageButtons : int { kButtonsOk = 0, kButtonsOkCancel = 1 };
enum MessageResult : int { kResultOk = 1, kResultCancel = 2 };

// owner: the owning window's handle (may be null). Returns kResultOk or kResultCancel.
using MessageBoxFn = int (*)(void* owner, const char* text, const char* caption, int buttons);

int ShowMessageBox(void* owner, const char* text, const char* caption, int buttons);

// Installs fn in place of the system's message box (null restores it) and returns the
// function that was installed before. On systems without message boxes the default
// writes the text to standard error and answers OK.
MessageBoxFn SetMessageBoxFunction(MessageBoxFn fn);

}  // namespace tessel::ui
