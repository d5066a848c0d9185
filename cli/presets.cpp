/*
 * Converts between Preset records and the big-endian bytes of VST 2 program and bank files, or a
 * bare chunk without a header. Encoding appends to a Writer, which leaves zero in a size field and
 * patches it once the body is there. Decoding goes through Readers that check each read against a
 * limit, and malformed input ends in std::invalid_argument with a message. A bank of values is a
 * header followed by complete program records, so writeProgram and readProgram serve single
 * programs and banks alike.
 */
#include "presets.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "text.h"

namespace cli {

namespace {

// Puts the first character in the top byte, so "CcnK" becomes 0x43636E4B and int32 writes the
// letters in reading order. Going through unsigned types keeps a high character from
// sign-extending and the shift by 24 from overflowing. The array of 5 admits only literals of four
// characters and their terminator.
constexpr std::int32_t code(const char (&text)[5]) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])));
}

constexpr std::int32_t kFileMagic = code("CcnK");
constexpr std::int32_t kProgramValues = code("FxCk");
constexpr std::int32_t kProgramChunk = code("FPCh");
constexpr std::int32_t kBankValues = code("FxBk");
constexpr std::int32_t kBankChunk = code("FBCh");

constexpr std::size_t kNameBytes = 28;           // program name field, terminator included
constexpr std::size_t kBankReservedBytes = 124;  // after the current program
// Seven 32-bit fields (magic, size, type, format version, plug-in id, plug-in version, parameter
// count) make 28 bytes, and the name adds 28.
constexpr std::size_t kProgramHeaderBytes = 56;  // up to the values or the chunk size
constexpr std::int32_t kProgramFormatVersion = 1;
constexpr std::int32_t kBankFormatVersion = 2;  // the version that stores the current program

