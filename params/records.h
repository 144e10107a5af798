// Byte images of the Dravena core's records: the live/backup Preset (152 bytes),
// the GlobalData record (60 bytes) and the meter record (140 bytes).
//
// Every record begins with the 8-byte PacketHeader and is sent on the wire exactly
// as it lies in memory, so the layouts below are fixed little-endian images. All
// fields are naturally aligned, so no packing pragma is needed; the offsets are
// checked at compile time. Records are copied with memcpy, never reinterpreted.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tessel {

// Records go onto the wire exactly as they lie in memory. On a big-endian host every multi-byte
// field (packet_length, packet_type, crc, meterdelay, sequence, core_word, milliseconds) would go
// out byte-swapped, so the build stops here instead.
static_assert(std::endian::native == std::endian::little,
              "records are little-endian memory images");

// Eight bytes that open every record. packet_length is a signed 16-bit count, so it holds up to
// 32767 bytes, enough for the 152-, 60- and 140-byte records here and the 1320-byte preset of type
// 7.
struct PacketHeader {
    int16_t packet_length;  // whole packet or record in bytes
    // Named filler for bytes 2..3, so packet_type sits at offset 4 by declaration rather than by
    // implicit compiler padding, and these bytes are ordinary members copied with the rest.
    uint8_t padding[2];
    int32_t packet_type;
};
// These asserts pin the header to bytes 0..7. Every record below depends on that, and the layout
// test rejects any described field whose offset is below 8.
static_assert(sizeof(PacketHeader) == 8);
static_assert(offsetof(PacketHeader, packet_length) == 0);
static_assert(offsetof(PacketHeader, packet_type) == 4);

// The running core's type number and the sizes of its records.
inline constexpr int kDravenaCoreType = 4;
// Each size must equal sizeof of its struct, which is asserted after each struct.
// CorePresetRecordSize(4) and CoreGlobalRecordSize(4) report these sizes, and DescribeRecord
// refuses type 4 records that are even one byte shorter or longer.
inline constexpr int kPresetSize = 152;
inline constexpr int kGlobalDataSize = 60;
inline constexpr int kMeterRecordSize = 140;
// Width of presetname. Filled through FromText it holds at most 63 characters followed by a zero,
// as the tests show.
inline constexpr int kPresetNameSize = 64;

