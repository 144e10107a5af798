// Test helpers for the control window's logic: a message box that records what it
// was asked and answers from a script, and a request log.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ui/codes.h"
#include "ui/message_box.h"

namespace tessel::ui::testing {

struct AskedBox {
    std::string text;
    std::string caption;
    int buttons;
};

// Installs itself as the message box function for its lifetime.
class ScriptedMessageBox {
public:
    ScriptedMessageBox() : previous_(SetMessageBoxFunction(&Answer)) { current_ = this; }
    ~ScriptedMessageBox() {
        SetMessageBoxFunction(previous_);
        current_ = nullptr;
    }
    // The answer to the next questions (OK by default).
    void AnswerWith(int result) { answer_ = result; }
    const std::vector<AskedBox>& asked() const { return asked_; }
    void Clear() { asked_.clear(); }

private:
    static int Answer(void*, const char* text, const char* caption, int buttons) {
        current_->asked_.push_back({text, caption, buttons});
        return current_->answer_;
    }
    static inline ScriptedMessageBox* current_ = nullptr;
    MessageBoxFn previous_;
    int answer_ = kResultOk;
    std::vector<AskedBox> asked_;
};

// One request of the window: its code, the text at a for name requests, the
// number in a otherwise, the size in b, and the record bytes for record requests.
struct LoggedRequest {
    int code;
    intptr_t a;
    intptr_t b;
    std::string text;
    std::vector<uint8_t> record;
};

inline bool CarriesText(int code) {
    return code == kRequestLoadPreset || code == kRequestSavePreset ||
           code == kRequestDeletePreset || code == kRequestDroppedFile;
}
inline bool CarriesRecord(int code) {
    return code == kRequestPresetSet || code == kRequestGlobalSet ||
           code == kRequestPresetChanged || code == kRequestGlobalChanged;
}

class RequestLog {
public:
    static void Callback(void* user, int code, intptr_t a, intptr_t b, intptr_t, intptr_t) {
        auto* log = static_cast<RequestLog*>(user);
        LoggedRequest request{code, a, b, {}, {}};
        if (CarriesText(code) && a != 0) request.text = reinterpret_cast<const char*>(a);
        if (CarriesRecord(code) && a != 0 && b > 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(a);
            request.record.assign(bytes, bytes + b);
        }
        log->requests.push_back(request);
    }
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const auto& r : requests) codes.push_back(r.code);
        return codes;
    }
    std::vector<LoggedRequest> requests;
};

}  // namespace tessel::ui::testing
