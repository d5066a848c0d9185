// velmaris_spectrogram: draws spectrograms of audio files, one panel each,
// stacked on a shared time axis and colour scale, as an SVG picture. The
// panels are palette PNG images inside the SVG, so the picture stays small
// and the axes stay text. Independent of the plug-in and of velmaris: it
// only reads audio files.
//
//   velmaris_spectrogram --out FILE.svg [--title TEXT] LABEL=AUDIO...
//
// Prints, for each file, the frequency of its loudest row.
#include <sndfile.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/fft.h"
#include "../common/xml_text.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Half of this, 2048, is the highest bin that spectrogram() reads, because the upper half of a
// real signal's transform only mirrors the lower.
constexpr std::size_t kWindow = 4096;  // 10.8 Hz per bin at 44.1 kHz
// Columns and rows are both the pixel size of each PNG and the size of its panel in SVG units, so
// one measurement fills one unit of the picture.
constexpr int kColumns = 800;
constexpr int kRows = 200;
constexpr double kLowestHertz = 30.0;
constexpr double kHighestHertz = 20000.0;
constexpr double kRangeDecibels = 90.0;
constexpr int kLevels = 45;  // 2 dB per colour

// One input file, mixed down to a single channel. mono holds one value per frame, so its size
// divided by sampleRate is the duration in seconds.
struct Audio {
    std::string label;
    std::vector<double> mono;
    double sampleRate = 0.0;
};