// Layout: header 0..7, check word 8..11, name 12..75, 65 one-byte settings at 76..140 and reserved
// bytes 141..151. Since 12 + 64 = 76, mbrange follows the name directly.
struct Preset {
    PacketHeader header;
    // PresetCrc runs over bytes 0..7 followed by bytes 12..151. Writing its result into this field
    // therefore leaves the CRC unchanged, while any change to the header, name, settings or
    // reserved tail changes it.
    uint32_t crc;  // CRC-32 over the record without these four bytes
    char presetname[kPresetNameSize];
    uint8_t mbrange;
    uint8_t mbratio;
    // Four bytes per band in the order attack, release, drive, threshold, so band n's attack lies
    // at 78 + 4(n-1). Band 5 starts at 94 and its threshold ends the block at 97. Loops reach
    // these bytes through the kBandAgc* member-pointer tables.
    uint8_t mbagc_b1_atk, mbagc_b1_rel, mbagc_b1_drv, mbagc_b1_threshold;
    uint8_t mbagc_b2_atk, mbagc_b2_rel, mbagc_b2_drv, mbagc_b2_threshold;
    uint8_t mbagc_b3_atk, mbagc_b3_rel, mbagc_b3_drv, mbagc_b3_threshold;
    uint8_t mbagc_b4_atk, mbagc_b4_rel, mbagc_b4_drv, mbagc_b4_threshold;
    uint8_t mbagc_b5_atk, mbagc_b5_rel, mbagc_b5_drv, mbagc_b5_threshold;
    // Five limiter thresholds at 98..102, one per band, reached by index through
    // kBandLimThreshold.
    uint8_t mblim_b1_threshold, mblim_b2_threshold, mblim_b3_threshold, mblim_b4_threshold,
        mblim_b5_threshold;
    // Only band 1 has a clip threshold byte, at 103.
    uint8_t mbclip_b1_threshold;
    // Signed, unlike their neighbours. The reference settings store negatives such as -40 and -60
    // here, and the field table describes these five as FT_INT8.
    int8_t ngthresh1, ngthresh2, ngthresh3, ngthresh4, ngthresh5;
    uint8_t ng_enabled_maxch;
    uint8_t inagc_ratio;
    uint8_t inagc_range;
    uint8_t inagc_atk;
    uint8_t inagc_rel;
    uint8_t inagc_threshold;
    // Per-band output mix at 115..119. GlobalData has a second set of outmix bytes, and the tests
    // show the derived band mix gain following both: halving the global outmix3 halves band 3's
    // gain.
    uint8_t outmix1, outmix2, outmix3, outmix4, outmix5;
    uint8_t lim_drive;
    uint8_t bassenhancement_mixlevel;
    // gating_threshold, freeze_threshold and output_level are the remaining signed bytes.
    // output_level feeds OutputTrim, which the tests show giving 4097 at 0 and 8192 at 6, and
    // saturating at INT32_MAX for 127.
    int8_t gating_threshold;
    int8_t freeze_threshold;
    int8_t output_level;
    uint8_t spatial_enabled;
    uint8_t spatial_desired;
    uint8_t spatial_maximum;
    uint8_t spatial_speed;
    uint8_t bands_enum;  // read as a signed byte by the engine
    uint8_t lim_smoothrelease;
    uint8_t inagc_progressive;
    uint8_t mbagc_progressive;
    uint8_t inf_ratio_above_threshold_1, inf_ratio_above_threshold_2, inf_ratio_above_threshold_3,
        inf_ratio_above_threshold_4, inf_ratio_above_threshold_5;
    uint8_t highpass_filter_cutoff;
    uint8_t hiss_reduction_aggressiveness;
    uint8_t lowpass_filter_cutoff;
    // Bytes 141..151 bring the record to 152. The CRC covers them, but the field table gives them
    // no key and LoadReferenceSettings leaves them as they are.
    uint8_t reserved[11];
};
// memcpy of these images and offsetof on them are only well defined for trivially copyable,
// standard-layout types. Adding a virtual function or a non-trivially copyable member therefore
// breaks the build here.
static_assert(std::is_trivially_copyable_v<Preset> && std::is_standard_layout_v<Preset>);
static_assert(sizeof(Preset) == kPresetSize);
// Each offset assert fixes one byte of the wire image. Inserting, removing or resizing a field
// moves everything after it and fails the build, rather than silently shifting the layout.
static_assert(offsetof(Preset, crc) == 8);
static_assert(offsetof(Preset, presetname) == 12);
static_assert(offsetof(Preset, mbrange) == 76);
static_assert(offsetof(Preset, mbratio) == 77);
static_assert(offsetof(Preset, mbagc_b1_atk) == 78);
static_assert(offsetof(Preset, mbagc_b1_threshold) == 81);
static_assert(offsetof(Preset, mbagc_b2_atk) == 82);
static_assert(offsetof(Preset, mbagc_b3_atk) == 86);
static_assert(offsetof(Preset, mbagc_b4_atk) == 90);
static_assert(offsetof(Preset, mbagc_b5_atk) == 94);
static_assert(offsetof(Preset, mbagc_b5_threshold) == 97);
static_assert(offsetof(Preset, mblim_b1_threshold) == 98);
static_assert(offsetof(Preset, mblim_b5_threshold) == 102);
static_assert(offsetof(Preset, mbclip_b1_threshold) == 103);
static_assert(offsetof(Preset, ngthresh1) == 104);
static_assert(offsetof(Preset, ngthresh5) == 108);
static_assert(offsetof(Preset, ng_enabled_maxch) == 109);
static_assert(offsetof(Preset, inagc_ratio) == 110);
static_assert(offsetof(Preset, inagc_range) == 111);
static_assert(offsetof(Preset, inagc_atk) == 112);
static_assert(offsetof(Preset, inagc_rel) == 113);
static_assert(offsetof(Preset, inagc_threshold) == 114);
static_assert(offsetof(Preset, outmix1) == 115);
static_assert(offsetof(Preset, outmix5) == 119);
static_assert(offsetof(Preset, lim_drive) == 120);
static_assert(offsetof(Preset, bassenhancement_mixlevel) == 121);
static_assert(offsetof(Preset, gating_threshold) == 122);
static_assert(offsetof(Preset, freeze_threshold) == 123);
static_assert(offsetof(Preset, output_level) == 124);
static_assert(offsetof(Preset, spatial_enabled) == 125);
static_assert(offsetof(Preset, spatial_desired) == 126);
static_assert(offsetof(Preset, spatial_maximum) == 127);
static_assert(offsetof(Preset, spatial_speed) == 128);
static_assert(offsetof(Preset, bands_enum) == 129);
static_assert(offsetof(Preset, lim_smoothrelease) == 130);
static_assert(offsetof(Preset, inagc_progressive) == 131);
static_assert(offsetof(Preset, mbagc_progressive) == 132);
static_assert(offsetof(Preset, inf_ratio_above_threshold_1) == 133);
static_assert(offsetof(Preset, inf_ratio_above_threshold_5) == 137);
static_assert(offsetof(Preset, highpass_filter_cutoff) == 138);
static_assert(offsetof(Preset, hiss_reduction_aggressiveness) == 139);
static_assert(offsetof(Preset, lowpass_filter_cutoff) == 140);
static_assert(offsetof(Preset, reserved) == 141);

