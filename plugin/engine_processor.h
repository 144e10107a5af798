// Runs the engine behind the block adapter: maps the host's channels (in the
// adapter's work buffers) onto the engine's six inputs and processes them in place.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "plugin/block_adapter.h"

namespace tessel {

// Engine inputs in entry order: L, R, Ls, Rs, C, LFE.
enum EngineInput : int { kInL = 0, kInR, kInLs, kInRs, kInC, kInLfe, kInputCount };

// Host channel feeding each engine input for a block of `channels` channels, or
// -1 where the input gets no buffer (1: C; 2: L R; 3: L R C; 4: L R Ls Rs;
// 5: L R Ls Rs C; 6 and more: L R C LFE Ls Rs).
void MapHostChannels(int channels, int hostChannel[kInputCount]);

class EngineProcessor : public AudioProcessor {
public:
    explicit EngineProcessor(Engine* engine) : engine_(engine) {}
    void Process(void* const* workBuffers, int32_t length, int32_t* channelCount,
                 int32_t sampleRate, int32_t* skipWriteBack) override;
    void AfterProcess(BlockAdapter&, void* const*, int32_t, int32_t*, int32_t, int32_t*) override {}

    // The six engine inputs of the last block (null where unmapped).
    int32_t* const* inputs() const { return inputs_; }

private:
    Engine* engine_;
    int32_t* inputs_[kInputCount] = {};
};

// The adapter configuration that the processing controller uses: sub-blocks of
// at most 2048 frames in six int32 work buffers, no clipping on the way back.
inline constexpr BlockConfig kControllerBlockConfig{kBlockConfigVersion, 80, 2048, 100, 6, 0};

}  // namespace tessel
