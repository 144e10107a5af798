// The delay, in samples, between a sample entering the engine and the same sample
// leaving it, for the settings the engine holds now: what the LV2 plug-in and
// `serve --jack` report (each adding the blocks of its own buffering).
#pragma once

#include "engine/engine.h"

namespace tessel::live {

// Delay of the main channels for a block of `channels` host channels, from the
// engine's records as last applied (the audio thread takes them at its next
// block). Call it where the records may be read: on the thread that changes them.
int EngineLatency(const Engine& engine, int channels);

}  // namespace tessel::live