// Output order used by the mute bytes, the output levels and the meter record.
enum OutputSlot : int { kOutLs = 0, kOutL = 1, kOutC = 2, kOutR = 3, kOutRs = 4, kOutLfe = 5 };

// Layout: header 0..7, reserved 8..11, six output levels 12..17, five mix bytes 18..22,
// single-byte switches 23..28, six output mutes 29..34, five band mutes 35..39, meterdelay 40..41,
// master level 42 and reserved bytes 43..59.
struct GlobalData {
    PacketHeader header;
    // Fills bytes 8..11 so the output levels start at 12. Neither LoadGlobalDefaults nor the field
    // table touches these bytes.
    uint8_t reserved0[4];
    // Declared in OutputSlot order, which kOutlevel depends on: outlevel_ls is slot 0 and
    // outlevel_sw is slot 5 (LFE). LoadGlobalDefaults writes 50, its unity value, into all six.
    uint8_t outlevel_ls, outlevel_lf, outlevel_cc, outlevel_rf, outlevel_rs, outlevel_sw;
    uint8_t outmix1, outmix2, outmix3, outmix4, outmix5;
    uint8_t bassenhancement_mixlevel;
    // Byte 24. It has no key in the type 4 global table, so text input cannot reach it;
    // LoadGlobalDefaults clears it.
    uint8_t bypass;
    uint8_t alt_output_routing;  // byte 25: bass enhancement + limiter straight on the host input
    uint8_t bassenhancement;
    uint8_t skip_multiband;         // byte 27: output stage fed from the conditioned signal
    uint8_t band_limiters_enabled;  // byte 28
    uint8_t output_mute[6];         // Ls, L, C, R, Rs, LFE
    uint8_t band_mute[5];           // bands 1..5
    // The only two-byte field. band_mute ends at byte 39, so this lands on the even offset 40
    // without padding. Text input writes both bytes: 513 is stored as 0x0201.
    uint16_t meterdelay;
    uint8_t outlevel_master;
    // Pads bytes 43..59 so sizeof reaches 60.
    uint8_t reserved1[17];
};
static_assert(std::is_trivially_copyable_v<GlobalData> && std::is_standard_layout_v<GlobalData>);
static_assert(sizeof(GlobalData) == kGlobalDataSize);
static_assert(offsetof(GlobalData, outlevel_ls) == 12);
static_assert(offsetof(GlobalData, outlevel_sw) == 17);
static_assert(offsetof(GlobalData, outmix1) == 18);
static_assert(offsetof(GlobalData, outmix5) == 22);
static_assert(offsetof(GlobalData, bassenhancement_mixlevel) == 23);
static_assert(offsetof(GlobalData, bypass) == 24);
static_assert(offsetof(GlobalData, alt_output_routing) == 25);
static_assert(offsetof(GlobalData, bassenhancement) == 26);
static_assert(offsetof(GlobalData, skip_multiband) == 27);
static_assert(offsetof(GlobalData, band_limiters_enabled) == 28);
static_assert(offsetof(GlobalData, output_mute) == 29);
static_assert(offsetof(GlobalData, band_mute) == 35);
static_assert(offsetof(GlobalData, meterdelay) == 40);
static_assert(offsetof(GlobalData, outlevel_master) == 42);
static_assert(offsetof(GlobalData, reserved1) == 43);

