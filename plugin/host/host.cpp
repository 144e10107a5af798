// tessel51-host: loads a Winamp DSP plug-in the way the player does and runs a
// 16-bit WAV file through it.
//
//   tessel51-host.exe DLL INPUT.wav OUTPUT.wav [--config] [--play]
//
// Steps, as the player takes them: load the library, ask winampDSPGetHeader2 for
// the header, take module 0, fill in the parent window and the library's instance,
// Init, hand the audio over in blocks of 576 frames through ModifySamples, Quit.
//
// Without options the file is processed as fast as it goes. --config calls Config
// after Init (the control window opens) and feeds the file at real-time pace,
// handling the window's messages between blocks, so that a person can watch and
// edit while the audio runs; edits apply to the output being written. --play also
// plays the processed audio on the default sound device (and paces by the clock
// as --config does); without a device it says so and carries on. The program
// quits when the input ends.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "plugin/host/wav_file.h"
#include "plugin/win32/dsp_records.h"

namespace {

constexpr int kHostBlockFrames = 576;
constexpr const char* kWindowClass = "Tessel51HostWindow";
// The longest wait for queued sound to finish playing after the last block.
constexpr DWORD kPlaybackDrainMs = 5000;

int Fail(const std::string& message) {
    std::fprintf(stderr, "tessel51-host: %s\n", message.c_str());
    return 1;
}

void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Handles window messages until the clock reaches due (milliseconds of the
// performance counter), waking for every message that arrives.
void PumpUntil(double due, LARGE_INTEGER frequency) {
    for (;;) {
        PumpMessages();
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const double nowMs =
            1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
        if (nowMs >= due) return;
        const double left = due - nowMs;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left) + 1, QS_ALLINPUT);
    }
}

// The player's main window stands behind the plug-in's parent handle.
HWND CreateParentWindow(HINSTANCE instance) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, kWindowClass, "Tessel51 host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 300, 100, nullptr, nullptr, instance, nullptr);
}