// Reads the whole file into memory and averages its channels. A file that cannot be opened ends in
// an exception carrying the path; a file with no frames comes back with an empty mono, which main
// refuses later.
Audio readAudio(const std::string& label, const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // With no handle to ask, libsndfile reports the reason for the latest failed open through a
    // null argument.
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    std::vector<double> frames(static_cast<std::size_t>(info.frames) *
                               static_cast<std::size_t>(info.channels));
    // The count returned is in frames, not single samples, and can be below info.frames. mono is
    // sized from it, so the unread tail of the buffer never enters the picture.
    const sf_count_t read = sf_readf_double(file, frames.data(), info.frames);
    sf_close(file);
    Audio audio{label, std::vector<double>(static_cast<std::size_t>(read)), 0.0};
    audio.sampleRate = info.samplerate;
    // Frames are interleaved: in a stereo file, frame 2 is elements 4 and 5. The average of 0.5
    // and 0.1 is 0.3, while 0.5 and -0.5 cancel to silence.
    for (std::size_t n = 0; n < audio.mono.size(); ++n) {
        double sum = 0.0;
        for (int c = 0; c < info.channels; ++c)
            sum +=
                frames[n * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
        audio.mono[n] = sum / info.channels;
    }
    return audio;
}

double rowHertz(double row) {  // row 0 at the top
    return kHighestHertz * std::pow(kLowestHertz / kHighestHertz, row / kRows);
}

// Power in decibels per row (top to bottom) and column, each row the
// loudest bin of its band of frequencies.
std::vector<double> spectrogram(const Audio& audio, int columns) {
    // A Hann window: 0 at the first sample, 1 at sample 2048. Fading the edges keeps a strong tone
    // from smearing over distant rows.
    std::vector<double> window(kWindow);
    for (std::size_t n = 0; n < kWindow; ++n)
        window[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(n) / kWindow);
    const double binHertz = audio.sampleRate / kWindow;
    // -400 dB is what the power floor of 1e-40 below works out to, and picture() starts its search
    // for the maximum from the same figure.
    std::vector<double> levels(static_cast<std::size_t>(kRows * columns), -400.0);
    std::vector<std::complex<double>> data(kWindow);
    const double length = static_cast<double>(audio.mono.size());
    for (int column = 0; column < columns; ++column) {
        // Each column looks at the middle of its share of the file: with 800000 samples and 800
        // columns, the centres are 500, 1500 and so on up to 799500. Neighbouring windows overlap
        // while the file is shorter than 4096 * 800 samples, about 74 seconds at 44.1 kHz; in
        // longer files some samples fall between windows.
        const auto centre = static_cast<long>(length * (column + 0.5) / columns);
        for (std::size_t n = 0; n < kWindow; ++n) {
            // Signed arithmetic matters here, since the first windows begin before the file does:
            // centre 500 starts at -1548. Positions outside the file count as silence.
            const long at = centre - static_cast<long>(kWindow / 2) + static_cast<long>(n);
            const double sample = at >= 0 && at < static_cast<long>(audio.mono.size())
                                      ? audio.mono[static_cast<std::size_t>(at)]
                                      : 0.0;
            data[n] = sample * window[n];
        }
        // The transform works in place, which is why data is filled afresh for each column.
        common::fft(data);
        for (int row = 0; row < kRows; ++row) {
            const double high = rowHertz(row), low = rowHertz(row + 1);
            // Low rows are narrower than a bin and may contain none. At 44.1 kHz the bottom row
            // covers about 2.79 to 2.88 bins, so first is 3 and last is 2; the row then takes the
            // nearest bin, 3. Several low rows can therefore show the same bin.
            auto first = static_cast<std::size_t>(std::ceil(low / binHertz));
            auto last = static_cast<std::size_t>(std::floor(high / binHertz));
            if (last < first) first = last = static_cast<std::size_t>(std::lround(low / binHertz));
            // At low sample rates the top rows lie above half the rate. At 8 kHz the row at 20000
            // Hz would start near bin 10000; with last held to 2048 the loop below does not run,
            // and the row stays at the floor.
            last = std::min(last, kWindow / 2);
            double power = 1e-40;
            for (std::size_t bin = first; bin <= last; ++bin)
                power = std::max(power, std::norm(data[bin]));
            // Stored row by row from the top, the order in which palettePng() writes its lines.
            // norm() is already a squared magnitude, hence 10 and not 20, and the floor of 1e-40
            // keeps the logarithm finite.
            levels[static_cast<std::size_t>(row * columns + column)] = 10.0 * std::log10(power);
        }
    }
    return levels;
}

// Dark blue through violet and orange to pale yellow: louder is brighter.
std::vector<unsigned char> palette() {
    const double anchors[][3] = {{0, 0, 4},     {40, 11, 84},   {101, 21, 110}, {159, 42, 99},
                                 {212, 72, 66}, {245, 125, 21}, {250, 193, 39}, {252, 255, 164}};
    constexpr int count = sizeof anchors / sizeof anchors[0];
    std::vector<unsigned char> colours;
    for (int level = 0; level < kLevels; ++level) {
        // Spreads the levels evenly over the anchors: level 0 is the first, level 44 the last.
        // Level 22 lands at 3.5, halfway between the fourth and fifth, giving 186, 57, 83.
        const double position = static_cast<double>(level) / (kLevels - 1) * (count - 1);
        // At the top level position is 7; stopping at 6 gives weight 1, which is the last anchor
        // exactly, and keeps below + 1 inside the table.
        const int below = std::min(static_cast<int>(position), count - 2);
        const double weight = position - below;
        for (int channel = 0; channel < 3; ++channel)
            colours.push_back(static_cast<unsigned char>(std::lround(
                anchors[below][channel] * (1.0 - weight) + anchors[below + 1][channel] * weight)));
    }
    return colours;
}

// Appends one PNG chunk: big-endian length, four-letter type, data, checksum. The length counts
// the data alone, but the checksum covers type and data, so those two are joined first.
void appendChunk(std::string& png, const char* type, const std::string& data) {
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((length >> shift) & 0xFF);
    const std::string body = std::string(type, 4) + data;
    png += body;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((crc >> shift) & 0xFF);
}

// Needs width * height indices, row by row, each below kLevels because the palette has no further
// entries.
std::string palettePng(const std::vector<unsigned char>& indices, int width, int height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (int value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>((value >> shift) & 0xFF);
    // The explicit length is needed because the text contains zero bytes; without it the string
    // would end after two.
    header += std::string("\x08\x03\x00\x00\x00", 5);  // 8-bit palette, no interlace
    appendChunk(png, "IHDR", header);
    const std::vector<unsigned char> colours = palette();
    appendChunk(png, "PLTE", std::string(colours.begin(), colours.end()));
    // PNG puts a filter byte before every line, so an 800 by 200 panel becomes 200 * 801 = 160200
    // bytes before compression.
    std::string raw;
    for (int row = 0; row < height; ++row) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(&indices[static_cast<std::size_t>(row * width)]),
                   static_cast<std::size_t>(width));
    }
    // compressBound gives the largest possible result. size goes in as the room available and
    // comes back as the bytes used, so packed is cut to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &size,
              reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
    packed.resize(size);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", "");
    return png;
}

