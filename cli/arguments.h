// The command line after the command's name: positional words, options with
// a value (--name VALUE or --name=VALUE), repeatable ones, and flags. Each
// command says which options it takes; anything else is a usage error.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct OptionTable {
    std::set<std::string> values;      // the last occurrence counts
    std::set<std::string> repeatable;  // every occurrence, in order
    std::set<std::string> flags;
};

class Arguments {
public:
    // Throws Failure(usage) for an option the command does not take or one
    // without its value.
    Arguments(const std::string& command, const std::vector<std::string>& words,
              const OptionTable& table);

    const std::vector<std::string>& positional() const noexcept { return words; }
    bool has(const std::string& option) const { return values.count(option) != 0; }
    std::string value(const std::string& option, const std::string& fallback = {}) const;
    const std::vector<std::string>& all(const std::string& option) const;
    bool flag(const std::string& option) const { return flags.count(option) != 0; }
    // A whole number from low to high. Throws Failure(usage).
    long number(const std::string& option, long fallback, long low, long high) const;

private:
    std::vector<std::string> words;
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> repeated;
    std::set<std::string> flags;
};

}  // namespace cli
