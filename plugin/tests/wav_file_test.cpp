/*
 * Checks SerializeWav and ParseWav together: mono, stereo and six-channel audio round-trip over a
 * 44-byte header, parsing steps over an unknown padded chunk and keeps only whole frames, and
 * damaged headers, a truncated image and a zero-channel record are refused.
 */
#include "plugin/host/wav_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

TEST(WavFile, RoundTripsAndHasTheCanonicalHeader) {
    for (int channels : {1, 2, 6}) {
        WavAudio audio;
        audio.channels = channels;
        audio.sampleRate = 48000;
        for (int i = 0; i < 10 * channels; ++i) {
            audio.samples.push_back(static_cast<int16_t>(i * 3001 - 32768));
        }
        const std::string image = SerializeWav(audio);
        // Ten frames of 16-bit samples give 20 bytes per channel after the 44-byte header; stereo
        // makes 44 + 40 = 84.
        ASSERT_EQ(image.size(), 44u + 20u * channels);
        EXPECT_EQ(image.substr(0, 4), "RIFF");
        EXPECT_EQ(image.substr(8, 8), "WAVEfmt ");
        // The data tag sits at 36 because 12 bytes of RIFF header and 8 of fmt chunk header come
        // before a 16-byte fmt body.
        EXPECT_EQ(image.substr(36, 4), "data");
        WavAudio back;
        std::string error;
        ASSERT_TRUE(ParseWav(image, back, error)) << error;
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.sampleRate, 48000);
        EXPECT_EQ(back.samples, audio.samples);
    }
}

TEST(WavFile, SkipsUnknownChunksAndKeepsWholeFramesOfACutDataChunk) {
    WavAudio audio{2, 44100, {1, -1, 2, -2, 3, -3}};
    std::string image = SerializeWav(audio);
    // A LIST chunk of odd length (padded) between fmt and data.
    image.insert(36, std::string("LIST\x03\x00\x00\x00"
                                 "abc\x00",
                                 12));
    // The data chunk held 12 bytes and 9 remain, two whole frames and one stray byte, while its
    // size field still reads 12; only four samples may come back.
    image.resize(image.size() - 3);  // the last frame is cut
    WavAudio back;
    std::string error;
    ASSERT_TRUE(ParseWav(image, back, error)) << error;
    EXPECT_EQ(back.samples, (std::vector<int16_t>{1, -1, 2, -2}));
}

TEST(WavFile, RefusesWhatItCannotRead) {
    WavAudio audio{2, 44100, {1, 2}};
    std::string image = SerializeWav(audio);
    const struct {
        size_t offset;
        char value;
    } damage[] = {{0, 'X'}, {20, 3}, {34, 24}, {22, 0}};  // RIFF, format, bits, channels
    for (const auto& d : damage) {
        std::string bad = image;
        bad[d.offset] = d.value;
        WavAudio back;
        std::string error;
        EXPECT_FALSE(ParseWav(bad, back, error)) << d.offset;
        EXPECT_FALSE(error.empty());
    }
    WavAudio back;
    std::string error;
    // These 36 bytes end exactly where the data chunk would begin.
    EXPECT_FALSE(ParseWav(image.substr(0, 36), back, error));
    EXPECT_TRUE(SerializeWav(WavAudio{0, 44100, {}}).empty());
}

}  // namespace
}  // namespace tessel