// Meter image of 140 bytes. The six-entry arrays follow OutputSlot order, the five-entry arrays
// are per band, and the 25-entry arrays hold five channels (no LFE) by five bands.
struct dravenaMeterData {
    PacketHeader header;             // length 140, type 119 when handed out
    uint8_t input_peak[6];           // 8: Ls, L, C, R, Rs, LFE
    uint8_t zero14[6];               // 14
    uint8_t output_peak[6];          // 20
    uint8_t final_limiter_gain[6];   // 26
    uint8_t final_limiter_state[6];  // 32
    uint8_t inagc_max_gain;          // 38
    uint8_t inagc_gain;              // 39
    uint8_t band1_agc_max_gain;      // 40
    uint8_t band_reduction[5];       // 41
    uint8_t band_agc_gain[5];        // 46
    // The index is channel * 5 + band, both counted from 0. R (slot 3) band 2 is entry 3 * 5 + 1 =
    // 16. The array ends at byte 75, just before gate_state.
    uint8_t band_limiter_gain[25];   // 51: channel-major (Ls, L, C, R, Rs) x bands 1..5
    uint8_t gate_state;              // 76
    // Uses the same channel * 5 + band indexing as band_limiter_gain and occupies bytes 77..101.
    // zero102 then fills the gap up to bypass at 112.
    uint8_t gate_gain[25];           // 77: channel-major x bands
    uint8_t zero102[10];             // 102
    uint8_t bypass;                  // 112
    uint8_t spatial_activity;        // 113
    uint8_t channel_mask;            // 114
    // Keeps sequence on a four-byte boundary at 116 with no implicit padding.
    uint8_t zero115;                 // 115
    uint32_t sequence;               // 116
    uint32_t core_word;              // 120: set by the controller when handed out
    uint8_t band_count;              // 124
    uint8_t hiss_activity;           // 125
    uint8_t zero126[10];             // 126
    // Last field, at 136..139, which brings the record to exactly kMeterRecordSize.
    uint32_t milliseconds;           // 136
};
static_assert(std::is_trivially_copyable_v<dravenaMeterData>);
static_assert(sizeof(dravenaMeterData) == kMeterRecordSize);
static_assert(offsetof(dravenaMeterData, input_peak) == 8);
static_assert(offsetof(dravenaMeterData, output_peak) == 20);
static_assert(offsetof(dravenaMeterData, final_limiter_gain) == 26);
static_assert(offsetof(dravenaMeterData, final_limiter_state) == 32);
static_assert(offsetof(dravenaMeterData, inagc_max_gain) == 38);
static_assert(offsetof(dravenaMeterData, inagc_gain) == 39);
static_assert(offsetof(dravenaMeterData, band1_agc_max_gain) == 40);
static_assert(offsetof(dravenaMeterData, band_reduction) == 41);
static_assert(offsetof(dravenaMeterData, band_agc_gain) == 46);
static_assert(offsetof(dravenaMeterData, band_limiter_gain) == 51);
static_assert(offsetof(dravenaMeterData, gate_state) == 76);
static_assert(offsetof(dravenaMeterData, gate_gain) == 77);
static_assert(offsetof(dravenaMeterData, bypass) == 112);
static_assert(offsetof(dravenaMeterData, spatial_activity) == 113);
static_assert(offsetof(dravenaMeterData, channel_mask) == 114);
static_assert(offsetof(dravenaMeterData, sequence) == 116);
static_assert(offsetof(dravenaMeterData, core_word) == 120);
static_assert(offsetof(dravenaMeterData, band_count) == 124);
static_assert(offsetof(dravenaMeterData, hiss_activity) == 125);
static_assert(offsetof(dravenaMeterData, milliseconds) == 136);

