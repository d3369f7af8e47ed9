// The command line's options, before the verb and after it, taken by one parser.
#include <algorithm>

#include "Cli.h"

namespace tarvek::cli {

// Both spellings of help. Take uses this to stop reading once help is seen, when it parses only up
// to the first positional word.
bool IsHelp(const std::string &word) {
    return word == "-h" || word == "--help";
}

// Sorts words_ into options_ (name and value pairs, in the order given) and positional_. With
// Until::Positional, the first word that is not an option and every word after it become
// positional without being read, so a later "-x" stays an argument. A flag takes no "=value":
// "--help=x" falls through to the valued check and then to the unknown-option error.
void Arguments::Take(const std::vector<std::string> &flags, const std::vector<Valued> &valued,
                     Until until) {
    for (size_t i = 0; i < words_.size(); ++i) {
        const std::string &word = words_[i];
        if (!ended_ && word == "--") {
            ended_ = true;
            if (until == Until::Positional) {
                positional_.insert(positional_.end(), words_.begin() + static_cast<long>(i) + 1,
                                   words_.end());
                return;
            }
            continue;
        }
        // A lone "-" is only one character, so it counts as an argument and not as an option.
        if (ended_ || word.size() < 2 || word[0] != '-') {
            if (until == Until::Positional) {
                positional_.insert(positional_.end(), words_.begin() + static_cast<long>(i),
                                   words_.end());
                return;
            }
            positional_.push_back(word);
            continue;
        }
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const auto takesValue =
            std::find_if(valued.begin(), valued.end(),
                         [&](const Valued &option) { return option.name == name; });
        if (equals == std::string::npos &&
            std::find(flags.begin(), flags.end(), name) != flags.end()) {
            options_.push_back({name, ""});
            // What follows help or the version is not read.
            if (until == Until::Positional && (IsHelp(name) || name == "--version"))
                return;
        } else if (takesValue != valued.end()) {
            if (equals != std::string::npos) {
                options_.push_back({name, word.substr(equals + 1)});
            } else {
                // A valued option given as the last word has nothing to take as its value.
                if (i + 1 >= words_.size())
                    throw UsageError("option " + name + " needs " + takesValue->value);
                options_.push_back({name, words_[++i]});
            }
        } else {
            throw UsageError(verb_.empty() ? "unknown option " + Quote(word)
                                           : "'" + verb_ + "' has no option " + Quote(word));
        }
    }
}

bool Arguments::Has(const std::string &option) const {
    return std::any_of(options_.begin(), options_.end(),
                       [&](const auto &given) { return given.first == option; });
}

// Repeating an option with the same value is accepted. Different values are refused, and the
// message quotes the earlier value first.
bool Arguments::Value(const std::string &option, std::string *value) const {
    bool found = false;
    for (const auto &[name, given] : options_)
        if (name == option) {
            if (found && given != *value)
                throw UsageError("option " + option + " is given twice, as " + Quote(*value) +
                                 " and " + Quote(given));
            *value = given;
            found = true;
        }
    return found;
}

// Unlike Value, this allows repeats with different values; the one given last wins.
bool Arguments::Last(const std::string &option, std::string *value) const {
    const auto last = std::find_if(options_.rbegin(), options_.rend(),
                                   [&](const auto &given) { return given.first == option; });
    if (last == options_.rend())
        return false;
    *value = last->second;
    return true;
}

// Example: with least 1, most 3 and four arguments, positional_[3] (the fourth) is quoted as the
// one too many.
void Arguments::Count(size_t least, size_t most, const std::string &usage) const {
    if (positional_.size() < least)
        throw UsageError("'" + verb_ + "' needs " + usage);
    if (positional_.size() > most)
        throw UsageError("'" + verb_ + "' takes " + usage + "; " + Quote(positional_[most]) +
                         " is one too many");
}

} // namespace tarvek::cli