// Builds a file by appending, most significant byte first whatever the machine's own order. bytes
// is public so that writeProgram can note where its record starts.
class Writer {
public:
    void int32(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((bits >> shift) & 0xFF);
    }
    void float32(float value) {
        // Copies the bit pattern rather than converting the number: 0.5 is written as 3F 00 00 00.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        int32(static_cast<std::int32_t>(bits));
    }
    void text(const std::string& value, std::size_t field) {
        // Cutting to one less than the field leaves room for a terminating zero: a 28-byte field
        // keeps 27 bytes of a longer name. field must be at least 1, or the subtraction wraps.
        std::string padded = value.substr(0, field - 1);
        padded.resize(field, '\0');
        bytes += padded;
    }
    void zeros(std::size_t count) { bytes.append(count, '\0'); }
    void raw(const std::string& value) { bytes += value; }
    // The size field counts everything after itself.
    void patchByteSize(std::size_t at) {
        // at is the offset of the size field, and the body must be complete by now. A 60-byte
        // program with its field at 4 gets 60 - 4 - 4 = 52.
        const auto size = static_cast<std::uint32_t>(bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    }
    std::string bytes;
};

// Reads forward through a range of a string it refers to but does not own, so the string must
// outlive it. position never passes limit, which keeps limit - position from wrapping. The end
// handed in must lie within the string; the callers below check theirs before making a Reader.
class Reader {
public:
    // A start beyond the end reads as nothing left.
    Reader(const std::string& data, std::size_t start, std::size_t end)
        : bytes(data), position(start < end ? start : end), limit(end) {}
    void need(std::size_t count, const char* what) const {
        // Compares with what is left instead of adding count to position, a sum that could wrap
        // for a huge count.
        if (limit - position < count)
            throw std::invalid_argument(std::string("the file ends inside ") + what);
    }
    std::int32_t int32(const char* what) {
        need(4, what);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[position++]);
        return static_cast<std::int32_t>(value);
    }
    float float32(const char* what) {
        const auto bits = static_cast<std::uint32_t>(int32(what));
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string text(std::size_t field, const char* what) {
        need(field, what);
        std::string value = bytes.substr(position, field);
        position += field;
        // The whole field is consumed, but the text stops at the first zero. Without a zero, find
        // gives npos and all of the field is kept.
        return value.substr(0, value.find('\0'));
    }
    std::string raw(std::size_t count, const char* what) {
        need(count, what);
        std::string value = bytes.substr(position, count);
        position += count;
        return value;
    }
    void skip(std::size_t count, const char* what) {
        need(count, what);
        position += count;
    }
    std::size_t offset() const { return position; }
    std::size_t remaining() const { return limit - position; }

private:
    const std::string& bytes;
    std::size_t position;
    std::size_t limit;
};

// Sizes and counts are signed in the file; a negative one would turn into an enormous size_t if
// merely cast.
std::size_t checkedCount(std::int32_t count, const char* what) {
    if (count < 0) throw std::invalid_argument(std::string("negative ") + what);
    return static_cast<std::size_t>(count);
}

// values selects the form: with it a list of parameter values is written, with null the preset's
// own chunk and program name. Ids and versions come from preset in both forms.
void writeProgram(Writer& out, const Preset& preset, const ProgramValues* values) {
    // In a bank, out already holds the header and earlier programs, so the size to patch at the
    // end is found from this record's start and not from offset 4.
    const std::size_t start = out.bytes.size();
    out.int32(kFileMagic);
    out.int32(0);
    out.int32(values ? kProgramValues : kProgramChunk);
    out.int32(kProgramFormatVersion);
    out.int32(preset.pluginId);
    out.int32(preset.pluginVersion);
    if (values) {
        out.int32(static_cast<std::int32_t>(values->parameters.size()));
        out.text(values->name, kNameBytes);
        for (float value : values->parameters) out.float32(value);
    } else {
        out.int32(preset.parameterCount);
        out.text(preset.programName, kNameBytes);
        out.int32(static_cast<std::int32_t>(preset.chunk.size()));
        out.raw(preset.chunk);
    }
    out.patchByteSize(start + 4);
}

// Reads the program that starts with its 'CcnK' at `start`; nothing of it
// may lie beyond fileEnd.
void readProgram(const std::string& bytes, std::size_t start, std::size_t fileEnd, Preset& preset,
                 bool inBank) {
    // Reads only the magic and the size, up to fileEnd. Once the size is known to fit, a second
    // Reader limited by it takes over, so no field can be read from beyond the record's declared
    // end. Bytes after that end are ignored.
    Reader header(bytes, start, fileEnd);
    if (header.int32("the header") != kFileMagic)
        throw std::invalid_argument(inBank ? "a program in the bank lacks the 'CcnK' magic"
                                           : "the file lacks the 'CcnK' magic");
    const std::size_t byteSize = checkedCount(header.int32("the header"), "byte size");
    if (byteSize > fileEnd - header.offset())
        throw std::invalid_argument("the header's size (" + std::to_string(byteSize) +
                                    " bytes) runs past the end of the file");
    Reader in(bytes, header.offset(), header.offset() + byteSize);
    const std::int32_t magic = in.int32("the header");
    if (magic != kProgramValues && magic != kProgramChunk)
        throw std::invalid_argument("not a program: its type is " + fourCharText(magic) +
                                    ", expected 'FxCk' or 'FPCh'");
    in.int32("the header");  // format version
    const std::int32_t id = in.int32("the header");
    const std::int32_t version = in.int32("the header");
    // A single program supplies the id and version. In a bank the header has set them already, and
    // each program must match its id; its version is not compared.
    if (!inBank) {
        preset.pluginId = id;
        preset.pluginVersion = version;
    } else if (id != preset.pluginId) {
        throw std::invalid_argument("a program in the bank is for plug-in " + fourCharText(id));
    }
    const std::int32_t count = in.int32("the header");
    const std::string name = in.text(kNameBytes, "the program name");
    if (magic == kProgramChunk) {
        // Preset has one chunk for the whole file, with no place for a chunk per program.
        if (inBank) throw std::invalid_argument("a bank of values holds an opaque program");
        preset.opaque = true;
        preset.parameterCount = count;
        preset.programName = name;
        const std::size_t size = checkedCount(in.int32("the chunk size"), "chunk size");
        preset.chunk = in.raw(size, "the chunk");
        return;
    }
    preset.opaque = false;
    preset.parameterCount = count;
    ProgramValues program;
    program.name = name;
    // The count is held against the bytes left before any value is read: with 10 bytes left, 10 /
    // 4 lets 2 values through and a count of 3 is refused.
    const std::size_t values = checkedCount(count, "parameter count");
    // Divided, not multiplied: four times the count wraps in 32 bits.
    if (values > in.remaining() / 4)
        throw std::invalid_argument("the file ends inside the parameter values");
    for (std::size_t i = 0; i < values; ++i) {
        const float value = in.float32("the parameter values");
        // Stops nan and infinities, naming the value's index from 0. Finite values outside 0 to 1
        // pass.
        if (!std::isfinite(value))
            throw std::invalid_argument("parameter value " + std::to_string(i) +
                                        " is not finite (" + (std::isnan(value) ? "nan" : "inf") +
                                        ")");
        program.parameters.push_back(value);
    }
    preset.programs.push_back(program);
}

// Where the program starting at `start` ends, by its byte size field.
std::size_t programEnd(const std::string& bytes, std::size_t start) {
    // Looks at the size alone and leaves the magic to readProgram. The limit here is the end of
    // the file, so decodePreset still compares the result with the end of the bank. A program at
    // 156 with a size of 52 ends at 156 + 8 + 52 = 216.
    Reader header(bytes, start, bytes.size());
    header.int32("a program");
    const std::size_t byteSize = checkedCount(header.int32("a program"), "byte size");
    if (byteSize > header.remaining())
        throw std::invalid_argument("a program runs past the end of the bank");
    return header.offset() + byteSize;
}

}  // namespace

PresetKind presetKindForPath(const std::string& path) {
    const std::string extension = extensionOf(path);
    if (extension == "fxp") return PresetKind::program;
    if (extension == "fxb") return PresetKind::bank;
    return PresetKind::raw;
}

