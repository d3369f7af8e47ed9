// The command line's dispatch: the options before the verb, the verb found, its options taken,
// -a set for the library, and the failures said with their exit status.
#include "Cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvek::cli {

int Main(int argc, char **argv, const Io &io) {
    return Run(std::vector<std::string>(argv + 1, argv + argc), io);
}

namespace {

// The options every verb takes, before it as after it.
const char kAnswerYes[] = "-y";
const Valued kAdapter{"-a", "an adapter"};

// What the verb printed must have reached standard output: a full disk or a closed
// descriptor fails the verb instead of passing for success.
int written(int status, const Io &io) {
    errno = 0;
    const bool out = std::fflush(io.out) == 0 && !std::ferror(io.out);
    if (out || status != 0) // a failure already said
        return status;
    const int error = errno;
    std::fprintf(io.err, "tarvek: cannot write standard output%s%s\n", error ? ": " : "",
                 error ? std::strerror(error) : "");
    return 1;
}

// Help asked for anywhere before "--" wins over whatever else the words hold.
bool wantsHelp(const std::vector<std::string> &words) {
    for (const std::string &word : words) {
        if (word == "--")
            return false;
        if (IsHelp(word))
            return true;
    }
    return false;
}

int run(std::vector<std::string> words, const Io &io) {
    try {
        Arguments leading("", std::move(words));
        leading.Take({kAnswerYes, "-h", "--help", "--version"}, {kAdapter},
                     Arguments::Until::Positional);
        if (leading.Has("-h") || leading.Has("--help")) {
            std::fputs(Usage().c_str(), io.out);
            return 0;
        }
        if (leading.Has("--version")) {
            std::fputs("tarvek " TARVEK_PROGRAM_VERSION "\n", io.out);
            return 0;
        }
        const std::vector<std::string> &rest = leading.Positional();
        if (rest.empty()) {
            std::fputs(Usage().c_str(), io.err);
            return 2;
        }
        const Verb *verb = FindVerb(rest[0]);
        if (!verb)
            throw UsageError(Quote(rest[0]) + " is not a verb (" + VerbNames() + ")");
        std::vector<std::string> after(rest.begin() + 1, rest.end());
        if (leading.Ended()) // every word after the verb is an argument
            after.insert(after.begin(), "--");
        if (wantsHelp(after)) {
            std::fputs(verb->help, io.out);
            return 0;
        }
        try {
            Arguments arguments(verb->name, std::move(after));
            std::vector<std::string> flags = verb->flags;
            flags.push_back(kAnswerYes);
            std::vector<Valued> valued = verb->valued;
            valued.push_back(kAdapter);
            arguments.Take(flags, valued);
            // -a given after the verb wins over the one before it.
            std::string adapter;
            leading.Last(kAdapter.name, &adapter);
            arguments.Last(kAdapter.name, &adapter);
            if (!adapter.empty())
                setenv("TARVEK_ADAPTER", adapter.c_str(), 1);
            return verb->run(arguments, io);
        } catch (const UsageError &error) {
            std::fprintf(io.err, "tarvek: %s\nTry 'tarvek %s --help'.\n", error.Message().c_str(),
                         verb->name);
            return 2;
        }
    } catch (const UsageError &error) {
        std::fprintf(io.err, "tarvek: %s\nTry 'tarvek --help'.\n", error.Message().c_str());
        return 2;
    } catch (const Failure &error) {
        std::fflush(io.out);
        std::fprintf(io.err, "tarvek: %s\n", error.Message().c_str());
        return 1;
    }
}

} // namespace

int Run(std::vector<std::string> words, const Io &io) {
    return written(run(std::move(words), io), io);
}

} // namespace tarvek::cli