// Record kinds shared by the controller and the control window.
enum RecordKind : int {
    kKindMeter = 0,
    kKindPreset = 1,
    kKindPresetAlias = 2,
    kKindBackupPreset = 3,
    kKindGlobal = 4,
};

// Band-indexed views of the preset's per-band fields (band 0 = band 1).
inline constexpr uint8_t Preset::*kBandAgcAtk[5] = {&Preset::mbagc_b1_atk, &Preset::mbagc_b2_atk,
                                                    &Preset::mbagc_b3_atk, &Preset::mbagc_b4_atk,
                                                    &Preset::mbagc_b5_atk};
// Like kBandAgcAtk above, each of these tables is indexed 0..4 for bands 1..5 and applied as
// p.*table[k]. No bounds check is made, so k must stay below 5.
inline constexpr uint8_t Preset::*kBandAgcRel[5] = {&Preset::mbagc_b1_rel, &Preset::mbagc_b2_rel,
                                                    &Preset::mbagc_b3_rel, &Preset::mbagc_b4_rel,
                                                    &Preset::mbagc_b5_rel};
inline constexpr uint8_t Preset::*kBandAgcDrv[5] = {&Preset::mbagc_b1_drv, &Preset::mbagc_b2_drv,
                                                    &Preset::mbagc_b3_drv, &Preset::mbagc_b4_drv,
                                                    &Preset::mbagc_b5_drv};
inline constexpr uint8_t Preset::*kBandAgcThreshold[5] = {
    &Preset::mbagc_b1_threshold, &Preset::mbagc_b2_threshold, &Preset::mbagc_b3_threshold,
    &Preset::mbagc_b4_threshold, &Preset::mbagc_b5_threshold};
inline constexpr uint8_t Preset::*kBandLimThreshold[5] = {
    &Preset::mblim_b1_threshold, &Preset::mblim_b2_threshold, &Preset::mblim_b3_threshold,
    &Preset::mblim_b4_threshold, &Preset::mblim_b5_threshold};
// Member pointers to int8_t, because the noise-gate thresholds are signed; a table of uint8_t
// member pointers could not name them.
inline constexpr int8_t Preset::*kNgThresh[5] = {&Preset::ngthresh1, &Preset::ngthresh2,
                                                 &Preset::ngthresh3, &Preset::ngthresh4,
                                                 &Preset::ngthresh5};
inline constexpr uint8_t Preset::*kPresetOutmix[5] = {
    &Preset::outmix1, &Preset::outmix2, &Preset::outmix3, &Preset::outmix4, &Preset::outmix5};
inline constexpr uint8_t Preset::*kInfRatioAbove[5] = {
    &Preset::inf_ratio_above_threshold_1, &Preset::inf_ratio_above_threshold_2,
    &Preset::inf_ratio_above_threshold_3, &Preset::inf_ratio_above_threshold_4,
    &Preset::inf_ratio_above_threshold_5};
// GlobalData's own mix bytes, kept apart from the Preset's kPresetOutmix set.
inline constexpr uint8_t GlobalData::*kGlobalOutmix[5] = {
    &GlobalData::outmix1, &GlobalData::outmix2, &GlobalData::outmix3, &GlobalData::outmix4,
    &GlobalData::outmix5};
// Output levels in output-slot order (Ls, L, C, R, Rs, LFE).
inline constexpr uint8_t GlobalData::*kOutlevel[6] = {
    &GlobalData::outlevel_ls, &GlobalData::outlevel_lf, &GlobalData::outlevel_cc,
    &GlobalData::outlevel_rf, &GlobalData::outlevel_rs, &GlobalData::outlevel_sw};

}  // namespace tessel
