/*
 * Opens a sound file or standard input through libsndfile and hands it out as interleaved doubles,
 * in whatever frame counts the caller asks for. The constructor either throws or leaves an open
 * handle with at least one channel and a positive sample rate, so the other members do not check
 * again. Reading goes through one buffer of kIoFrames frames, which read() refills once it is used
 * up, counting samples that are not finite as it does so.
 */
#include "audio_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "audio_format.h"
#include "failure.h"

namespace cli {

AudioReader::AudioReader(const std::string& path) : filePath(path) {
    if (path == "-") {
        // SF_FALSE keeps sf_close from closing descriptor 0, which belongs to the process and not
        // to this reader.
        file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
        if (!file)
            throw Failure(Exit::inputFile, std::string("standard input is not audio that "
                                                       "libsndfile can read from a stream (") +
                                               sf_strerror(nullptr) + ")");
    } else {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0)
            throw Failure(Exit::inputFile, path + ": " + std::strerror(errno));
        if (S_ISDIR(status.st_mode))
            throw Failure(Exit::inputFile, path + " is a folder, not an audio file");
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file)
            throw Failure(Exit::inputFile, path +
                                               " is not an audio file that libsndfile can read (" +
                                               sf_strerror(nullptr) + ")");
    }
    if (info.channels < 1 || info.samplerate < 1) {
        // The destructor does not run for a constructor that throws, so the handle has to be
        // closed here.
        sf_close(file);
        file = nullptr;
        throw Failure(Exit::inputFile, path + " declares no channels or no sample rate");
    }
    // libsndfile reads a cut file as far as it goes and notes in its log
    // what the header promised: "data : 1764000 (should be 956)".
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        long long declared = 0, actual = 0;
        // Both names are four characters long, hence the + 4. The line quoted above gives declared
        // = 1764000 and actual = 956; a line without "should be" yields one number and leaves both
        // fields at 0.
        if ((line.rfind("data", 0) == 0 || line.rfind("SSND", 0) == 0) &&
            std::sscanf(line.c_str() + 4, " : %lld (should be %lld)", &declared, &actual) == 2 &&
            actual < declared) {
            promised = declared;
            present = actual;
        }
    }
}

AudioReader::~AudioReader() {
    if (file) sf_close(file);
}

// Zero, negative and anything from 2^40 up come back as -1, so callers test for one sign only.
std::int64_t AudioReader::frames() const noexcept {
    // A stream's header may hold any number, up to "all there is".
    if (info.frames <= 0 || info.frames >= (std::int64_t{1} << 40)) return -1;
    return info.frames;
}

// The request and the buffer need not match: for 20000 frames, a full piece gives 16384 and the
// next one 3616, leaving 12768 for the next call.
std::size_t AudioReader::read(double* interleaved, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(info.channels);
    std::size_t done = 0;
    while (done < frames) {
        // Also true before the first read, when both are 0.
        if (bufferStart == bufferedFrames) {
            buffer.resize(kIoFrames * channels);
            const sf_count_t got =
                sf_readf_double(file, buffer.data(), static_cast<sf_count_t>(kIoFrames));
            // libsndfile returns 0 at the end and on an error alike; sf_error tells them apart.
            if (got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR))
                throw Failure(Exit::inputFile,
                              "cannot read " + filePath + ": " + sf_strerror(file));
            bufferedFrames = static_cast<std::size_t>(got);
            bufferStart = 0;
            for (std::size_t i = 0; i < bufferedFrames * channels; ++i)
                if (!std::isfinite(buffer[i])) ++nonFinite;
            if (bufferedFrames == 0) break;
        }
        const std::size_t count = std::min(frames - done, bufferedFrames - bufferStart);
        std::copy_n(buffer.data() + bufferStart * channels, count * channels,
                    interleaved + done * channels);
        bufferStart += count;
        done += count;
    }
    return done;
}

}  // namespace cli