// Turns every three bytes into four digits of six bits and pads a short last group with equals
// signs: the single byte 0x4D becomes TQ==.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Going through unsigned char stops bytes from 0x80 up from being extended as negative
        // numbers and spoiling the other digits.
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += digits[(group >> 18) & 63];
        text += digits[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return text;
}

// Gives 500 as 500 and 20000 as 20k; %g leaves out trailing zeros.
std::string hertzLabel(double hertz) {
    char text[16];
    std::snprintf(text, sizeof text, hertz >= 1000.0 ? "%gk" : "%g",
                  hertz >= 1000.0 ? hertz / 1000.0 : hertz);
    return text;
}

// Works in two passes, because the colours of every panel depend on the loudest point of all files
// together. files must not be empty, nor may the first have no samples: its duration divides the
// time axis.
std::string picture(const std::vector<Audio>& files, const std::string& title) {
    std::vector<std::vector<double>> levels;
    double loudest = -400.0;
    for (const Audio& audio : files) {
        levels.push_back(spectrogram(audio, kColumns));
        loudest = std::max(loudest, *std::max_element(levels.back().begin(), levels.back().end()));
    }
    const double seconds = static_cast<double>(files[0].mono.size()) / files[0].sampleRate;
    constexpr int left = 60, top = 40, gap = 36, right = 90, bottom = 40;
    // Each panel brings a gap, and the last one's is taken off again: one file makes 280, two make
    // 516.
    const int height = top + static_cast<int>(files.size()) * (kRows + gap) - gap + bottom;
    const int width = left + kColumns + right;
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << left << "\" y=\"24\" font-size=\"15\">" << common::xmlText(title)
        << "</text>\n";
    for (std::size_t f = 0; f < files.size(); ++f) {
        const int y = top + static_cast<int>(f) * (kRows + gap);
        std::vector<unsigned char> indices(levels[f].size());
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const double below = loudest - levels[f][i];
            // The loudest point gets level 44, one 45 dB below it gets 22, and anything 90 dB or
            // more below is clamped to 0.
            const double level = (kRangeDecibels - below) / kRangeDecibels * (kLevels - 1);
            indices[i] =
                static_cast<unsigned char>(std::clamp(std::lround(level), 0L, long{kLevels - 1}));
        }
        svg << "<image x=\"" << left << "\" y=\"" << y << "\" width=\"" << kColumns
            << "\" height=\"" << kRows
            << "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64,"
            << base64(palettePng(indices, kColumns, kRows)) << "\"/>\n"
            << "<text x=\"" << left + kColumns + 8 << "\" y=\"" << y + 14
            << "\" font-weight=\"bold\">" << common::xmlText(files[f].label) << "</text>\n";
        for (double hertz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
            // The inverse of rowHertz(): 1000 Hz falls at row 92.1. The 4 added below moves the
            // text's baseline down so that the label sits centred on its row.
            const double row =
                kRows * std::log(kHighestHertz / hertz) / std::log(kHighestHertz / kLowestHertz);
            svg << "<text x=\"" << left - 6 << "\" y=\"" << y + row + 4 << "\" text-anchor=\"end\">"
                << hertzLabel(hertz) << "</text>\n";
        }
        // Where each file is loudest, for the caller to check.
        const auto peak = std::max_element(levels[f].begin(), levels[f].end()) - levels[f].begin();
        // Integer division turns the flat index into a row: index 80123 is row 100, reported at
        // its middle as 762 Hz. The answer is only as fine as a row, and the first of equal peaks
        // wins.
        std::printf("%s: loudest at %.0f Hz\n", files[f].label.c_str(),
                    rowHertz(static_cast<double>(peak / kColumns) + 0.5));
    }
    const int axis = height - bottom + 16;
    // Labels whole seconds only: 10.4 seconds gives 0 to 10, with 5 at x = 444.6.
    for (int second = 0; second <= static_cast<int>(seconds); ++second)
        svg << "<text x=\"" << left + kColumns * second / seconds << "\" y=\"" << axis
            << "\" text-anchor=\"middle\">" << second << " s</text>\n";
    svg << "<text x=\"12\" y=\"" << top + kRows / 2 << "\" transform=\"rotate(-90 12 "
        << top + kRows / 2 << ")\" text-anchor=\"middle\">Hz</text>\n";
    // The colour scale, loudest at the top.
    const std::vector<unsigned char> colours = palette();
    // Starts 30 below the panel's top to leave room for the first file's label.
    const int scaleX = left + kColumns + 8, scaleTop = top + 30, step = 3;
    for (int level = 0; level < kLevels; ++level) {
        const int index = kLevels - 1 - level;
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", colours[3 * index],
                      colours[3 * index + 1], colours[3 * index + 2]);
        svg << "<rect x=\"" << scaleX << "\" y=\"" << scaleTop + level * step
            << "\" width=\"14\" height=\"" << step << "\" fill=\"" << colour << "\"/>\n";
    }
    // The scale is 45 * 3 = 135 high for 90 dB, so the labels stand 45 apart.
    for (int decibels = 0; decibels <= static_cast<int>(kRangeDecibels); decibels += 30)
        svg << "<text x=\"" << scaleX + 20 << "\" y=\""
            << scaleTop + decibels / kRangeDecibels * kLevels * step + 4 << "\">"
            << (decibels ? "-" : "") << decibels << " dB</text>\n";
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, title = "Spectrogram";
    std::vector<Audio> files;
    try {
        // Files are read as their arguments are met, so an unreadable one ends the run before
        // later words are looked at. Only the first equals sign splits a word: a=b=c.wav is label
        // a, path b=c.wav. An option given last, without a value, is reported as unknown.
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if ((word == "--out" || word == "--title") && i + 1 < argc)
                (word == "--out" ? out : title) = argv[++i];
            else if (const auto equals = word.find('=');
                     equals != std::string::npos && word[0] != '-')
                files.push_back(readAudio(word.substr(0, equals), word.substr(equals + 1)));
            else
                throw std::runtime_error("unknown argument " + word);
        }
        if (out.empty() || files.empty())
            throw std::runtime_error(
                "usage: velmaris_spectrogram --out FILE.svg [--title TEXT] LABEL=AUDIO...");
        // picture() divides by the duration, so a file without samples must stop here.
        for (const Audio& audio : files)
            if (audio.mono.empty()) throw std::runtime_error(audio.label + ": no audio");
        // The picture is complete before the output is opened, so a failure while making it leaves
        // an existing file untouched.
        const std::string svg = picture(files, title);
        std::ofstream file(out, std::ios::binary);
        // A failed open also leaves the stream in a failed state, so this one test covers opening
        // and writing.
        if (!(file << svg)) throw std::runtime_error("cannot write " + out);
        std::printf("wrote %s\n", out.c_str());
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "velmaris_spectrogram: %s\n", failure.what());
        return 1;
    }
}