// Processed blocks on the default sound device. Every block is a copy with its own
// header; finished ones are released as new ones are queued.
class Playback {
public:
    bool Open(int channels, int rate) {
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = static_cast<WORD>(channels);
        format.nSamplesPerSec = static_cast<DWORD>(rate);
        format.wBitsPerSample = 16;
        format.nBlockAlign = static_cast<WORD>(channels * 2);
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        return waveOutOpen(&device_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
    }
    void Queue(const short* samples, size_t count) {
        Release(false);
        auto block = std::make_unique<Block>();
        block->samples.assign(samples, samples + count);
        block->header.lpData = reinterpret_cast<LPSTR>(block->samples.data());
        block->header.dwBufferLength = static_cast<DWORD>(count * sizeof(short));
        if (waveOutPrepareHeader(device_, &block->header, sizeof block->header) !=
            MMSYSERR_NOERROR) {
            return;
        }
        if (waveOutWrite(device_, &block->header, sizeof block->header) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(device_, &block->header, sizeof block->header);
            return;
        }
        queued_.push_back(std::move(block));
    }
    // Waits (bounded) for the queued sound, then closes the device.
    void Close() {
        if (device_ == nullptr) return;
        const DWORD start = GetTickCount();
        while (!queued_.empty() && GetTickCount() - start < kPlaybackDrainMs) {
            Release(false);
            Sleep(10);
        }
        waveOutReset(device_);
        Release(true);
        waveOutClose(device_);
        device_ = nullptr;
    }
    ~Playback() { Close(); }

private:
    struct Block {
        WAVEHDR header{};
        std::vector<short> samples;
    };
    void Release(bool all) {
        while (!queued_.empty() && (all || (queued_.front()->header.dwFlags & WHDR_DONE) != 0)) {
            waveOutUnprepareHeader(device_, &queued_.front()->header, sizeof(WAVEHDR));
            queued_.pop_front();
        }
    }
    HWAVEOUT device_ = nullptr;
    std::deque<std::unique_ptr<Block>> queued_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string dllPath;
    std::string inputPath;
    std::string outputPath;
    bool config = false;
    bool play = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0) {
            config = true;
        } else if (std::strcmp(argv[i], "--play") == 0) {
            play = true;
        } else if (positional == 0) {
            dllPath = argv[i], ++positional;
        } else if (positional == 1) {
            inputPath = argv[i], ++positional;
        } else if (positional == 2) {
            outputPath = argv[i], ++positional;
        } else {
            positional = 4;
        }
    }
    if (positional != 3) {
        std::fprintf(stderr, "usage: tessel51-host DLL INPUT.wav OUTPUT.wav [--config] [--play]\n");
        return 2;
    }

    std::string bytes;
    if (!tessel::platform::ReadWholeFile(inputPath, bytes)) return Fail("cannot read " + inputPath);
    tessel::WavAudio audio;
    std::string error;
    if (!tessel::ParseWav(bytes, audio, error)) return Fail(inputPath + ": " + error);

    HMODULE library = LoadLibraryA(dllPath.c_str());
    if (library == nullptr) return Fail("cannot load " + dllPath);
    auto getHeader = reinterpret_cast<tessel::WinampDspGetHeaderFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "winampDSPGetHeader2")));
    tessel::WinampDspHeader* header = getHeader != nullptr ? getHeader() : nullptr;
    tessel::WinampDspModule* module =
        header != nullptr && header->getModule != nullptr ? header->getModule(0) : nullptr;
    if (header == nullptr || header->version != tessel::kDspHeaderVersion || module == nullptr) {
        FreeLibrary(library);
        return Fail(dllPath + " is not a DSP plug-in of version 0x20");
    }
    std::printf("%s: %s\n", header->description, module->description);

    Playback playback;
    bool playing = false;
    if (play) {
        playing = playback.Open(audio.channels, audio.sampleRate);
        if (!playing) std::printf("no sound device could be opened: processing without playing\n");
    }
    const bool realTime = config || play;

    HWND parent = CreateParentWindow(GetModuleHandleA(nullptr));
    module->hwndParent = parent;
    module->hDllInstance = library;
    module->Init(module);
    if (config) {
        module->Config(module);
        PumpMessages();
    }

    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const double startMs =
        1000.0 * static_cast<double>(start.QuadPart) / static_cast<double>(frequency.QuadPart);

    const int channels = audio.channels;
    const size_t frames = audio.samples.size() / static_cast<size_t>(channels);
    int result = 0;
    for (size_t done = 0; done < frames; done += kHostBlockFrames) {
        const int n =
            static_cast<int>(frames - done < kHostBlockFrames ? frames - done : kHostBlockFrames);
        if (realTime) {
            // This block is due once the audio before it has had its time.
            PumpUntil(startMs + 1000.0 * static_cast<double>(done) / audio.sampleRate, frequency);
        }
        short* block = audio.samples.data() + done * static_cast<size_t>(channels);
        const int returned =
            module->ModifySamples(module, block, n, 16, channels, audio.sampleRate);
        if (returned != n) {
            result = Fail("the plug-in returned " + std::to_string(returned) + " frames for " +
                          std::to_string(n));
            break;
        }
        if (playing) playback.Queue(block, static_cast<size_t>(n) * channels);
        PumpMessages();
    }
    if (playing) playback.Close();
    module->Quit(module);
    if (parent != nullptr) DestroyWindow(parent);
    FreeLibrary(library);
    if (result != 0) return result;

    const std::string image = tessel::SerializeWav(audio);
    if (image.empty() || !tessel::platform::ReplaceFileContents(outputPath, image)) {
        return Fail("cannot write " + outputPath);
    }
    std::printf("%zu frames, %d channel(s), %d Hz written to %s\n", frames, channels,
                audio.sampleRate, outputPath.c_str());
    return 0;
}
