/*
 * Fills a Preset with fixed reference values and a GlobalData record with its defaults, writing
 * fields by name or through the band-indexed member-pointer tables from records.h. Neither
 * function writes the header bytes, the Preset check word or the reserved bytes. After
 * LoadReferenceSettings the stored crc no longer matches the new name and settings, so it has to
 * be recomputed before the record is sent.
 */
#include "params/reference.h"

#include <cstring>

namespace tessel {

void LoadReferenceSettings(Preset& p) {
    static constexpr char kName[] = "REFERENCE SETTINGS";
    static_assert(sizeof kName <= sizeof p.presetname);
    // Zeroing all 64 bytes first leaves no stale characters after the 19 bytes copied (18 letters
    // plus the terminator that sizeof kName counts); the static_assert above stops the build if
    // the name outgrows the field.
    std::memset(p.presetname, 0, sizeof p.presetname);
    std::memcpy(p.presetname, kName, sizeof kName);

    p.mbrange = 58;
    p.mbratio = 35;
    // Per band 1..5: AGC attack, release, drive, threshold; band limiter threshold.
    static constexpr uint8_t kAtk[5] = {46, 75, 88, 88, 92};
    static constexpr uint8_t kRel[5] = {50, 70, 75, 75, 75};
    static constexpr uint8_t kDrv[5] = {37, 37, 38, 37, 37};
    static constexpr uint8_t kLim[5] = {49, 58, 46, 26, 16};
    static constexpr int8_t kNg[5] = {-40, -40, -50, -50, -60};
    // One pass sets every per-band field, with k = 0 meaning band 1. Band 3, for example, gets
    // attack 88, release 75, drive 38, limiter threshold 46 and gate threshold -50.
    for (int k = 0; k < 5; ++k) {
        p.*kBandAgcAtk[k] = kAtk[k];
        p.*kBandAgcRel[k] = kRel[k];
        p.*kBandAgcDrv[k] = kDrv[k];
        p.*kBandAgcThreshold[k] = 50;
        p.*kBandLimThreshold[k] = kLim[k];
        p.*kNgThresh[k] = kNg[k];
        p.*kPresetOutmix[k] = 50;
        p.*kInfRatioAbove[k] = 0;
    }
    p.mbclip_b1_threshold = 75;
    p.ng_enabled_maxch = 6;
    p.inagc_ratio = 35;
    p.inagc_range = 100;
    p.inagc_atk = 21;
    p.inagc_rel = 55;
    p.inagc_threshold = 34;
    p.lim_drive = 63;
    p.bassenhancement_mixlevel = 45;
    p.gating_threshold = -30;
    p.freeze_threshold = -48;
    p.output_level = 0;
    p.spatial_enabled = 1;
    p.spatial_desired = 67;
    p.spatial_maximum = 49;
    p.spatial_speed = 50;
    p.bands_enum = 1;  // five bands
    p.lim_smoothrelease = 0;
    p.inagc_progressive = 50;
    p.mbagc_progressive = 85;
    p.highpass_filter_cutoff = 0;         // DC blocker instead of the high-pass filters
    p.hiss_reduction_aggressiveness = 0;  // off
    p.lowpass_filter_cutoff = 100;        // low-pass off
}

void LoadGlobalDefaults(GlobalData& g) {
    // kOutlevel lists all six outputs in slot order, so this loop sets every level, LFE included.
    for (uint8_t GlobalData::*level : kOutlevel) g.*level = 50;  // unity
    for (uint8_t GlobalData::*mix : kGlobalOutmix) g.*mix = 50;
    g.bassenhancement_mixlevel = 50;
    g.bypass = 0;
    g.alt_output_routing = 0;
    g.bassenhancement = 0;
    g.skip_multiband = 0;
    g.band_limiters_enabled = 1;
    std::memset(g.output_mute, 0, sizeof g.output_mute);
    std::memset(g.band_mute, 0, sizeof g.band_mute);
    g.meterdelay = 2;
    g.outlevel_master = 100;  // unity
}

}  // namespace tessel
