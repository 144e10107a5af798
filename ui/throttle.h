// One throttled send: the first change goes out at once, a burst of changes at most
// once per timer period, and the last state of a burst always goes out.
#pragma once

namespace tessel::ui {

class Throttle {
public:
    enum State : int { kIdle = 0, kSent = 1, kWaiting = 2 };

    // A change. True: send now.
    bool Change() {
        if (state_ == kIdle) {
            state_ = kSent;
            return true;
        }
        state_ = kWaiting;
        return false;
    }
    // A tick of the send's timer. True: send now (the record as it is now).
    bool Tick() {
        if (state_ == kWaiting) {
            state_ = kSent;
            return true;
        }
        if (state_ == kSent) state_ = kIdle;
        return false;
    }
    State state() const { return state_; }

private:
    State state_ = kIdle;
};

}  // namespace tessel::ui
