/*
 * Sorts a command's words in one pass from left to right, checking each option against the
 * command's OptionTable. The constructor fills the containers and the accessors only look things
 * up in them, so an unknown option fails at once. A malformed number fails later, when the command
 * asks for it through number.
 */
#include "arguments.h"

#include <cerrno>
#include <cstdlib>

#include "failure.h"

namespace cli {

Arguments::Arguments(const std::string& command, const std::vector<std::string>& given,
                     const OptionTable& table) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string& word = given[i];
        // The bare "--" also lands here, as it is shorter than three characters. A lone "-" is a
        // positional word, while "-x" is refused unless "--" came before it.
        if (optionsEnded || word.size() < 3 || word.compare(0, 2, "--") != 0) {
            if (!optionsEnded && word == "--") {
                optionsEnded = true;
                continue;
            }
            if (!optionsEnded && word.size() > 1 && word[0] == '-' && word != "-")
                throw Failure(Exit::usage, command + ": unknown option " + word);
            words.push_back(word);
            continue;
        }
        // Only the first '=' splits: "--block=64" has it at index 7, so the name is the five
        // characters from index 2.
        const auto equals = word.find('=');
        const std::string name =
            word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const bool takesValue = table.values.count(name) || table.repeatable.count(name);
        if (!takesValue) {
            if (!table.flags.count(name))
                throw Failure(Exit::usage, command + ": unknown option --" + name);
            if (equals != std::string::npos)
                throw Failure(Exit::usage, command + ": --" + name + " takes no value");
            flags.insert(name);
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else {
            if (i + 1 >= given.size())
                throw Failure(Exit::usage, command + ": --" + name + " needs a value");
            // The next word is taken whatever it looks like, even one that starts with "--", and
            // the loop then skips it.
            value = given[++i];
        }
        if (table.repeatable.count(name))
            repeated[name].push_back(value);
        else
            values[name] = value;
    }
}

std::string Arguments::value(const std::string& option, const std::string& fallback) const {
    const auto found = values.find(option);
    return found == values.end() ? fallback : found->second;
}

const std::vector<std::string>& Arguments::all(const std::string& option) const {
    // Static, so the reference returned for an option not given stays valid.
    static const std::vector<std::string> none;
    const auto found = repeated.find(option);
    return found == repeated.end() ? none : found->second;
}

long Arguments::number(const std::string& option, long fallback, long low, long high) const {
    if (!has(option)) return fallback;
    const std::string text = value(option);
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it, so an older error must be
    // wiped first. Empty text needs its own test, because there end already points at the
    // terminator.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || parsed < low || parsed > high)
        throw Failure(Exit::usage, "--" + option + " takes a whole number from " +
                                       std::to_string(low) + " to " + std::to_string(high) +
                                       ", not '" + text + "'");
    return parsed;
}

}  // namespace cli
