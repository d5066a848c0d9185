#include "audio_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "failure.h"

namespace cli {

namespace {

// The integer nearest to x, ties to even, for |x| < 2^51: adding and taking
// away 1.5 * 2^52 leaves no fraction bits in an IEEE double. The same in
// every build, without the C library's nearbyint (slow on i386).
inline double roundToInteger(double x) {
    constexpr double kShifter = 6755399441055744.0;
    return (x + kShifter) - kShifter;
}

}  // namespace

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& format, int channels,
                         int sampleRate, bool overwrite)
    : output(path, overwrite), channelCount(channels), encoding(format.encoding) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format.code();
    if (!sf_format_check(&info))
        throw Failure(Exit::usage, describeFormat(info.format) + " cannot hold " +
                                       std::to_string(channels) + " channels at " +
                                       std::to_string(sampleRate) + " Hz");
    // libsndfile gets a descriptor of its own: it closes that one, also when
    // it cannot open the file, and this one stays to be flushed.
    const int own = dup(output.descriptor());
    if (own < 0) output.fail(std::strerror(errno));
    file = sf_open_fd(own, SFM_WRITE, &info, SF_TRUE);
    if (!file)
        output.fail("libsndfile cannot write " + describeFormat(info.format) + " at " +
                    std::to_string(sampleRate) + " Hz (" + sf_strerror(nullptr) + ")");
    // No PEAK chunk: it carries the time of writing, and the same render
    // should give the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
    if (file) sf_close(file);
}

bool AudioWriter::writesNonFiniteAsZero() const noexcept {
    return encoding != SF_FORMAT_FLOAT && encoding != SF_FORMAT_DOUBLE;
}

void AudioWriter::fail(const std::string& reason) {
    if (file) sf_close(file);
    file = nullptr;
    output.fail(reason);
}

void AudioWriter::write(const double* interleaved, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(channelCount);
    const int bits = integerBits(encoding);
    // libsndfile takes ints at 32-bit full scale and keeps the top bits.
    const double scale = std::ldexp(1.0, bits - 1);
    const double highest = scale - 1.0;
    const int shift = 32 - bits;
    while (frames > 0) {
        const std::size_t count = std::min(frames, kIoFrames - pendingFrames);
        const std::size_t at = pendingFrames * channels;
        const std::size_t samples = count * channels;
        for (std::size_t i = 0; i < samples; ++i)
            if (!std::isfinite(interleaved[i])) ++nonFinite;
        if (bits) {
            codes.resize(kIoFrames * channels);
            for (std::size_t i = 0; i < samples; ++i) {
                double level = interleaved[i] * scale;
                if (!std::isfinite(interleaved[i])) level = 0.0;
                // Far beyond full scale is clipped all the same; held here,
                // it stays in the range where the rounding is exact.
                if (level > 2.0 * scale) level = 2.0 * scale;
                if (level < -2.0 * scale) level = -2.0 * scale;
                level = roundToInteger(level);
                if (level > highest) {
                    level = highest;
                    ++clipped;
                } else if (level < -scale) {
                    level = -scale;
                    ++clipped;
                }
                const auto code = static_cast<std::int32_t>(level);
                codes[at + i] = static_cast<int>(static_cast<std::uint32_t>(code) << shift);
            }
        } else if (encoding == SF_FORMAT_FLOAT) {
            floats.resize(kIoFrames * channels);
            for (std::size_t i = 0; i < samples; ++i)
                floats[at + i] = static_cast<float>(interleaved[i]);
        } else {
            doubles.resize(kIoFrames * channels);
            // A codec (MP3, A-law) gets numbers: what is not finite becomes
            // 0 here, as in integer files.
            const bool asTheyAre = encoding == SF_FORMAT_DOUBLE;
            for (std::size_t i = 0; i < samples; ++i)
                doubles[at + i] = asTheyAre || std::isfinite(interleaved[i]) ? interleaved[i] : 0.0;
        }
        pendingFrames += count;
        interleaved += samples;
        frames -= count;
        if (pendingFrames == kIoFrames) flush();
    }
}

void AudioWriter::flush() {
    if (pendingFrames == 0) return;
    const auto frames = static_cast<sf_count_t>(pendingFrames);
    sf_count_t written = 0;
    if (integerBits(encoding))
        written = sf_writef_int(file, codes.data(), frames);
    else if (encoding == SF_FORMAT_FLOAT)
        written = sf_writef_float(file, floats.data(), frames);
    else
        written = sf_writef_double(file, doubles.data(), frames);
    pendingFrames = 0;
    if (written != frames) fail(sf_strerror(file));
}

void AudioWriter::commit() {
    flush();
    const int status = sf_close(file);
    file = nullptr;
    if (status != 0) output.fail(sf_error_number(status));
    output.commit();
}

}  // namespace cli
