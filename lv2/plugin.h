// The LV2 plug-in instance: the processing controller behind LV2 ports.
//
// Audio: host floats are cut into blocks of kEngineBlockFrames (the player's block)
// through a FIFO, so the engine sees the same blocks whatever the host's block size
// and renders what the Winamp plug-in renders; the FIFO adds that many frames to
// the latency. Each block goes float -> left-justified 32-bit (exact for every
// 16-bit value; 1.0 and above saturate) -> the block adapter, which converts to the
// engine's 16-bit scale, runs the controller (channel mapping, engine, test signal)
// and converts back to float. The engine clamps its output to 16 bits, so the
// output stays between -1.0 and 32767/32768. In bypass (the bypass control, or
// the host's switch on the enabled port) the float input is copied through
// instead, delayed by the reported latency.
//
// Settings: run() compares every control port with the value it last saw and
// hands the changed fields to the LV2 worker; the worker writes them into the
// records and applies them (the crossover and low-pass rebuilds included), so
// run() never converts settings, touches a file or allocates. Without a worker
// (an offline host such as lv2apply) the same job runs inside run().
//
// State: the live preset, the backup preset and the global record, saved and
// restored as byte images. After a restore the next run() compares the ports
// with the restored records, so that port values a host sets with it (a preset,
// a start-up option) are applied. A .brn file can be loaded through the "brn_file"
// path parameter (patch:Set on the control port); the worker reads it.
#pragma once

#include <lv2/core/lv2.h>

namespace tessel::lv2 {

// A host feature for tests: its data is a live::WorkerGate that the block worker
// asks before each block (see live/block_worker.h). Hosts do not offer it.
inline constexpr const char* kBlockWorkerGateUri = "urn:tessel51:block-worker-gate";

// The descriptor of plug-in index (mono, stereo, 5.1), or null past the last.
const LV2_Descriptor* Descriptor(uint32_t index);

}  // namespace tessel::lv2
