// The two records the player reads from a DSP plug-in: the header returned by the
// exported winampDSPGetHeader2 (version 0x20) and the module record with the
// callbacks. The layouts are fixed by the player's plug-in interface: plain
// 32-bit fields on i686, callbacks with the C calling convention.
#pragma once

#include <windows.h>

#include <cstddef>

namespace tessel {

inline constexpr int kDspHeaderVersion = 0x20;

struct WinampDspModule {
    const char* description;
    HWND hwndParent;         // filled by the host before Init
    HINSTANCE hDllInstance;  // filled by the host before Init
    void (*Config)(WinampDspModule* module);
    int (*Init)(WinampDspModule* module);
    // samples: numsamples frames of interleaved PCM with nch channels, bps bits per
    // sample (16 usually; 8, 24 packed in 3 bytes and 32 occur). Returns the frame
    // count.
    int (*ModifySamples)(WinampDspModule* module, short* samples, int numsamples, int bps, int nch,
                         int srate);
    void (*Quit)(WinampDspModule* module);
    void* userData;
};

struct WinampDspHeader {
    int version;
    const char* description;
    WinampDspModule* (*getModule)(int which);
};

using WinampDspGetHeaderFn = WinampDspHeader* (*)();

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(WinampDspModule) == 32);
static_assert(offsetof(WinampDspModule, hwndParent) == 4);
static_assert(offsetof(WinampDspModule, hDllInstance) == 8);
static_assert(offsetof(WinampDspModule, Config) == 12);
static_assert(offsetof(WinampDspModule, Init) == 16);
static_assert(offsetof(WinampDspModule, ModifySamples) == 20);
static_assert(offsetof(WinampDspModule, Quit) == 24);
static_assert(offsetof(WinampDspModule, userData) == 28);
static_assert(sizeof(WinampDspHeader) == 12);
static_assert(offsetof(WinampDspHeader, description) == 4);
static_assert(offsetof(WinampDspHeader, getModule) == 8);
#endif

// The mailbox window: its private message and commands.
inline constexpr UINT kMailboxMessage = 1597;
enum MailboxCommand : WPARAM {
    kMailboxCopyStatus = 119,     // lParam: window to send the status block to by WM_COPYDATA
    kMailboxStatusAddress = 120,  // returns the status block's address in the plug-in's process
    kMailboxSetBypass = 1000,     // lParam != 0: bypass on
    kMailboxGetBypass = 1001,
    kMailboxShowWindow = 1002,
    kMailboxSetHostName = 1003,
    kMailboxReserved1004 = 1004,
    kMailboxReserved1005 = 1005,
};
// WM_COPYDATA identifier and length of the status block.
inline constexpr ULONG_PTR kStatusCopyId = 119;
inline constexpr DWORD kStatusCopyLength = 100;

}  // namespace tessel
