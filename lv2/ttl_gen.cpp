// Writes the Turtle files of the tessel51.lv2 bundle into the directory given:
// manifest.ttl, the plug-in descriptions and the reference-settings preset. Run at
// build time, so the port list always follows the field tables.
#include <cstdio>
#include <fstream>
#include <string>

#include "lv2/ports.h"
#include "lv2/ttl.h"
#include "lv2/window_scale.h"
#include "params/reference.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tessel51-lv2-ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessel51-lv2-ttl BUNDLE_DIR\n");
        return 2;
    }
    const auto& problems = tessel::lv2::ModelProblems();
    for (const std::string& p : problems) std::fprintf(stderr, "tessel51-lv2-ttl: %s\n", p.c_str());
    if (!problems.empty()) return 1;

    const std::string dir = std::string(argv[1]) + "/";
    tessel::Preset reference{};
    tessel::LoadReferenceSettings(reference);
    bool ok = WriteText(dir + "manifest.ttl", tessel::lv2::BundleManifest()) &&
              WriteText(dir + tessel::lv2::kDescriptionFile, tessel::lv2::PluginDescription(tessel::lv2::WindowScale));
    for (const tessel::lv2::Variant& v : tessel::lv2::kVariants) {
        ok = ok && WriteText(dir + tessel::lv2::ReferencePresetFile(v),
                             tessel::lv2::PresetTurtle(reference, v));
    }
    return ok ? 0 : 1;
}
