/*
 * Measures a plug-in's magnitude response and draws it as an SVG picture. responseCommand builds
 * one group of settings for each curve and tries them all on a probe instance; measureResponse
 * then plays periodic noise through a fresh instance for each group. The output's spectrum divided
 * by the input's gives the gain at each bin, period after period, until the curve stands still or
 * the limit is reached. A curve keeps frequencies and levels in parallel vectors, ascending by
 * frequency, which the binary searches in nearestBin and responseSvg need. The picture is written
 * only after the last curve is measured.
 */
#include "response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "../common/fft.h"
#include "../common/xml_text.h"
#include "arguments.h"
#include "commands.h"
#include "failure.h"
#include "output_file.h"
#include "plugin_search.h"
#include "text.h"

namespace cli {

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kPeriodFrames = 1 << 17;  // 0.34 Hz between bins at 44.1 kHz
// Must divide kPeriodFrames, here into 32 blocks: measureResponse steps through a period in full
// blocks and has no shorter last one.
constexpr int kBlockFrames = 4096;
constexpr double kLowestHertz = 20.0;
constexpr double kHighestHertz = 20000.0;
constexpr double kPeakLevel = 0.01;  // -40 dBFS keeps a nonlinear stage in its linear range
// Plug-ins may treat exact silence specially; no sample of the excitation is
// closer to 0 than this.
constexpr double kSmallestLevel = 1e-12;
// The first period is compared with zeros and not with a measurement, so a lower minimum could
// accept a curve too early.
constexpr int kMinPeriods = 3;
constexpr int kMaxPeriods = 100;
constexpr double kSettledDecibels = 0.001;
// Bins this far below the loudest one do not hold up the settling check.
constexpr double kSettleRangeDecibels = 80.0;
// Stands in for the level of a gain of 0, whose logarithm is minus infinity.
constexpr double kFloorDecibels = -300.0;

// bins and spectrum run in parallel: spectrum[i] belongs to bins[i], not to bin i.
struct Excitation {
    std::vector<double> samples;  // one period
    std::vector<std::size_t> bins;
    std::vector<Complex> spectrum;  // at bins
};

// Every bin from 1 Hz-ish to below Nyquist at one level with a random phase:
// periodic noise whose spectrum is flat and exactly known.
Excitation makeExcitation() {
    Excitation excitation;
    std::vector<Complex> spectrum(kPeriodFrames);
    // A fixed start gives the same noise in each run, so measurements can be compared. It must not
    // be 0, which the shifts and xors below would keep at 0 for ever.
    std::uint32_t state = 0x2545F491u;
    // Bin 0 (a constant offset) and the bin at Nyquist, 65536, stay empty; bins 1 to 65535 are
    // measured.
    for (std::size_t bin = 1; bin < kPeriodFrames / 2; ++bin) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Dividing by 2 to the 32nd maps the state to a fraction of a full turn; the magnitude is
        // 1 for each bin.
        const Complex tone = std::polar(1.0, 2.0 * kPi * static_cast<double>(state) / 4294967296.0);
        spectrum[bin] = tone;
        // The mirrored conjugate makes the time signal real, so taking only real() below loses
        // nothing but rounding.
        spectrum[kPeriodFrames - bin] = std::conj(tone);
        excitation.bins.push_back(bin);
    }
    common::fft(spectrum, true);
    double peak = 0.0;
    // Scaling by the measured peak puts the loudest sample at kPeakLevel, whatever scale the
    // transform leaves.
    for (const Complex& value : spectrum) peak = std::max(peak, std::fabs(value.real()));
    excitation.samples.resize(kPeriodFrames);
    for (std::size_t n = 0; n < kPeriodFrames; ++n) {
        double sample = spectrum[n].real() * (kPeakLevel / peak);
        if (std::fabs(sample) < kSmallestLevel)
            sample = sample < 0.0 ? -kSmallestLevel : kSmallestLevel;
        excitation.samples[n] = sample;
    }
    // Transformed back from the finished samples, because raising the near-zero ones has changed
    // the spectrum slightly. Gains are divided by what is played, not by the ideal tones.
    std::vector<Complex> exact(excitation.samples.begin(), excitation.samples.end());
    common::fft(exact);
    for (std::size_t bin : excitation.bins) excitation.spectrum.push_back(exact[bin]);
    return excitation;
}

