// Writes the LV2 bundle's manifest.ttl and velmaris.ttl from the core's
// identity and parameter table, so that no name, start value or range is
// written down twice. Run at build time in the tree that builds the bundle:
//   velmaris_lv2_describe <bundle folder> <binary file name> <minor> <micro>
#include <cstdio>
#include <cstring>
#include <string>

#include "identity.h"
#include "parameters.h"
#include "ports.h"

namespace {

// A Turtle decimal: "0.5", "1.0"; a float's value in 9 significant digits
// reads back as the same float.
std::string decimal(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string out = text;
    // Turtle reads a bare "1" as an integer, so it becomes "1.0"; "0.5" and "1e-05" already have a
    // point or an exponent and stay.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// A Turtle string literal: quotes and backslashes escaped.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        // The text a"b comes out as "a\"b". Line breaks pass through unchanged and this form of
        // literal cannot hold one, so texts must be a single line.
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

// Hosts read the manifest first and follow rdfs:seeAlso for the rest. The binary name is placed
// inside an IRI unescaped, relative to the bundle folder, so it must hold no spaces or angle
// brackets.
std::string manifest(const char* binary) {
    return std::string("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n") +
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n<" + core::kUri +
           ">\n    a lv2:Plugin ;\n    lv2:binary <" + binary +
           "> ;\n    rdfs:seeAlso <velmaris.ttl> .\n";
}

// Both versions are inserted without quotes or checks, so they must be plain integers for the file
// to parse as intended.
std::string description(const char* minor, const char* micro) {
    std::string out = std::string("@prefix doap: <http://usefulinc.com/ns/doap#> .\n") +
                      "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n" +
                      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n" +
                      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n<" + core::kUri +
                      ">\n" + "    a lv2:Plugin, lv2:FilterPlugin, doap:Project ;\n" +
                      "    doap:name " + quoted(core::kEffectName) + " ;\n" +
                      "    doap:maintainer [\n        foaf:name " + quoted(core::kVendorName) +
                      "\n    ] ;\n" + "    doap:license <http://opensource.org/licenses/MIT> ;\n" +
                      "    rdfs:comment " + quoted(core::kDescription) + " ;\n" +
                      "    lv2:minorVersion " + minor + " ;\n" + "    lv2:microVersion " + micro +
                      " ;\n" + "    lv2:optionalFeature lv2:hardRTCapable ;\n    lv2:port ";
    // Empty before the first port and " , " after it. The control loop carries on with the same
    // separator, so audio and control ports form one list, closed by the final " .".
    const char* separator = "";
    for (const lv2port::Audio& port : lv2port::kAudioPorts) {
        out += separator;
        out += std::string("[\n        a lv2:AudioPort, ") +
               (port.input ? "lv2:InputPort" : "lv2:OutputPort") + " ;\n        lv2:index " +
               std::to_string(port.index) + " ;\n        lv2:symbol " + quoted(port.symbol) +
               " ;\n        lv2:name " + quoted(port.name) + "\n    ]";
        separator = " , ";
    }
    for (const core::Parameter& parameter : core::kParameters) {
        out += separator;
        // Parameter 0 gets port 4, right after audio ports 0 to 3. The plug-in's connect()
        // subtracts the same kFirstControl, so the two must stay in step.
        out += std::string("[\n        a lv2:ControlPort, lv2:InputPort ;\n        lv2:index ") +
               std::to_string(lv2port::kFirstControl + parameter.index) +
               " ;\n        lv2:symbol " + quoted(parameter.key) + " ;\n        lv2:name " +
               quoted(parameter.name) + " ;\n        lv2:default " + decimal(parameter.start) +
               " ;\n        lv2:minimum " + decimal(parameter.minimum) +
               " ;\n        lv2:maximum " + decimal(parameter.maximum) + "\n    ]";
    }
    return out + " .\n";
}

bool write(const std::string& path, const std::string& text) {
    // Binary mode keeps the line ends as "\n" on Windows too.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts as well, because buffered bytes may reach the disk only here.
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    // The count includes the program's name, so four arguments make 5. Wrong usage exits with 2, a
    // failed write with 1.
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <bundle folder> <binary> <minor version> <micro version>\n",
                     argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // The manifest goes first, and its failure skips the second file; if only the second fails,
    // the new manifest stays in the folder.
    if (!write(folder + "/manifest.ttl", manifest(argv[2])) ||
        !write(folder + "/velmaris.ttl", description(argv[3], argv[4]))) {
        std::fprintf(stderr, "%s: cannot write into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
