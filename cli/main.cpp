// tessel51: the native front end of the processor.
//
//   tessel51 process INPUT OUTPUT [--bypass] [--quiet] [--settings FILE.ini [--save-state]]
//                    [--preset NAME.brn]
//   tessel51 demo [OUTPUT] [same options]
//   tessel51 serve --port N [--listen ADDR] [--settings FILE.ini] [--presets DIR]
//                  [--pcm --channels C --rate R] [--session-timeout MS]
//   tessel51 lv2-preset FILE.brn [--output DIR]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli/audio_job.h"
#include "cli/lv2_preset.h"
#include "cli/serve.h"

int main(int argc, char** argv) {
    CLI::App app{"Tessel 5.1 broadcast audio processor"};
    app.require_subcommand(1);

    tessel::JobOptions options;
    std::string input;
    std::string output;
    std::string demoOutput = "tessel51-demo.wav";

    CLI::App* process =
        app.add_subcommand("process", "Process an audio file into a 16-bit WAV file");
    process->add_option("INPUT", input, "Input audio file (1 to 6 channels)")->required();
    process->add_option("OUTPUT", output, "Output WAV file")->required();
    process->add_flag("--bypass", options.bypass, "Pass the audio through untouched");
    process->add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");

    CLI::App* demo = app.add_subcommand("demo", "Process a built-in programme");
    demo->add_option("OUTPUT", demoOutput, "Output WAV file")->capture_default_str();
    demo->add_flag("--bypass", options.bypass, "Pass the audio through untouched");
    demo->add_flag("-q,--quiet", options.quiet, "No summary");

    for (CLI::App* command : {process, demo}) {
        CLI::Option* settings = command->add_option(
            "--settings", options.settingsPath,
            "Settings file (FILE.ini): state and both presets, as the plug-in loads them");
        command
            ->add_flag("--save-state", options.saveState,
                       "Write the state back to the settings file afterwards")
            ->needs(settings);
        command->add_option("--preset", options.presetPath,
                            "Preset file (NAME.brn) loaded over the settings");
    }

    tessel::ServeOptions serveOptions;
    CLI::App* serve = app.add_subcommand(
        "serve", "Serve remote control clients over TCP (no login: see the README)");
    serve
        ->add_option("--port", serveOptions.port,
                     "First TCP port to try (the next free one "
                     "of 1000 is used)")
        ->required();
    serve
        ->add_option("--listen", serveOptions.listenAddress,
                     "Address to bind; anyone who can reach it can change settings and presets")
        ->capture_default_str();
    serve->add_option("--settings", serveOptions.settingsPath,
                      "Settings file (FILE.ini): state and both presets, saved on stop");
    serve->add_option("--presets", serveOptions.presetDir, "Preset directory");
    CLI::Option* pcm = serve->add_flag(
        "--pcm", serveOptions.pcm,
        "Process interleaved 16-bit little-endian PCM from standard input to standard output");
    serve->add_option("--channels", serveOptions.channels, "PCM channels (1 to 6)")
        ->needs(pcm)
        ->capture_default_str();
    serve->add_option("--rate", serveOptions.rate, "PCM sample rate in Hz")
        ->needs(pcm)
        ->capture_default_str();
    serve
        ->add_option("--session-timeout", serveOptions.sessionTimeoutMs,
                     "Milliseconds without a packet after which a session ends (0: never)")
        ->capture_default_str();

    std::string brnPath;
    std::string lv2PresetDir = ".";
    CLI::App* lv2Preset =
        app.add_subcommand("lv2-preset", "Turn a .brn preset file into an LV2 preset bundle");
    lv2Preset->add_option("FILE", brnPath, "Preset file (NAME.brn)")->required();
    lv2Preset->add_option("-o,--output", lv2PresetDir, "Directory that receives the bundle")
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "tessel51: %s\n", e.what());
        std::fprintf(stderr, "Run with --help for usage.\n");
        return 2;
    }

    if (*lv2Preset) return tessel::RunLv2Preset(brnPath, lv2PresetDir);

    tessel::JobSummary summary;
    std::string error;
    int rc = 0;
    if (*serve) {
        if (!tessel::ValidateServeOptions(serveOptions, error)) {
            std::fprintf(stderr, "tessel51: %s\n", error.c_str());
            return 2;
        }
        rc = tessel::RunServe(serveOptions, error);
        if (rc != 0) std::fprintf(stderr, "tessel51: %s\n", error.c_str());
        return rc;
    }
    if (*process) {
        rc = tessel::ProcessFile(input, output, options, summary, error);
    } else {
        rc = tessel::RunDemo(demoOutput, options, summary, error);
        output = demoOutput;
    }
    if (rc != 0) {
        std::fprintf(stderr, "tessel51: %s\n", error.c_str());
        return rc;
    }
    if (!options.quiet) {
        std::fputs(tessel::FormatSummary(summary).c_str(), stdout);
        std::printf("wrote %s\n", output.c_str());
    }
    return 0;
}