std::string fourCharText(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((bits >> shift) & 0xFF);
        // One unprintable byte turns the whole value into hex: 1 gives 0x00000001. A byte above
        // 0x7F is caught whether char is signed (negative, below 0x20) or not.
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", bits);
            return hex;
        }
        text += c;
    }
    return "'" + text + "'";
}

std::string encodePreset(const Preset& preset) {
    Writer out;
    switch (preset.kind) {
        case PresetKind::raw: return preset.chunk;
        case PresetKind::program:
            // Only the first program is written. at() throws std::out_of_range when there is none.
            writeProgram(out, preset, preset.opaque ? nullptr : &preset.programs.at(0));
            return out.bytes;
        case PresetKind::bank: {
            out.int32(kFileMagic);
            out.int32(0);
            out.int32(preset.opaque ? kBankChunk : kBankValues);
            out.int32(kBankFormatVersion);
            out.int32(preset.pluginId);
            out.int32(preset.pluginVersion);
            out.int32(preset.opaque ? 1 : static_cast<std::int32_t>(preset.programs.size()));
            out.int32(preset.currentProgram);
            // Eight 32-bit fields and these 124 bytes put the first program, or the chunk's size,
            // at offset 156.
            out.zeros(kBankReservedBytes);
            if (preset.opaque) {
                out.int32(static_cast<std::int32_t>(preset.chunk.size()));
                out.raw(preset.chunk);
            } else {
                for (const ProgramValues& program : preset.programs)
                    writeProgram(out, preset, &program);
            }
            // Must come last, since the bank's size covers all its programs, each of which has
            // patched its own. One program of 60 bytes makes 216 in all and a size of 208.
            out.patchByteSize(4);
            return out.bytes;
        }
    }
    return out.bytes;
}

// kind matters only when the magic is absent: raw then takes the bytes as they are, and the others
// throw. With the magic, the type field decides, so a bank is read as a bank even if the caller
// said program or raw.
Preset decodePreset(const std::string& bytes, PresetKind kind) {
    Preset preset;
    const bool hasMagic = bytes.size() >= 4 && bytes.compare(0, 4, "CcnK") == 0;
    if (kind == PresetKind::raw && !hasMagic) {
        preset.chunk = bytes;
        return preset;
    }
    if (!hasMagic) throw std::invalid_argument("the file lacks the 'CcnK' magic of a preset file");
    // The type sits at offset 8, after magic and size. In a file of 4 to 11 bytes this read fails
    // with the message that the file ends inside the header.
    Reader peek(bytes, 8, bytes.size());
    const std::int32_t type = peek.int32("the header");
    if (type == kProgramValues || type == kProgramChunk) {
        preset.kind = PresetKind::program;
        readProgram(bytes, 0, bytes.size(), preset, false);
        return preset;
    }
    if (type != kBankValues && type != kBankChunk)
        throw std::invalid_argument("unknown preset type " + fourCharText(type));
    preset.kind = PresetKind::bank;
    Reader header(bytes, 4, bytes.size());
    const std::size_t byteSize = checkedCount(header.int32("the header"), "byte size");
    // The type has been read, so there are at least 12 bytes and the subtraction cannot wrap.
    if (byteSize > bytes.size() - 8)
        throw std::invalid_argument("the header's size (" + std::to_string(byteSize) +
                                    " bytes) runs past the end of the file");
    const std::size_t end = 8 + byteSize;
    Reader in(bytes, 8, end);
    in.int32("the header");  // type, read above
    const std::int32_t formatVersion = in.int32("the header");
    preset.pluginId = in.int32("the header");
    preset.pluginVersion = in.int32("the header");
    const std::size_t programCount = checkedCount(in.int32("the header"), "program count");
    const std::int32_t current = in.int32("the header");
    // Older formats do not store the current program: the field is read to keep the position
    // right, but its value is dropped for 0.
    preset.currentProgram = formatVersion >= kBankFormatVersion ? current : 0;
    in.skip(kBankReservedBytes, "the header");
    if (type == kBankChunk) {
        const std::size_t size = checkedCount(in.int32("the chunk size"), "chunk size");
        preset.chunk = in.raw(size, "the chunk");
        return preset;
    }
    preset.opaque = false;
    std::size_t at = in.offset();
    for (std::size_t i = 0; i < programCount; ++i) {
        // at never passes end, as next is checked below, so end - at cannot wrap. Each round needs
        // at least 56 bytes, so an inflated program count ends in this failure.
        if (end - at < kProgramHeaderBytes)
            throw std::invalid_argument("the file ends inside a program");
        const std::size_t next = programEnd(bytes, at);
        if (next > end) throw std::invalid_argument("a program runs past the end of the bank");
        // next is passed as the limit, which keeps a program from reading into its neighbour.
        readProgram(bytes, at, next, preset, true);
        at = next;
    }
    return preset;
}

}  // namespace cli
