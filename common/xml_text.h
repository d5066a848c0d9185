// Text set into XML (the SVG pictures' titles and labels): &, <, > and the
// double quote that delimits our attribute values are written as entities,
// so any title or file label reads back as given, in text or attribute.
#pragma once

#include <string>

namespace common {

inline std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

}  // namespace common
