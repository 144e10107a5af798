#include "cli/lv2_preset.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lv2/ttl.h"
#include "params/reference.h"
#include "persistence/ini.h"
#include "persistence/preset_store.h"
#include "platform/files.h"

namespace tessel {

namespace {

// Each file of the bundle replaces the old one in one step (a write cut short,
// by a full disk or a file-size limit, leaves the old file and is reported).
bool WriteText(const std::filesystem::path& path, const std::string& text) {
    if (platform::ReplaceFileContents(path.string(), text)) return true;
    std::fprintf(stderr, "tessel51: cannot write %s: %s\n", path.string().c_str(),
                 std::strerror(errno));
    return false;
}

}  // namespace

int RunLv2Preset(const std::string& brnPath, const std::string& outputDir,
                 const std::string& plugin) {
    std::vector<const lv2::Variant*> variants;
    for (const lv2::Variant& v : lv2::kVariants) {
        if (plugin == "all" || plugin == v.key) variants.push_back(&v);
    }
    if (variants.empty()) {
        std::fprintf(stderr, "tessel51: --plugin must be mono, stereo, surround51 or all, not %s\n",
                     plugin.c_str());
        return 2;
    }
    // Past a file-size limit a write fails (EFBIG) and is reported; the signal
    // would end the run with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    Preset preset{};
    LoadReferenceSettings(preset);
    // A device, a folder or a file far larger than a preset is refused unread.
    if (const std::string problem = IniFileProblem(brnPath, false); !problem.empty()) {
        std::fprintf(stderr, "tessel51: %s: %s\n", brnPath.c_str(), problem.c_str());
        return 1;
    }
    const PresetStore store;
    if (store.LoadPresetFile(brnPath, preset) != 1) {
        std::fprintf(stderr, "tessel51: %s: no Dravena_preset section found\n", brnPath.c_str());
        return 1;
    }
    const std::string slug = lv2::PresetSlug(lv2::PresetName(preset));
    const std::filesystem::path bundle =
        std::filesystem::path(outputDir) / ("tessel51-" + slug + ".lv2");
    // One preset file per plug-in, so that each host lists it under its plug-in only.
    std::vector<lv2::PresetFile> files;
    for (const lv2::Variant* v : variants) {
        files.push_back({slug + "-" + v->key + ".ttl", v});
    }
    std::error_code ec;
    std::filesystem::create_directories(bundle, ec);
    bool ok = !ec;
    for (const lv2::PresetFile& f : files) {
        ok = ok && WriteText(bundle / f.file, lv2::PresetTurtle(preset, *f.variant));
    }
    ok = ok && WriteText(bundle / "manifest.ttl", lv2::PresetManifest(files));
    if (!ok) {
        std::fprintf(stderr, "tessel51: cannot write the bundle %s\n", bundle.string().c_str());
        return 1;
    }
    std::printf("%s\n", bundle.string().c_str());
    for (const lv2::Variant* v : variants) {
        std::printf("  preset \"%s\" for %s\n", lv2::PresetName(preset).c_str(),
                    lv2::PluginUri(*v).c_str());
    }
    return 0;
}

}  // namespace tessel