// Exactly one decimal: the decibel labels in responseSvg cut the last two characters and rely on
// it.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// 500 gives "500" and 20000 gives "20k".
std::string hertzText(double hertz) {
    char text[32];
    if (hertz >= 1000.0)
        std::snprintf(text, sizeof text, "%gk", hertz / 1000.0);
    else
        std::snprintf(text, sizeof text, "%g", hertz);
    return text;
}

// Nearest by ratio, as on the logarithmic axis: between bins at 100 and 200 Hz, 145 Hz goes to
// 200, since 200 / 145 = 1.38 is less than 145 / 100 = 1.45. Frequencies outside the curve go to
// its first or last bin. The curve must hold at least one bin, because levelAt indexes with the
// result.
std::size_t nearestBin(const ResponseCurve& curve, double hertz) {
    const auto after = std::lower_bound(curve.hertz.begin(), curve.hertz.end(), hertz);
    if (after == curve.hertz.begin()) return 0;
    if (after == curve.hertz.end()) return curve.hertz.size() - 1;
    const auto index = static_cast<std::size_t>(after - curve.hertz.begin());
    return hertz / curve.hertz[index - 1] < curve.hertz[index] / hertz ? index - 1 : index;
}

double levelAt(const ResponseCurve& curve, double hertz) {
    return curve.decibels[nearestBin(curve, hertz)];
}

}  // namespace

ResponseCurve measureResponse(const PluginLibrary& library, const std::vector<Setting>& settings,
                              float sampleRate, const std::string& label) {
    // Made on the first call and shared by all later ones, as it does not depend on the sample
    // rate or the settings.
    static const Excitation excitation = makeExcitation();
    // A fresh instance for each curve, so that nothing rings over from the one before.
    const PluginInstance plugin(library);
    plugin.apply(settings);
    const Precision precision =
        plugin.hasFlag(vst::effFlagsCanDoubleReplacing) ? Precision::float64 : Precision::float32;
    BlockRenderer renderer(plugin, precision, kBlockFrames, 1);
    const auto outputs = static_cast<std::size_t>(renderer.outputChannels());
    std::vector<double> out(kPeriodFrames * outputs);
    std::vector<Complex> spectrum(kPeriodFrames);

    ResponseCurve curve;
    curve.label = label;
    // At 44100 Hz bin 3 lies at 3 * 44100 / 131072, about 1.01 Hz. The bins ascend, and so do the
    // frequencies.
    for (std::size_t bin : excitation.bins)
        curve.hertz.push_back(static_cast<double>(bin) * sampleRate /
                              static_cast<double>(kPeriodFrames));
    std::vector<double> previous(excitation.bins.size(), 0.0);
    plugin.start(sampleRate, kBlockFrames, precision);
    curve.settled = false;
    for (int period = 1; period <= kMaxPeriods && !curve.settled; ++period) {
        // Periods follow each other without a gap, so the plug-in hears endless periodic noise.
        // Once it has settled, one period holds whole cycles of each tone, and the transform needs
        // no window.
        for (std::size_t start = 0; start < kPeriodFrames; start += kBlockFrames)
            renderer.process(excitation.samples.data() + start, kBlockFrames,
                             out.data() + start * outputs);
        // Only the first output channel is measured.
        for (std::size_t n = 0; n < kPeriodFrames; ++n) spectrum[n] = out[n * outputs];
        common::fft(spectrum);
        curve.decibels.clear();
        double loudest = kFloorDecibels;
        for (std::size_t i = 0; i < excitation.bins.size(); ++i) {
            const double gain = std::abs(spectrum[excitation.bins[i]] / excitation.spectrum[i]);
            if (!std::isfinite(gain))
                throw Failure(Exit::pluginRefused,
                              plugin.displayName() + " gave non-finite output");
            // A gain of 0.5 gives -6.02 dB. Zero is handled apart and tiny gains are held at the
            // floor, so the levels stay finite for the comparisons and the drawing.
            const double level =
                gain > 0.0 ? std::max(20.0 * std::log10(gain), kFloorDecibels) : kFloorDecibels;
            curve.decibels.push_back(level);
            loudest = std::max(loudest, level);
        }
        // The output repeats once the plug-in's own transients have died away.
        double change = 0.0;
        // With the loudest bin at +6 dB, only bins above -74 dB are compared with the period
        // before; those further down may be little more than rounding noise and might never stand
        // still.
        for (std::size_t i = 0; i < curve.decibels.size(); ++i)
            if (curve.decibels[i] > loudest - kSettleRangeDecibels)
                change = std::max(change, std::fabs(curve.decibels[i] - previous[i]));
        previous = curve.decibels;
        // If this never holds, the levels of the last period are returned with settled false, and
        // the caller warns.
        curve.settled = period >= kMinPeriods && change < kSettledDecibels;
    }
    plugin.stop();
    return curve;
}

