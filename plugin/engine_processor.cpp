/*
 * Maps the host's channels onto the engine's six inputs and passes the work buffers to
 * ProcessBlock. Process rebuilds inputs_ on every block before checking for an engine, so inputs()
 * shows the last block's mapping even without one.
 */
#include "plugin/engine_processor.h"

namespace tessel {

void MapHostChannels(int channels, int hostChannel[kInputCount]) {
    // Every input starts at -1, so any input a case does not name stays unmapped.
    for (int i = 0; i < kInputCount; ++i) hostChannel[i] = -1;
    switch (channels) {
        case 1: hostChannel[kInC] = 0; break;
        case 2:
            hostChannel[kInL] = 0;
            hostChannel[kInR] = 1;
            break;
        case 3:
            hostChannel[kInL] = 0;
            hostChannel[kInR] = 1;
            hostChannel[kInC] = 2;
            break;
        case 4:
        case 5:
            hostChannel[kInL] = 0;
            hostChannel[kInR] = 1;
            hostChannel[kInLs] = 2;
            hostChannel[kInRs] = 3;
            if (channels == 5) hostChannel[kInC] = 4;
            break;
        default:
            // Zero or negative counts leave all six unmapped; seven or more use only host channels
            // 0 to 5.
            if (channels < 1) break;
            hostChannel[kInL] = 0;
            hostChannel[kInR] = 1;
            hostChannel[kInC] = 2;
            hostChannel[kInLfe] = 3;
            hostChannel[kInLs] = 4;
            hostChannel[kInRs] = 5;
            break;
    }
}

void EngineProcessor::Process(void* const* workBuffers, int32_t length, int32_t* channelCount,
                              int32_t sampleRate, int32_t* /*skipWriteBack*/) {
    const int channels = *channelCount;
    int host[kInputCount];
    MapHostChannels(channels, host);
    for (int i = 0; i < kInputCount; ++i) {
        // For example, a 2-channel block leaves Ls, Rs, C and LFE null.
        inputs_[i] = host[i] >= 0 ? static_cast<int32_t*>(workBuffers[host[i]]) : nullptr;
    }
    if (engine_ == nullptr) return;
    // Counts above six are passed as six, matching the six mapped inputs.
    ProcessBlock(engine_, inputs_[kInL], inputs_[kInR], inputs_[kInLs], inputs_[kInRs],
                 inputs_[kInC], inputs_[kInLfe], channels > 6 ? 6 : channels, sampleRate, length);
}

}  // namespace tessel
