// tessel51: the native front end of the processor.
//
//   tessel51 process INPUT OUTPUT [--format F] [--json] [--plot FILE.svg] [--bypass] [--quiet]
//                    [--settings FILE.ini [--save-state]] [--preset NAME.brn]
//   tessel51 process INPUT... --output-dir DIR [--jobs N] [the same options]
//     delivery (process and demo): [--true-peak DBTP] [--target-lufs L | --deliver NAME]
//   tessel51 demo [OUTPUT] [same options]
//   tessel51 serve --port N [--listen ADDR[:PORT]] [--settings FILE.ini] [--presets DIR]
//                  [--http PORT [--http-listen ADDR] [--http-token-file FILE | --http-new-token]]
//                  [--pcm --channels C --rate R [--true-peak DBTP]] [--session-timeout MS]
//                  [--jack [--channels 1|2|6] [--jack-name NAME] [--connect-in PORTS]
//                   [--connect-out PORTS] [--true-peak DBTP]]
//                  [--trace]
//   tessel51 lv2-preset FILE.brn [--output DIR] [--plugin mono|stereo|surround51|all]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/audio_job.h"
#include "cli/lv2_preset.h"
#include "cli/serve.h"

// Builds one CLI11 app with four subcommands whose options write straight into local variables and
// option structs. It checks the command word itself, parses, then dispatches: lv2-preset first,
// serve next, then process or demo once format and delivery are resolved. Usage mistakes return 2
// whether CLI11 or the checks here find them; processing failures return the worker's status.
int main(int argc, char** argv) {
    CLI::App app{"Tessel 5.1 broadcast audio processor"};
    // Exactly one subcommand is required; without one, parse throws a ParseError, which is
    // reported below with status 2.
    app.require_subcommand(1);

    // Shared by process and demo: both subcommands bind their options to these same variables, and
    // only one subcommand runs, so whichever was parsed fills them.
    tessel::JobOptions options;
    std::vector<std::string> files;
    std::string demoOutput = "tessel51-demo.wav";
    std::string outputDir;
    std::string formatName;
    bool quiet = false;
    bool json = false;
    std::string deliverName;
    // Default for --jobs: the hardware thread count, but at least 1, since hardware_concurrency
    // may return 0 when it cannot tell.
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    CLI::App* process = app.add_subcommand(
        "process", "Process audio files: INPUT OUTPUT, or INPUT... --output-dir DIR");
    process
        ->add_option("FILES", files,
                     "Input and output file (1 to 6 channels; - for standard input or output), "
                     "or with --output-dir the input files")
        ->required();
    process->add_option("--output-dir", outputDir,
                        "Process every input into this directory, under its own name");
    process->add_option("-j,--jobs", jobs, "Files processed at a time with --output-dir")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // CLI11 takes an empty returned string as acceptance and any other string as the
                // error message; used counts the characters stol consumed.
                size_t used = 0;
                long value = 0;
                try {
                    value = std::stol(text, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                // Rejects text stol could not start on or stopped short of: "abc" throws, so used
                // is 0; "4x" gives 4 with used 1 of 2 characters. "300" passes this test and fails
                // the range below.
                if (used == 0 || used != text.size()) {
                    return "takes a whole number from 1 to 256, not \"" + text + "\"";
                }
                if (value < 1 || value > 256) return text + " is not in the range 1 to 256";
                return std::string();
            },
            "1-256"));
    process->add_option("--plot", options.plotPath,
                        "Draw loudness and gain reduction over time into this SVG file");

    CLI::App* demo = app.add_subcommand("demo", "Process a built-in programme");
    demo->add_option("OUTPUT", demoOutput, "Output file")->capture_default_str();

    // Both --format options are kept so that, after parsing, a --format given with an empty name
    // can be told from no --format at all, which formatName alone cannot show.
    std::vector<CLI::Option*> formatOptions;
    for (CLI::App* command : {process, demo}) {
        command->add_flag("--bypass", options.bypass, "Pass the audio through untouched");
        command->add_flag("-q,--quiet", quiet, "No progress display and no summary");
        command->add_flag("--json", json, "Print the summary as one JSON object");
        formatOptions.push_back(command->add_option("--format", formatName,
                            "Output format: wav, flac, aiff, ogg, w64 or rf64 (16-bit); "
                            "default: the output's extension, else wav"));
        CLI::Option* settings = command->add_option(
            "--settings", options.settingsPath,
            "Settings file (FILE.ini): state and both presets, as the plug-in loads them");
        // needs(settings) makes CLI11 reject --save-state without --settings on the same
        // subcommand.
        command
            ->add_flag("--save-state", options.saveState,
                       "Write the state back to the settings file afterwards")
            ->needs(settings);
        command->add_option("--preset", options.presetPath,
                            "Preset file (NAME.brn) loaded over the settings");
        command->add_option("--true-peak", options.delivery.ceilingDbtp,
                            "True-peak ceiling in dBTP (-20 to 0), held by a look-ahead limiter "
                            "after the processing");
        command->add_option("--target-lufs", options.delivery.targetLufs,
                            "Integrated loudness of the output (a second pass over the processed "
                            "audio; ceiling -1 dBTP unless --true-peak says otherwise)");
        command->add_option("--deliver", deliverName,
                            "Named target: ebu-r128 (-23 LUFS, -1 dBTP), atsc (-24, -2), "
                            "podcast (-16, -1), streaming (-14, -1)");
    }

    tessel::ServeOptions serveOptions;
    CLI::App* serve = app.add_subcommand(
        "serve", "Serve remote control clients over TCP (no login: see the README)");
    serve->add_option("--port", serveOptions.port,
                      "First TCP port to try (the next free one "
                      "of 1000 is used); required unless --listen gives it");
    serve
        ->add_option("--listen", serveOptions.listenAddress,
                     "Address to bind, IPv4 or IPv6 ([::1]), optionally with :PORT; anyone "
                     "who can reach it can change settings and presets")
        ->capture_default_str();
    serve->add_option("--settings", serveOptions.settingsPath,
                      "Settings file (FILE.ini): state and both presets, saved on stop");
    serve->add_option("--presets", serveOptions.presetDir, "Preset directory");
    CLI::Option* pcm = serve->add_flag(
        "--pcm", serveOptions.pcm,
        "Process interleaved 16-bit little-endian PCM from standard input to standard output");
    CLI::Option* jack = serve->add_flag(
        "--jack", serveOptions.jack,
        "Process live audio as a JACK client (on PipeWire: pw-jack tessel51 serve ...)");
    pcm->excludes(jack);
    serve->add_option("--jack-name", serveOptions.jackClientName, "JACK client name")
        ->needs(jack)
        ->capture_default_str();
    serve
        ->add_option("--connect-in", serveOptions.connectIn,
                     "JACK ports to feed our inputs, in channel order (names or patterns, "
                     "comma-separated: system:capture_1,system:capture_2 or system:capture_)")
        ->delimiter(',')
        ->needs(jack);
    serve
        ->add_option("--connect-out", serveOptions.connectOut,
                     "JACK ports our outputs feed, in channel order (as --connect-in)")
        ->delimiter(',')
        ->needs(jack);
    // --channels has no needs() because either --pcm or --jack allows it, so the check that one of
    // them is present is made by hand after parsing, through this pointer's count.
    CLI::Option* channels =
        serve->add_option("--channels", serveOptions.channels,
                          "Channels (--pcm: 1 to 6; --jack: 1, 2 or 6)")
            ->capture_default_str();
    serve->add_option("--rate", serveOptions.rate, "PCM sample rate in Hz")
        ->needs(pcm)
        ->capture_default_str();
    serve
        ->add_option("--true-peak", serveOptions.truePeakDbtp,
                     "True-peak ceiling in dBTP (-20 to 0) after the processing; the output "
                     "trails by the limiter's latency (with --pcm or --jack)");
    serve
        ->add_option("--session-timeout", serveOptions.sessionTimeoutMs,
                     "Milliseconds without a packet after which a session ends (0: never)")
        ->capture_default_str();
    serve->add_flag("--trace", serveOptions.trace,
                    "Write the server's trace (sessions, requests, a cut preset list) to "
                    "standard error");
    CLI::Option* http = serve->add_option(
        "--http", serveOptions.httpPort,
        "Also serve the control page to browsers, from this port upward (prints the access link)");
    serve
        ->add_option("--http-listen", serveOptions.httpListenAddress,
                     "Address the page listens on (loopback only: reach it through an SSH tunnel)")
        ->needs(http)
        ->capture_default_str();
    CLI::Option* tokenFile =
        serve
            ->add_option("--http-token-file", serveOptions.httpTokenFile,
                         "Read the page's access token from FILE instead of the one kept in "
                         "the user's state folder")
            ->needs(http);
    // A new kept token and a token file exclude each other, and both need --http.
    serve
        ->add_flag("--http-new-token", serveOptions.httpNewToken,
                   "Make a new kept access token: pages opened with an older link are refused")
        ->needs(http)
        ->excludes(tokenFile);

    std::string brnPath;
    // Defaults for lv2-preset: the bundle goes into the current directory, for every plug-in.
    std::string lv2PresetDir = ".";
    std::string lv2PresetPlugin = "all";
    CLI::App* lv2Preset =
        app.add_subcommand("lv2-preset", "Turn a .brn preset file into an LV2 preset bundle");
    lv2Preset->add_option("FILE", brnPath, "Preset file (NAME.brn)")->required();
    lv2Preset->add_option("-o,--output", lv2PresetDir, "Directory that receives the bundle")
        ->capture_default_str();
    lv2Preset
        ->add_option("-p,--plugin", lv2PresetPlugin,
                     "Plug-in the preset is for: mono, stereo, surround51 or all")
        ->capture_default_str();

    // A word where the command belongs that names none (CLI11 would only say that
    // one is required).
    if (argc > 1 && argv[1][0] != '-') {
        const std::string word = argv[1];
        // Only a first word not starting with '-' is checked, so --help and other options still
        // reach CLI11.
        if (word != "process" && word != "demo" && word != "serve" && word != "lv2-preset") {
            std::fprintf(stderr,
                         "tessel51: unknown command \"%s\" (process, demo, serve, lv2-preset)\n"
                         "Run with --help for usage.\n",
                         word.c_str());
            return 2;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // A help request is not an error: app.exit prints the help and returns CLI11's status for
        // it.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Every other parse error, a missing subcommand or a failed --jobs check included, prints
        // CLI11's message and returns 2.
        std::fprintf(stderr, "tessel51: %s\n", e.what());
        std::fprintf(stderr, "Run with --help for usage.\n");
        return 2;
    }

    // lv2-preset returns its own status; none of the format, delivery or signal setup below
    // applies to it.
    if (*lv2Preset) return tessel::RunLv2Preset(brnPath, lv2PresetDir, lv2PresetPlugin);

    tessel::JobSummary summary;
    std::string error;
    int rc = 0;
    if (*serve) {
        // count() is nonzero only when --channels appeared on the command line, so its default
        // alone never triggers this.
        if (channels->count() > 0 && !serveOptions.pcm && !serveOptions.jack) {
            std::fprintf(stderr, "tessel51: --channels needs --pcm or --jack\n");
            std::fprintf(stderr, "Run with --help for usage.\n");
            return 2;
        }
        // Validated here so that bad serve options return the usage status 2; RunServe repeats
        // this check and would return 1.
        if (!tessel::ValidateServeOptions(serveOptions, error)) {
            std::fprintf(stderr, "tessel51: %s\n", error.c_str());
            return 2;
        }
        // A nonzero status from RunServe comes with its message in error.
        rc = tessel::RunServe(serveOptions, error);
        if (rc != 0) std::fprintf(stderr, "tessel51: %s\n", error.c_str());
        return rc;
    }
    // Prints a usage error to standard error and yields 2 for main to return.
    auto usage = [](const std::string& text) {
        std::fprintf(stderr, "tessel51: %s\nRun with --help for usage.\n", text.c_str());
        return 2;
    };
    for (const CLI::Option* option : formatOptions) {
        // An option that was given but left formatName empty, as with --format "", is reported
        // rather than read as no --format.
        if (option->count() > 0 && formatName.empty()) {
            return usage("--format needs a name (wav, flac, aiff, ogg, w64, rf64)");
        }
    }
    if (!formatName.empty()) {
        if (!tessel::ParseOutputFormat(formatName, options.format)) {
            return usage("unknown format " + formatName + " (wav, flac, aiff, ogg, w64, rf64)");
        }
        // haveFormat records an explicit format, which also silences the extension warning at the
        // end.
        options.haveFormat = true;
    }
    // A named target fills targetLufs and, unless --true-peak was given, the ceiling: --deliver
    // atsc gives -24 LUFS and -2 dBTP, while --deliver atsc --true-peak -1 keeps -1 dBTP.
    if (!deliverName.empty()) {
        tessel::DeliveryOptions named;
        if (!tessel::ParseDeliveryName(deliverName, named)) {
            return usage("unknown target " + deliverName + " (ebu-r128, atsc, podcast, streaming)");
        }
        // Checked after the name is parsed, so an unknown name is reported before the conflict.
        if (options.delivery.HasTarget()) return usage("--deliver and --target-lufs exclude each other");
        options.delivery.targetLufs = named.targetLufs;
        if (!options.delivery.HasCeiling()) options.delivery.ceilingDbtp = named.ceilingDbtp;
    }
    // Whatever ResolveDelivery rejects in the combined delivery options becomes a usage error with
    // status 2.
    if (!tessel::ResolveDelivery(options.delivery, error)) return usage(error);
    options.progress = !quiet;
    // Loudness is measured whenever a summary needs it: always unless --quiet, and with --quiet
    // when --json still wants the figures.
    options.loudness = !quiet || json;
    // What the settings file's reader would take silently is said once, before
    // any processing.
    if (!quiet && !options.settingsPath.empty()) {
        for (const std::string& line : tessel::SettingsFileWarnings(options.settingsPath)) {
            std::fprintf(stderr, "tessel51: warning: %s\n", line.c_str());
        }
    }
    // Installed only after every usage check has passed, just before the first file is touched.
    tessel::InstallCleanupOnSignals();

    if (*process && !outputDir.empty()) {
        for (const std::string& f : files) {
            // Every input must be a file, because a batch reads each one by name.
            if (f == tessel::kStdStream) return usage("a batch reads files, not standard input");
        }
        if (options.saveState) return usage("--save-state takes a single input file");
        if (!options.plotPath.empty()) return usage("--plot takes a single input file");
        std::vector<tessel::JobSummary> summaries;
        // ProcessBatch returns how many inputs failed and fills one summary per input.
        const int failed = tessel::ProcessBatch(files, outputDir, options, jobs, summaries);
        if (json) {
            std::printf("%s\n", tessel::FormatBatchJson(summaries).c_str());
        } else if (!quiet) {
            // Processed counts the inputs that did not fail: 5 inputs with 1 failure print "4
            // file(s) processed, 1 failed"; any failure makes the exit status 1.
            std::printf("%zu file(s) processed, %d failed\n",
                        files.size() - static_cast<size_t>(failed), failed);
        }
        return failed == 0 ? 0 : 1;
    }

    std::string output;
    if (*process) {
        // Without --output-dir exactly INPUT OUTPUT is taken; one file, or three, is a usage
        // error.
        if (files.size() != 2) {
            return usage("process takes INPUT OUTPUT, or several inputs with --output-dir DIR");
        }
        output = files[1];
        rc = tessel::ProcessFile(files[0], output, options, summary, error);
    } else {
        output = demoOutput;
        rc = tessel::RunDemo(demoOutput, options, summary, error);
    }
    // With the audio on standard output, the report goes to standard error.
    FILE* report = output == tessel::kStdStream ? stderr : stdout;
    // The error always goes to standard error; with --json the summary, carrying the error text,
    // also goes to the report stream so a JSON reader still gets one object.
    if (rc != 0) {
        std::fprintf(stderr, "tessel51: %s\n", error.c_str());
        if (json) {
            summary.error = error;
            std::fprintf(report, "%s\n", tessel::FormatJson(summary).c_str());
        }
        return rc;
    }
    if (json) {
        std::fprintf(report, "%s\n", tessel::FormatJson(summary).c_str());
    } else if (!quiet) {
        std::fputs(tessel::FormatSummary(summary).c_str(), report);
        // No "wrote" line when the audio went to standard output.
        if (output != tessel::kStdStream) std::fprintf(report, "wrote %s\n", output.c_str());
    }
    // An extension that names no format this tool writes ("out.mp3") gets WAV:
    // said, so that nobody takes the file for what its name says.
    const std::string extension = std::filesystem::path(output).extension().string();
    tessel::OutputFormat named;
    // Warns only when the format came from the name: no --format, a real file, and an extension
    // longer than a bare dot that FormatFromExtension does not know. "out.mp3" gives ".mp3" and
    // warns; "out" and "out." stay silent.
    if (!quiet && !options.haveFormat && output != tessel::kStdStream && extension.size() > 1 &&
        !tessel::FormatFromExtension(output, named)) {
        std::fprintf(stderr,
                     "tessel51: %s was written as WAV: %s is not a format this tool writes "
                     "(wav, flac, aiff, ogg, w64, rf64); for others convert with ffmpeg\n",
                     output.c_str(), extension.c_str());
    }
    return 0;
}
