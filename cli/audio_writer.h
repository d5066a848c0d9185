// Audio files written through libsndfile into an OutputFile, so that a
// render's OUT reaches its name only when the whole render has succeeded.
// "-" names standard output.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_format.h"
#include "output_file.h"

namespace cli {

class AudioWriter {
public:
    // Checks at once that `path` may be written and opens what it writes to.
    // Throws Failure(output) or, for a format libsndfile refuses,
    // Failure(usage).
    AudioWriter(const std::string& path, const AudioFormat& format, int channels, int sampleRate,
                bool overwrite);
    ~AudioWriter();  // without commit(), leaves nothing behind
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Interleaved frames, full scale 1.0. Integer encodings are rounded to
    // nearest and held to full scale here, by the same arithmetic in every
    // build; a NaN or infinite sample is written as 0 in every encoding but
    // the float ones, which get the values as they are.
    void write(const double* interleaved, std::size_t frames);
    // Closes the file and moves it to its name. Without overwrite it refuses
    // a file that appeared meanwhile rather than replace it.
    void commit();

    // Samples that were held to full scale, and those that were NaN or
    // infinite.
    std::int64_t clippedSamples() const noexcept { return clipped; }
    std::int64_t nonFiniteSamples() const noexcept { return nonFinite; }
    bool writesNonFiniteAsZero() const noexcept;  // all but float files

private:
    void fail(const std::string& reason);
    void flush();

    OutputFile output;
    int channelCount = 0;
    int encoding = 0;
    SNDFILE* file = nullptr;
    // Converted samples gather here and go to libsndfile in large pieces.
    std::vector<int> codes;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::size_t pendingFrames = 0;
    std::int64_t clipped = 0;
    std::int64_t nonFinite = 0;
};

}  // namespace cli