std::string responseSvg(const std::vector<ResponseCurve>& curves, const std::string& title) {
    // The legend and the lines pick by the same index, and an eighth curve starts again at the
    // first colour.
    static const char* const colours[] = {"#1f5fa8", "#c0392b", "#2e8b3a", "#8e44ad",
                                          "#d68910", "#17a2b8", "#6d4c41"};
    constexpr double width = 1000.0, height = 500.0, legendWidth = 230.0;
    // The plot spans x from 70 to 740 and y from 50 to 445, which leaves room for the legend on
    // the right.
    constexpr double left = 70.0, right = width - legendWidth - 30.0, top = 50.0,
                     bottom = height - 55.0;
    double highestLevel = -1e9, lowestLevel = 1e9;
    for (const ResponseCurve& curve : curves)
        for (std::size_t i = 0; i < curve.hertz.size(); ++i) {
            // Bins outside the drawn range must not stretch the scale.
            if (curve.hertz[i] < kLowestHertz || curve.hertz[i] > kHighestHertz) continue;
            highestLevel = std::max(highestLevel, curve.decibels[i]);
            lowestLevel = std::min(lowestLevel, curve.decibels[i]);
        }
    // Leaves at least 3 dB above the highest point: a peak of 6 dB gives a top of 10, one of 8 dB
    // a top of 20.
    const double topDb = std::ceil((highestLevel + 3.0) / 10.0) * 10.0;
    // Keeps the range between 30 and 90 dB. With the top at 10, a lowest level of -12 gives -20,
    // one of -300 gives -80, and one of 2 gives -20. Both ends are multiples of 10, so grid lines
    // fall on the plot's edges.
    const double bottomDb =
        std::min(topDb - 30.0, std::max(std::floor(lowestLevel / 10.0) * 10.0, topDb - 90.0));
    const double lowHz = kLowestHertz, highHz = kHighestHertz;
    auto x = [&](double hertz) {
        // Logarithmic: 20 Hz lands at 70, 200 Hz at about 293.3 and 20 kHz at 740.
        return left + (right - left) * std::log(hertz / lowHz) / std::log(highHz / lowHz);
    };
    auto y = [&](double db) {
        // Levels beyond the scale are drawn along its edge instead of outside the plot. SVG counts
        // y downwards, so topDb gives the smaller y.
        const double held = std::min(std::max(db, bottomDb), topDb);
        return top + (bottom - top) * (topDb - held) / (topDb - bottomDb);
    };

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg << "<text x=\"" << number((left + right) / 2)
        << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" << common::xmlText(title)
        << "</text>\n";
    svg << "<g stroke=\"#e3e3e3\" stroke-width=\"1\">\n";
    // Gives lines at 20, 30 and so on to 90, then 100, 200 and on to 20000; the range check drops
    // 10 and everything from 30000 up.
    for (double decade = 10.0; decade <= highHz; decade *= 10.0)
        for (int step = 1; step < 10; ++step) {
            const double hertz = decade * step;
            if (hertz < lowHz || hertz > highHz) continue;
            svg << "<line x1=\"" << number(x(hertz)) << "\" y1=\"" << top << "\" x2=\""
                << number(x(hertz)) << "\" y2=\"" << bottom << "\"/>\n";
        }
    // Multiples of 10 are exact in a double, so the sum meets topDb exactly and the top line is
    // drawn.
    for (double db = bottomDb; db <= topDb; db += 10.0)
        svg << "<line x1=\"" << left << "\" y1=\"" << number(y(db)) << "\" x2=\"" << right
            << "\" y2=\"" << number(y(db)) << "\"/>\n";
    svg << "</g>\n<g fill=\"#444444\">\n";
    for (double hertz : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0})
        svg << "<text x=\"" << number(x(hertz)) << "\" y=\"" << number(bottom + 18)
            << "\" text-anchor=\"middle\">" << hertzText(hertz) << "</text>\n";
    for (double db = bottomDb; db <= topDb; db += 10.0)
        svg << "<text x=\"" << number(left - 8) << "\" y=\"" << number(y(db) + 4)
            << "\" text-anchor=\"end\">" << number(db).substr(0, number(db).size() - 2)
            << "</text>\n";
    svg << "<text x=\"" << number((left + right) / 2) << "\" y=\"" << number(height - 12)
        << "\" text-anchor=\"middle\">frequency (Hz)</text>\n";
    svg << "<text transform=\"translate(20 " << number((top + bottom) / 2)
        << ") rotate(-90)\" text-anchor=\"middle\">gain (dB)</text>\n</g>\n";
    svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << right - left
        << "\" height=\"" << bottom - top << "\" fill=\"none\" stroke=\"#888888\"/>\n";
    // One point per pixel column: the loudest bin in it, so that narrow
    // resonances show at their height; where a column holds no bin, the
    // nearest bin.
    auto hertzAt = [&](double column) {
        // The inverse of x: column 405, halfway across, gives about 632 Hz, the geometric mean of
        // the two ends.
        return lowHz * std::exp((column - left) / (right - left) * std::log(highHz / lowHz));
    };
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const ResponseCurve& curve = curves[c];
        svg << "<polyline fill=\"none\" stroke-width=\"2\" stroke-linejoin=\"round\" stroke=\""
            << colours[c % std::size(colours)] << "\" points=\"";
        // At low sample rates the bins end before 20 kHz: at 8000 Hz the line stops near 4 kHz
        // instead of running on flat to the edge.
        const double rightmost = std::min(right, x(curve.hertz.back()));
        for (double column = left; column <= rightmost; column += 1.0) {
            // A column takes half a pixel on either side, with from included and to left out, so
            // no bin falls into two columns.
            const double from = hertzAt(column - 0.5), to = hertzAt(column + 0.5);
            auto bin = std::lower_bound(curve.hertz.begin(), curve.hertz.end(), from);
            double level = kFloorDecibels;
            bool found = false;
            for (; bin != curve.hertz.end() && *bin < to; ++bin) {
                level = std::max(
                    level, curve.decibels[static_cast<std::size_t>(bin - curve.hertz.begin())]);
                found = true;
            }
            // Happens at the low end: around 20 Hz a column is about 0.2 Hz wide, while bins at
            // 44.1 kHz lie 0.34 Hz apart.
            if (!found) level = levelAt(curve, hertzAt(column));
            svg << (column > left ? " " : "") << number(column) << ',' << number(y(level));
        }
        svg << "\"/>\n";
    }
    // The legend stands beside the plot, where it hides no curve.
    const double rowHeight = 18.0;
    const double legendLeft = right + 15.0, legendTop = top;
    svg << "<rect x=\"" << legendLeft << "\" y=\"" << legendTop << "\" width=\"" << legendWidth
        << "\" height=\"" << number(rowHeight * static_cast<double>(curves.size()) + 8.0)
        << "\" fill=\"#ffffff\" fill-opacity=\"0.85\" stroke=\"#cccccc\"/>\n";
    for (std::size_t c = 0; c < curves.size(); ++c) {
        // The centre of the row: the first is at 50 + 4 + 9 = 63. The 4 above the rows and 4 below
        // make up the 8 in the box's height.
        const double rowY = legendTop + 4.0 + rowHeight * (static_cast<double>(c) + 0.5);
        svg << "<line x1=\"" << legendLeft + 8 << "\" y1=\"" << number(rowY) << "\" x2=\""
            << legendLeft + 32 << "\" y2=\"" << number(rowY) << "\" stroke-width=\"2\" stroke=\""
            << colours[c % std::size(colours)] << "\"/>\n<text x=\"" << legendLeft + 40 << "\" y=\""
            << number(rowY + 4) << "\">" << common::xmlText(curves[c].label) << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

int responseCommand(const Words& words) {
    const Arguments args("response", words,
                         {{"plugin", "out", "rate"}, {"set", "curve"}, {"overwrite", "quiet"}});
    if (!args.positional().empty())
        throw Failure(Exit::usage, "response takes no file names; use --out FILE.svg");
    if (!args.has("out")) throw Failure(Exit::usage, "response needs --out FILE.svg");
    const std::string outPath = args.value("out");
    // A name without an extension is accepted; only a different one is refused.
    if (const std::string extension = extensionOf(outPath);
        !extension.empty() && extension != "svg")
        throw Failure(Exit::usage,
                      "response draws SVG pictures; name the file .svg, not ." + extension);
    const bool overwrite = args.flag("overwrite");
    // With the picture on standard output, what velmaris says goes to stderr.
    FILE* const report = writesToStandardOutput(outPath) ? stderr : stdout;
    const auto sampleRate = static_cast<float>(args.number("rate", 44100, 8000, 384000));
    std::vector<Setting> common;
    std::string commonLabel;
    for (const std::string& text : args.all("set")) {
        common.push_back(parseSetting(text));
        commonLabel += (commonLabel.empty() ? "" : ", ") + text;
    }
    std::vector<std::pair<std::vector<Setting>, std::string>> groups;
    for (const std::string& text : args.all("curve")) {
        // Each curve starts from the --set values and adds its own: --set A=0.5 with --curve
        // B=0.2,C=1 makes three settings and the label "A=0.5, B=0.2, C=1".
        std::vector<Setting> settings = common;
        std::string label = commonLabel;
        std::stringstream parts(text);
        std::string part;
        while (std::getline(parts, part, ',')) {
            // Doubled commas are passed over, and an empty --curve draws the common settings
            // alone.
            if (part.empty()) continue;
            settings.push_back(parseSetting(part, "--curve"));
            label += (label.empty() ? "" : ", ") + part;
        }
        groups.emplace_back(settings, label);
    }
    if (groups.empty())
        groups.emplace_back(common, commonLabel.empty() ? "default settings" : commonLabel);
    checkMayWrite(outPath, overwrite);

    const PluginLibrary library(pluginPath(args));
    std::string name;
    {
        // The groups pile up on this one instance, which does no harm: it only supplies the name
        // and raises errors, and it is gone before the first measurement.
        const PluginInstance probe(library);
        name = probe.displayName();
        for (const auto& group : groups)
            probe.apply(group.first);  // unknown names fail before measuring
    }
    std::vector<ResponseCurve> curves;
    for (const auto& group : groups) {
        curves.push_back(measureResponse(library, group.first, sampleRate, group.second));
        const ResponseCurve& curve = curves.back();
        const std::size_t first = nearestBin(curve, kLowestHertz);
        const std::size_t last = nearestBin(curve, kHighestHertz);
        // The peak is sought only between the bins nearest 20 Hz and 20 kHz; the + 1 makes the end
        // exclusive, so the last bin takes part.
        const auto peak =
            std::max_element(curve.decibels.begin() + static_cast<std::ptrdiff_t>(first),
                             curve.decibels.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        const std::size_t at = static_cast<std::size_t>(peak - curve.decibels.begin());
        if (!args.flag("quiet"))
            std::fprintf(
                report,
                "%s: peak %+.1f dB at %.0f Hz; %+.1f dB at 100 Hz, %+.1f dB at 1 kHz, %+.1f dB at "
                "10 kHz\n",
                curve.label.c_str(), *peak, curve.hertz[at], levelAt(curve, 100.0),
                levelAt(curve, 1000.0), levelAt(curve, 10000.0));
        // Said even with --quiet, since the curve is drawn all the same.
        if (!curve.settled)
            std::fprintf(stderr, "velmaris: %s: the response had not settled after %d periods\n",
                         curve.label.c_str(), kMaxPeriods);
    }
    char title[256];
    std::snprintf(title, sizeof title, "%s: small-signal magnitude response at %.0f Hz",
                  name.c_str(), static_cast<double>(sampleRate));
    writeFileAtomically(outPath, responseSvg(curves, title), overwrite);
    if (!args.flag("quiet")) std::fprintf(report, "wrote %s\n", outPath.c_str());
    return static_cast<int>(Exit::ok);
}

}  // namespace cli
