// A journal (TARVEK_JOURNAL's lines) sent to the bus again, and what the board answers
// compared with what it recorded.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Cli.h"

namespace tarvek::cli {
namespace {

struct Outcome {
    bool failed = false;
    std::string cause;          // when failed
    std::vector<uint8_t> reads; // every read message's bytes, in order
};

struct Entry {
    size_t line = 0;
    std::string request; // as the journal has it
    int clock = -1;      // a clock setting's code, or -1 for messages
    std::vector<Message> messages;
    bool poll = false;   // an EEPROM's polling after a write: sent until it is answered
    Outcome recorded;
};

std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool shaped(const std::string &word, const char *pattern) {
    if (word.size() != std::strlen(pattern))
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(word[i]))
                              : word[i] != pattern[i])
            return false;
    return true;
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One journal line: "<date> <time> <adapter> <request> -> <result>".
Entry parseLine(const std::string &text, size_t number) {
    const std::string at = "line " + std::to_string(number);
    if (endsWith(text, "more bytes left out)"))
        throw UsageError(at + " was cut short in the journal (a pipe takes 4096 bytes a line); "
                              "its transaction cannot be sent again");
    const size_t arrow = text.find(" -> ");
    const std::vector<std::string> head = split(text.substr(0, arrow));
    if (arrow == std::string::npos || head.size() < 4 || !shaped(head[0], "9999-99-99") ||
        !shaped(head[1], "99:99:99.999"))
        throw UsageError(at + " is not a journal line (date, time, adapter, request -> result)");
    Entry entry;
    entry.line = number;
    const std::vector<std::string> request(head.begin() + 3, head.end());
    for (const std::string &word : request)
        entry.request += (entry.request.empty() ? "" : " ") + word;
    if (request.size() == 2 && request[0] == "clock") {
        if (request[1] != "100kHz" && request[1] != "400kHz")
            throw UsageError(at + ": '" + request[1] + "' is neither 100kHz nor 400kHz");
        entry.clock = request[1] == "400kHz" ? 1 : 0;
    } else {
        entry.messages = ParseTransfer(request, 0, [&](size_t i) {
            return at + ", word " + std::to_string(i + 4);
        });
    }
    const std::string result = text.substr(arrow + 4);
    size_t reads = 0;
    for (const Message &m : entry.messages)
        reads += m.read ? m.data.size() : 0;
    if (result.rfind("failed: ", 0) == 0) {
        entry.recorded.failed = true;
        entry.recorded.cause = result.substr(8);
    } else if (result == "ok") {
        if (reads > 0)
            throw UsageError(at + " reads " + std::to_string(reads) + " bytes but records none");
    } else {
        for (const std::string &word : split(result))
            entry.recorded.reads.push_back(static_cast<uint8_t>(
                Number(word, at + ": the recorded byte", 0, 0xFF)));
        if (entry.recorded.reads.size() != reads)
            throw UsageError(at + " reads " + std::to_string(reads) + " bytes but records " +
                             std::to_string(entry.recorded.reads.size()));
    }
    return entry;
}

bool isProbe(const Entry &entry) {
    return entry.clock < 0 && entry.messages.size() == 1 &&
           (entry.messages[0].read ? entry.messages[0].data.size() == 1
                                   : entry.messages[0].data.empty());
}

bool writesData(const Entry &entry) {
    return entry.clock < 0 && !entry.recorded.failed &&
           std::any_of(entry.messages.begin(), entry.messages.end(),
                       [](const Message &m) { return !m.read && !m.data.empty(); });
}

// A write cycle's polling (the probes right after a write to the same slave) becomes one
// entry that polls until answered: the chip's timing, not the journal's count, decides.
std::vector<Entry> joinPolls(std::vector<Entry> entries) {
    std::vector<Entry> joined;
    for (Entry &entry : entries) {
        if (!joined.empty() && isProbe(entry)) {
            Entry &last = joined.back();
            const uint8_t slave = entry.messages[0].slave;
            const bool afterWrite = writesData(last) && last.messages.back().slave == slave;
            const bool samePoll = last.poll && last.request == entry.request && last.recorded.failed;
            if (afterWrite || samePoll) {
                if (samePoll) {
                    last.recorded = entry.recorded;
                    continue;
                }
                entry.poll = true;
            }
        }
        joined.push_back(std::move(entry));
    }
    return joined;
}

std::string outcomeText(const Outcome &outcome) {
    if (outcome.failed)
        return "failed: " + outcome.cause;
    return outcome.reads.empty() ? "ok" : BytesText(outcome.reads);
}

Outcome send(Entry &entry) {
    Outcome now;
    bool ok = false;
    if (entry.clock >= 0) {
        ok = UsbI2CSetSpeed(0, entry.clock);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        for (;;) {
            const auto began = std::chrono::steady_clock::now(); // late only if begun late
            ok = Transfer(entry.messages);
            if (ok || !entry.poll || !NoAcknowledge() || began >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    if (!ok) {
        now.failed = true;
        now.cause = Cause();
        return now;
    }
    for (const Message &m : entry.messages)
        if (m.read)
            now.reads.insert(now.reads.end(), m.data.begin(), m.data.end());
    return now;
}

} // namespace

int Replay(Arguments &arguments, const Io &io) {
    arguments.Take({"--check"}, {});
    arguments.Count(1, 1, "JOURNAL");
    const std::string path = arguments.Positional()[0];
    const bool check = arguments.Has("--check");
    FILE *file = path == "-" ? io.in : std::fopen(path.c_str(), "r");
    if (!file)
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    std::vector<Entry> entries;
    {
        std::string line;
        size_t number = 0;
        int c = 0;
        bool more = true;
        while (more) {
            c = std::fgetc(file);
            if (c != EOF && c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            more = c != EOF;
            if (c == EOF && line.empty())
                break;
            ++number;
            const std::string text = line;
            line.clear();
            if (text.empty())
                continue;
            if (text[0] == '#') {
                if (text.find(" lines left out here") != std::string::npos)
                    throw UsageError("line " + std::to_string(number) +
                                     ": the journal lost lines here (its reader fell behind); "
                                     "what went on the bus then cannot be sent again");
                continue; // a remark of the one who kept the journal
            }
            entries.push_back(parseLine(text, number));
        }
        const bool failed = std::ferror(file) != 0;
        if (file != io.in)
            std::fclose(file);
        if (failed)
            throw Failure("cannot read " + path);
    }
    if (entries.empty())
        throw UsageError(path + " holds no transaction to send");
    entries = joinPolls(std::move(entries));

    OpenAdapter();
    size_t differ = 0;
    for (Entry &entry : entries) {
        const Outcome now = send(entry);
        const Outcome &then = entry.recorded;
        const bool same = now.failed == then.failed && (!check || now.reads == then.reads);
        if (!same && (check || now.failed)) {
            ++differ;
            std::fprintf(check ? io.out : io.err, "%sline %zu: %s: the journal has %s, the board %s %s\n",
                         check ? "" : "tarvek: ", entry.line, entry.request.c_str(),
                         outcomeText(then).c_str(), now.failed ? "gave" : "answered",
                         outcomeText(now).c_str());
        }
        if (now.failed && now.cause == "the adapter was unplugged")
            throw Failure("the adapter was unplugged at line " + std::to_string(entry.line) +
                          "; nothing after it was sent");
    }
    if (check)
        std::fprintf(io.out, "%zu transactions sent again, %s\n", entries.size(),
                     differ == 0 ? "all answered as the journal recorded"
                                 : (std::to_string(differ) + " answered otherwise").c_str());
    return differ == 0 ? 0 : 1;
}

} // namespace tarvek::cli
