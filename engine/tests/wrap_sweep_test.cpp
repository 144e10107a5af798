// Built against the engine compiled with TESSEL_COUNT_WRAPS: every 32-bit
// product of the plain loops counts what would have wrapped. Every control of
// the control pages at the ends of its range (one at a time), and the pairs and
// triples of controls that multiply into each other at their tops, render a
// quiet-then-loud programme with a loud LFE at 22.05 and 44.1 kHz, in stereo
// and in 5.1, starting in the AGCs' start-up period and running past it: no
// product may wrap. (The products that saturate by design, MulSat32 and the
// AGC's 64-bit steps, are not counted.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/fixed.h"
#include "lv2/ports.h"
#include "params/records.h"

namespace tessel {
namespace {

static_assert(!TESSEL_ENGINE_SSE2, "the sweep counts the plain loops");

constexpr int kBlock = 576;

// A setting: control symbols with their values, the rest at the reference.
struct Setting {
    std::string name;
    std::vector<std::pair<std::string, int>> values;
};

struct Render {
    int rate;
    int channels;
};
constexpr Render kRenders[] = {{22050, 6}, {22050, 2}, {44100, 6}, {44100, 2}};

// Engine entry order L, R, Ls, Rs, C, LFE. The main channels: noise at -40 dB
// (the gains rise towards their ranges), then a full-scale 40 Hz onset (which
// the input AGC's detector, on the conditioned signal, hardly sees), then loud
// noise over the bass; once inside the AGCs' start-up period and once after
// it. The LFE: a full-scale 30 Hz sine throughout.
std::vector<std::vector<int32_t>> Programme(int rate) {
    const int frames = rate * 8 / 5;  // 1.6 s
    std::vector<std::vector<int32_t>> x(6, std::vector<int32_t>(static_cast<size_t>(frames)));
    uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed >> 16) - 32768;  // -32768 .. 32767
    };
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double part = t < 0.8 ? t : t - 0.8;  // the same 0.8 s twice
        const double bass = 32767.0 * std::sin(2.0 * pi * 40.0 * t);
        for (int c = 0; c < 5; ++c) {
            const int32_t n = noise();
            const double v =
                part < 0.35 ? n / 1000.0 : (part < 0.6 ? bass : 0.45 * n + 0.55 * bass);
            x[static_cast<size_t>(c)][static_cast<size_t>(i)] = static_cast<int32_t>(v);
        }
        x[5][static_cast<size_t>(i)] =
            static_cast<int32_t>(32767.0 * std::sin(2.0 * pi * 30.0 * t));
    }
    return x;
}

const lv2::ControlPort* FindPort(const std::string& symbol) {
    for (const lv2::ControlPort& p : lv2::ControlPorts()) {
        if (p.symbol == symbol) return &p;
    }
    return nullptr;
}

struct Outcome {
    uint64_t wrapped = 0;
    std::string where;
};

// Renders the programme through an engine with its settings applied; the
// wraps counted on this thread.
Outcome RenderPrepared(Engine* engine, const Render& r,
                       const std::vector<std::vector<int32_t>>& in) {
    wrapcount::Reset();
    const int frames = static_cast<int>(in[0].size());
    std::vector<std::vector<int32_t>> buf(6, std::vector<int32_t>(kBlock));
    for (int at = 0; at < frames; at += kBlock) {
        const int n = std::min(kBlock, frames - at);
        for (int c = 0; c < 6; ++c) {
            std::copy_n(in[static_cast<size_t>(c)].begin() + at, n,
                        buf[static_cast<size_t>(c)].begin());
        }
        const bool six = r.channels == 6;
        ProcessBlock(engine, buf[0].data(), buf[1].data(), six ? buf[2].data() : nullptr,
                     six ? buf[3].data() : nullptr, six ? buf[4].data() : nullptr,
                     six ? buf[5].data() : nullptr, r.channels, r.rate, n);
    }
    const wrapcount::Counts& counts = wrapcount::Current();
    Outcome o;
    o.wrapped = counts.wrapped;
    for (int i = 0; i < counts.placeCount; ++i) {
        o.where += std::string(i > 0 ? ", " : "") + counts.places[i].file + ":" +
                   std::to_string(counts.places[i].line);
    }
    return o;
}

