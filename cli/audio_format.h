// Audio file formats as libsndfile names them: what --format and a file
// name's extension choose, what OUT gets, and how a format is described.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <string>

namespace cli {

// A libsndfile format: container (SF_FORMAT_WAV, ...) and sample encoding
// (SF_FORMAT_PCM_16, ...). Zero in either means "not chosen".
struct AudioFormat {
    int container = 0;
    int encoding = 0;
    int code() const noexcept { return container | encoding; }
};

// "--format" text: CONTAINER, CONTAINER:ENCODING or :ENCODING, with the
// names that containerNames() and encodingNames() list. Throws
// Failure(usage) for anything else.
AudioFormat parseFormat(const std::string& text);
std::string containerNames();  // "wav, aiff, ..." for help and messages
std::string encodingNames();
// The container (and, for codecs such as Opus, the encoding) that a file
// name's extension asks for; nothing chosen for a name without one. Throws
// Failure(usage), listing the choices, for an extension velmaris does not
// know.
AudioFormat formatForPath(const std::string& path);
// "WAV, 24-bit integer", for messages and summaries.
std::string describeFormat(int code);
// The format OUT gets: what --format chose, else what OUT's name asks for,
// else IN's container; the encoding from --format, else the container's own
// codec, else IN's. Throws Failure(usage) for a combination, or a sample
// rate, that libsndfile cannot write.
AudioFormat chooseOutputFormat(const AudioFormat& requested, const std::string& outPath,
                               int inputCode, int channels, int sampleRate);
// Integer encodings' width in bits, 0 for any other encoding.
int integerBits(int encoding);

// Frames per libsndfile call: the files are read and written in pieces of
// this size whatever the block size.
constexpr std::size_t kIoFrames = 16384;

}  // namespace cli
