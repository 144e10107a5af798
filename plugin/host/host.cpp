// tessel51-host: loads a Winamp DSP plug-in the way the player does and runs a
// 16-bit WAV file through it.
//
//   tessel51-host.exe DLL INPUT.wav OUTPUT.wav [--config]
//
// Steps, as the player takes them: load the library, ask winampDSPGetHeader2 for
// the header, take module 0, fill in the parent window and the library's instance,
// Init, hand the audio over in blocks of 576 frames through ModifySamples, Quit.
// --config also calls Config once after Init (it opens the control window).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "plugin/host/wav_file.h"
#include "plugin/win32/dsp_records.h"

namespace {

constexpr int kHostBlockFrames = 576;
constexpr const char* kWindowClass = "Tessel51HostWindow";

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

}  // namespace

int main(int argc, char** argv) {
    std::string dllPath;
    std::string inputPath;
    std::string outputPath;
    bool config = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0) {
            config = true;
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
        std::fprintf(stderr, "usage: tessel51-host DLL INPUT.wav OUTPUT.wav [--config]\n");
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

    HWND parent = CreateParentWindow(GetModuleHandleA(nullptr));
    module->hwndParent = parent;
    module->hDllInstance = library;
    module->Init(module);
    if (config) {
        module->Config(module);
        PumpMessages();
    }

    const int channels = audio.channels;
    const size_t frames = audio.samples.size() / static_cast<size_t>(channels);
    int result = 0;
    for (size_t done = 0; done < frames; done += kHostBlockFrames) {
        const int n =
            static_cast<int>(frames - done < kHostBlockFrames ? frames - done : kHostBlockFrames);
        short* block = audio.samples.data() + done * static_cast<size_t>(channels);
        const int returned =
            module->ModifySamples(module, block, n, 16, channels, audio.sampleRate);
        if (returned != n) {
            result = Fail("the plug-in returned " + std::to_string(returned) + " frames for " +
                          std::to_string(n));
            break;
        }
        PumpMessages();
    }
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