// Renders one setting once.
Outcome RenderOne(const Setting& s, const Render& r, const std::vector<std::vector<int32_t>>& in) {
    EnginePtr engine = CreateEngine(kBlock);
    if (!engine) return {1, "no engine"};
    InitEngine(engine.get());
    for (const auto& [symbol, value] : s.values) {
        const lv2::ControlPort* port = FindPort(symbol);
        if (port == nullptr) return {1, "no control " + symbol};
        unsigned char* record = port->record == lv2::RecordId::kPreset
                                    ? reinterpret_cast<unsigned char*>(&engine->records.preset)
                                    : reinterpret_cast<unsigned char*>(&engine->records.global);
        lv2::WriteField(*port, record, static_cast<float>(value));
    }
    ApplyPreset(engine.get(), engine->records.preset);
    return RenderPrepared(engine.get(), r, in);
}

// Every control at its minimum and at its maximum, then the combinations.
std::vector<Setting> Settings() {
    std::vector<Setting> out;
    for (const lv2::ControlPort& p : lv2::ControlPorts()) {
        if (p.symbol == "meterdelay") continue;  // read by the meters only
        out.push_back({p.symbol + "=min", {{p.symbol, p.minimum}}});
        out.push_back({p.symbol + "=max", {{p.symbol, p.maximum}}});
    }
    const std::vector<Setting> combinations = {
        {"band range and band 1 drive", {{"mbrange", 100}, {"mbagc_b1_drv", 100}}},
        {"input ratio and band 1 drive", {{"inagc_ratio", 100}, {"mbagc_b1_drv", 100}}},
        {"input ratio and band 5 drive", {{"inagc_ratio", 100}, {"mbagc_b5_drv", 100}}},
        {"input ratio and range", {{"inagc_ratio", 100}, {"inagc_range", 100}}},
        {"input ratio, band range and ratio",
         {{"inagc_ratio", 100}, {"mbrange", 100}, {"mbratio", 100}}},
        {"input ratio, band 1 drive, band limiters off",
         {{"inagc_ratio", 100}, {"mbagc_b1_drv", 100}, {"band_limiters_enabled", 0}}},
        {"input attack and release", {{"inagc_atk", 150}, {"inagc_rel", 150}}},
        {"input progressive release", {{"inagc_progressive", 100}, {"inagc_rel", 150}}},
        {"band progressive release",
         {{"mbagc_progressive", 100}, {"mbagc_b1_rel", 150}, {"mbagc_b4_rel", 150}}},
        {"band attack and range", {{"mbagc_b1_atk", 150}, {"mbrange", 100}}},
        {"final limiter drive and band 1 mix",
         {{"lim_drive", 100}, {"outmix1", 100}, {"global_outmix1", 100}}},
        {"final limiter drive and band 4 mix",
         {{"lim_drive", 100}, {"outmix4", 100}, {"global_outmix4", 100}}},
        {"bass enhancement at the top",
         {{"bassenhancement", 1},
          {"bassenhancement_mixlevel", 100},
          {"global_bassenhancement_mixlevel", 100}}},
        {"LFE output at the top", {{"outlevel_sw", 100}, {"outlevel_master", 100}}},
        {"LFE output and trim at the top",
         {{"outlevel_sw", 100}, {"outlevel_master", 100}, {"output_level", 6}}},
        {"spatial at the top",
         {{"spatial_desired", 100}, {"spatial_maximum", 100}, {"spatial_speed", 100}}},
        {"four bands, drive and range",
         {{"bands_enum", 0}, {"mbagc_b1_drv", 100}, {"mbrange", 100}}},
        {"linear phase, drive and input ratio",
         {{"bands_enum", 2}, {"mbagc_b1_drv", 100}, {"inagc_ratio", 100}}},
    };
    out.insert(out.end(), combinations.begin(), combinations.end());
    return out;
}

