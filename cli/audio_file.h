// Audio files through libsndfile: a streaming reader, and a writer that
// writes beside its target and moves the file into place only when the whole
// render has succeeded, so a failed run never leaves a partial OUT.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// A libsndfile format: container (SF_FORMAT_WAV, ...) and sample encoding
// (SF_FORMAT_PCM_16, ...). Zero in either means "not chosen".
struct AudioFormat {
    int container = 0;
    int encoding = 0;
    int code() const noexcept { return container | encoding; }
};

// "--format" text: CONTAINER, CONTAINER:ENCODING or :ENCODING, with
// containers wav, aiff, flac, w64, caf and encodings pcm16, pcm24, pcm32,
// float, double. Throws Failure(usage) for anything else.
AudioFormat parseFormat(const std::string& text);
// The container that a file name's extension asks for, or 0.
int containerForPath(const std::string& path);
// "WAV, 24-bit integer", for messages and summaries.
std::string describeFormat(int code);
// The format OUT gets: what --format chose, else the container OUT's name
// asks for, else IN's; the encoding from --format, else IN's. Throws
// Failure(usage) for a combination libsndfile cannot write.
AudioFormat chooseOutputFormat(const AudioFormat& requested, const std::string& outPath,
                               int inputCode, int channels);

class AudioReader {
public:
    // Throws Failure(inputFile) with the reason.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int channels() const noexcept { return info.channels; }
    int sampleRate() const noexcept { return info.samplerate; }
    std::int64_t frames() const noexcept { return info.frames; }
    int format() const noexcept { return info.format; }
    const std::string& path() const noexcept { return filePath; }

    // Reads up to `frames` interleaved frames as doubles, full scale 1.0;
    // returns how many it read (0 at the end). Throws Failure(inputFile).
    std::size_t read(double* interleaved, std::size_t frames);

private:
    std::string filePath;
    SF_INFO info{};
    SNDFILE* file = nullptr;
};

class AudioWriter {
public:
    // Checks at once that `path` may be written (it does not exist, or
    // overwrite is set) and opens a temporary file in the same folder.
    // Throws Failure(output) or, for a format libsndfile refuses, Failure(usage).
    AudioWriter(const std::string& path, const AudioFormat& format, int channels, int sampleRate,
                bool overwrite);
    ~AudioWriter();  // without commit(), removes the temporary file
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Interleaved frames, full scale 1.0. Integer encodings are rounded to
    // nearest and held to full scale here, by the same arithmetic in every
    // build; float files get the values as they are.
    void write(const double* interleaved, std::size_t frames);
    // Closes the file and moves it to its name. Without overwrite it refuses
    // a file that appeared meanwhile rather than replace it.
    void commit();

    // Samples that were held to full scale, and non-finite ones written as 0.
    std::int64_t clippedSamples() const noexcept { return clipped; }
    std::int64_t nonFiniteSamples() const noexcept { return nonFinite; }

private:
    void fail(const std::string& reason);

    std::string targetPath;
    std::string temporaryPath;
    bool overwrite = false;
    int channelCount = 0;
    int encoding = 0;
    SNDFILE* file = nullptr;
    std::int64_t clipped = 0;
    std::int64_t nonFinite = 0;
};

// Writes bytes to path through a temporary file in the same folder, with the
// same overwrite rule as AudioWriter. Throws Failure(output).
void writeFileAtomically(const std::string& path, const std::string& bytes, bool overwrite);
// Throws Failure(output) when path exists and overwrite is not set.
void checkMayWrite(const std::string& path, bool overwrite);

}  // namespace cli
