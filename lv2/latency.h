// The delay, in samples, between a sample entering the engine and the same sample
// leaving it, for the settings the engine holds now: what the plug-in reports to
// its host (plus its own block of kEngineBlockFrames).
#pragma once

#include "engine/engine.h"

namespace tessel::lv2 {

// Delay of the main channels for a block of `channels` host channels. The engine
// must not be processing or applying settings on another thread meanwhile.
int EngineLatency(const Engine& engine, int channels);

}  // namespace tessel::lv2