TEST(WrapSweep, NoProductWrapsInsideTheControlsRanges) {
    ASSERT_TRUE(lv2::ModelProblems().empty());
    const std::vector<Setting> settings = Settings();
    ASSERT_GT(settings.size(), 150u);
    std::vector<std::vector<std::vector<int32_t>>> programmes;
    for (const Render& r : kRenders) programmes.push_back(Programme(r.rate));

    // Cases side by side on two threads; each counts on its own thread.
    const size_t jobs = settings.size() * std::size(kRenders);
    std::vector<Outcome> outcomes(jobs);
    const auto worker = [&](size_t first) {
        for (size_t j = first; j < jobs; j += 2) {
            const size_t r = j % std::size(kRenders);
            outcomes[j] = RenderOne(settings[j / std::size(kRenders)], kRenders[r], programmes[r]);
        }
    };
    std::thread second(worker, 1);
    worker(0);
    second.join();

    for (size_t j = 0; j < jobs; ++j) {
        const Render& r = kRenders[j % std::size(kRenders)];
        EXPECT_EQ(outcomes[j].wrapped, 0u)
            << settings[j / std::size(kRenders)].name << " at " << r.rate << " Hz, " << r.channels
            << " channels: at " << outcomes[j].where;
    }
}

// The counting itself: a product that leaves the range counts once, with the
// place it was computed; one that fits counts nothing.
TEST(WrapSweep, CountsWrappedProducts) {
    wrapcount::Reset();
    volatile int32_t big = 65536;
    EXPECT_EQ(Mul32(big, 32767), 65536 * 32767);
    EXPECT_EQ(wrapcount::Current().wrapped, 0u);
    EXPECT_EQ(Mul32(big, 32768), INT32_MIN);
    EXPECT_EQ(Mul32(big, -32769), static_cast<int32_t>(int64_t{65536} * -32769));
    EXPECT_EQ(wrapcount::Current().wrapped, 2u);
    ASSERT_EQ(wrapcount::Current().placeCount, 2);
    EXPECT_NE(std::string(wrapcount::Current().places[0].file).find("wrap_sweep_test.cpp"),
              std::string::npos);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

// Bytes beyond the controls' ranges, which settings files and network peers
// may carry: the derived values saturate where the records are applied, and no
// product wraps.
TEST(WrapSweep, NoProductWrapsForBytesBeyondTheControls) {
    struct Beyond {
        const char* name;
        std::vector<std::pair<size_t, uint8_t>> presetBytes;
        std::vector<std::pair<size_t, uint8_t>> globalBytes;
    };
    const Beyond cases[] = {
        {"input release 255", {{offsetof(Preset, inagc_rel), 255}}, {}},
        {"band 1 release 255", {{offsetof(Preset, mbagc_b1_rel), 255}}, {}},
        {"input attack 255", {{offsetof(Preset, inagc_atk), 255}}, {}},
        {"band 1 attack 255", {{offsetof(Preset, mbagc_b1_atk), 255}}, {}},
        {"spatial 255",
         {{offsetof(Preset, spatial_desired), 255},
          {offsetof(Preset, spatial_maximum), 255},
          {offsetof(Preset, spatial_speed), 255}},
         {}},
        {"bass enhancement mix 255",
         {{offsetof(Preset, bassenhancement_mixlevel), 255}},
         {{offsetof(GlobalData, bassenhancement_mixlevel), 255},
          {offsetof(GlobalData, bassenhancement), 1}}},
        {"limiter drive and mixes 255",
         {{offsetof(Preset, lim_drive), 255}, {offsetof(Preset, outmix1), 255}},
         {{offsetof(GlobalData, outmix1), 255}}},
    };
    for (const Beyond& c : cases) {
        for (const Render& r : kRenders) {
            EnginePtr engine = CreateEngine(kBlock);
            ASSERT_TRUE(engine);
            InitEngine(engine.get());
            auto* preset = reinterpret_cast<unsigned char*>(&engine->records.preset);
            auto* global = reinterpret_cast<unsigned char*>(&engine->records.global);
            for (const auto& [at, v] : c.presetBytes) preset[at] = v;
            for (const auto& [at, v] : c.globalBytes) global[at] = v;
            ApplyPreset(engine.get(), engine->records.preset);
            const Outcome o = RenderPrepared(engine.get(), r, Programme(r.rate));
            EXPECT_EQ(o.wrapped, 0u) << c.name << " at " << r.rate << " Hz, " << r.channels
                                     << " channels: at " << o.where;
        }
    }
}

}  // namespace
}  // namespace tessel
