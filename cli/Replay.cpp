// A journal (TARVEK_JOURNAL's lines) sent to the bus again, and what the board answers
// compared with what it recorded.
#include "Replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Cli.h"
#include "Limits.h"

namespace tarvek::cli {
namespace {

using std::chrono::milliseconds;

// The longest line the library writes: 42 messages of the most bytes each, every byte
// " 0xab" in the request or the result beside a message's "w32768@0x7f ", and room for the
// time, the adapter and a cause. A line is held whole while it is read, so nothing longer is.
constexpr size_t kMostMessages = 42;
constexpr size_t kLongestLine =
    kMostMessages * (sizeof "w32768@0x7f" + 5 * static_cast<size_t>(limits::kMaxTransfer)) + 4096;

Pause pauseWith;

struct Outcome {
    bool failed = false;
    std::string cause;          // when failed
    std::vector<uint8_t> reads; // every read message's bytes, in order
};

struct Entry {
    size_t line = 0;
    int64_t stampMs = 0; // the line's time, its fields counted as if they were UTC
    std::string request; // as the journal has it
    int clock = -1;      // a clock setting's code, or -1 for messages
    std::vector<Message> messages;
    bool poll = false;   // an EEPROM's polling after a write: sent until it is answered
    milliseconds pause{0}; // waited before it is sent
    Outcome recorded;
};

// Each word of `text` (split at spaces) to `take`.
template <typename Take> void eachWord(std::string_view text, Take take) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            take(text.substr(at, end - at));
        at = end + 1;
    }
}

bool shaped(std::string_view word, const char *pattern) {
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

int digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// "2026-12-16" and "20:30:01.123" as milliseconds; the time zone (and its changes) is left
// out, so a pause across a change of summer time is an hour off and capped like any other.
std::optional<int64_t> stampOf(std::string_view date, std::string_view time) {
    using namespace std::chrono;
    const year_month_day day{year{digits(date, 0, 4)}, month{unsigned(digits(date, 5, 2))},
                             std::chrono::day{unsigned(digits(date, 8, 2))}};
    const int hours = digits(time, 0, 2), minutes = digits(time, 3, 2), seconds = digits(time, 6, 2);
    if (!day.ok() || hours > 23 || minutes > 59 || seconds > 60)
        return std::nullopt;
    return duration_cast<milliseconds>(sys_days{day}.time_since_epoch()).count() +
           ((hours * 60 + minutes) * 60 + seconds) * 1000 + digits(time, 9, 3);
}

// The request's messages (the line's words from the fourth on), parsed one at a time so that
// no more than one message's words are held.
std::vector<Message> parseMessages(std::string_view request, const std::string &at) {
    std::vector<Message> messages;
    std::vector<std::string> words;
    size_t count = 3;
    size_t first = 4;
    const auto parse = [&] {
        if (words.empty())
            return;
        if (messages.size() == kMostMessages)
            throw UsageError(at + ", word " + std::to_string(first) + ": at most " +
                             std::to_string(kMostMessages) + " messages go in one transfer");
        if (!messages.empty() && words[0].find('@') == std::string::npos)
            words[0].append(1, '@').append(Hex2(messages.back().slave)); // the last slave, as i2ctransfer
        messages.push_back(std::move(ParseTransfer(words, 0, [&](size_t i) {
            return at + ", word " + std::to_string(first + i);
        })[0]));
        words.clear();
    };
    eachWord(request, [&](std::string_view word) {
        ++count;
        if ((word[0] == 'r' || word[0] == 'w') && !words.empty()) {
            parse();
            first = count;
        }
        words.emplace_back(word);
    });
    parse();
    return messages;
}

// One journal line: "<date> <time> <adapter> <request> -> <result>".
Entry parseLine(const std::string &text, size_t number) {
    const std::string at = "line " + std::to_string(number);
    if (endsWith(text, "more bytes left out)"))
        throw UsageError(at + " was cut short in the journal (a pipe takes 4096 bytes a line); "
                              "its transaction cannot be sent again");
    const size_t arrow = text.find(" -> ");
    const std::string_view before = std::string_view(text).substr(0, arrow);
    std::vector<std::string> head; // the date, the time, the adapter, the request's first word
    size_t requestAt = before.size();
    eachWord(before, [&](std::string_view word) {
        if (head.size() == 3)
            requestAt = static_cast<size_t>(word.data() - text.data());
        if (head.size() < 4)
            head.emplace_back(word);
    });
    if (arrow == std::string::npos || head.size() < 4 || !shaped(head[0], "9999-99-99") ||
        !shaped(head[1], "99:99:99.999"))
        throw UsageError(at + " is not a journal line (date, time, adapter, request -> result)");
    Entry entry;
    entry.line = number;
    const std::optional<int64_t> stamp = stampOf(head[0], head[1]);
    if (!stamp)
        throw UsageError(at + ": '" + head[0] + " " + head[1] + "' is not a time");
    entry.stampMs = *stamp;
    const std::string_view request = before.substr(requestAt);
    entry.request = request;
    if (head[3] == "clock" && request.size() > 6 && request.find(' ', 6) == std::string::npos) {
        const std::string_view speed = request.substr(6);
        if (speed != "100kHz" && speed != "400kHz")
            throw UsageError(at + ": '" + std::string(speed) + "' is neither 100kHz nor 400kHz");
        entry.clock = speed == "400kHz" ? 1 : 0;
    } else {
        entry.messages = parseMessages(request, at);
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
        std::vector<uint8_t> &recorded = entry.recorded.reads;
        eachWord(result, [&](std::string_view word) {
            if (recorded.size() == reads)
                throw UsageError(at + " reads " + std::to_string(reads) + " bytes but records more");
            recorded.push_back(static_cast<uint8_t>(Number(std::string(word), at + ": the recorded byte", 0, 0xFF)));
        });
        if (recorded.size() != reads)
            throw UsageError(at + " reads " + std::to_string(reads) + " bytes but records " +
                             std::to_string(recorded.size()));
    }
    return entry;
}

// A journal's lines, one at a time: a line ends at LF, a CR before it is dropped, and one
// longer than any the library writes is refused by its number before it is held whole.
// Reads at most `limit` bytes, so lines appended meanwhile are not taken.
class Lines {
public:
    Lines(FILE *file, std::string name, off_t limit)
        : file_(file), name_(std::move(name)), limit_(limit) {}
    // The next line into *text; false at the end.
    bool Next(std::string *text) {
        text->clear();
        int c = EOF;
        while (read_ < limit_ && (c = getc_unlocked(file_)) != EOF) {
            ++read_;
            if (c == '\n')
                break;
            if (text->size() == kLongestLine)
                throw UsageError("line " + std::to_string(number_ + 1) +
                                 " is longer than any journal line (" +
                                 std::to_string(kLongestLine) + " bytes)");
            text->push_back(static_cast<char>(c));
        }
        if (std::ferror(file_))
            throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
        if (c != '\n' && text->empty())
            return false;
        if (!text->empty() && text->back() == '\r')
            text->pop_back();
        ++number_;
        return true;
    }
    size_t Number() const { return number_; }
    off_t Read() const { return read_; }

private:
    FILE *file_;
    std::string name_;
    off_t limit_;
    off_t read_ = 0;
    size_t number_ = 0;
};

// Every transaction line to `take`; remarks and blank lines are passed over, a mark of lost
// lines is refused. Each line written to `copy` too when it is given.
template <typename Take> void eachEntry(Lines &lines, FILE *copy, Take take) {
    std::string text;
    while (lines.Next(&text)) {
        if (copy && (std::fwrite(text.data(), 1, text.size(), copy) != text.size() ||
                     std::fputc('\n', copy) == EOF))
            throw Failure(std::string("cannot keep the journal's copy: ") + std::strerror(errno));
        if (text.empty())
            continue;
        if (text[0] == '#') {
            if (text.find(" left out here") != std::string::npos)
                throw UsageError("line " + std::to_string(lines.Number()) +
                                 ": the journal lost lines here (its reader fell behind); "
                                 "what went on the bus then cannot be sent again");
            continue; // a remark of the one who kept the journal
        }
        take(parseLine(text, lines.Number()));
    }
}

// An unnamed file in TMPDIR (or /tmp) for a journal that cannot be read twice.
FILE *spoolFile() {
    const char *folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/tarvek-replay-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw Failure("cannot make a copy of the journal in " + name.substr(0, name.rfind('/')) +
                      ": " + std::strerror(errno));
    ::unlink(name.c_str());
    FILE *file = fdopen(fd, "w+");
    if (!file) {
        ::close(fd);
        throw Failure(std::string("cannot make a copy of the journal: ") + std::strerror(errno));
    }
    return file;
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
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(50);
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

// The transactions sent again as they come, a write cycle's polling (the probes right after
// a write to the same slave) joined into one entry that polls until answered: the chip's
// timing, not the journal's count, decides. The last entry is held until the next shows
// whether it joins.
class Player {
public:
    Player(const Io &io, bool check, bool pauses) : io_(io), check_(check), pauses_(pauses) {}
    void Take(Entry entry) {
        if (last_)
            entry.pause = std::clamp(milliseconds(entry.stampMs - lastStamp_), milliseconds(0),
                                     kLongestPause);
        last_ = true;
        lastStamp_ = entry.stampMs;
        if (held_ && isProbe(entry)) {
            const uint8_t slave = entry.messages[0].slave;
            const bool afterWrite = writesData(pending_) && pending_.messages.back().slave == slave;
            const bool samePoll = pending_.poll && pending_.request == entry.request &&
                                  pending_.recorded.failed;
            if (samePoll) {
                pending_.recorded = std::move(entry.recorded);
                return;
            }
            entry.poll = afterWrite;
        }
        Finish();
        pending_ = std::move(entry);
        held_ = true;
    }
    // Sends what is held.
    void Finish() {
        if (held_)
            play(pending_);
        held_ = false;
    }
    size_t Sent() const { return sent_; }
    size_t Differ() const { return differ_; }

private:
    void play(Entry &entry) {
        if (pauses_ && entry.pause > milliseconds(0)) {
            if (pauseWith)
                pauseWith(entry.pause);
            else
                std::this_thread::sleep_for(entry.pause);
        }
        ++sent_;
        const Outcome now = send(entry);
        const Outcome &then = entry.recorded;
        const bool same = now.failed == then.failed &&
                          (!check_ || (now.failed ? now.cause == then.cause : now.reads == then.reads));
        if (!same && (check_ || now.failed)) {
            ++differ_;
            std::fprintf(check_ ? io_.out : io_.err, "%sline %zu: %s: the journal has %s, the board %s %s\n",
                         check_ ? "" : "tarvek: ", entry.line, entry.request.c_str(),
                         outcomeText(then).c_str(), now.failed ? "gave" : "answered",
                         outcomeText(now).c_str());
        }
        if (now.failed && now.cause == "the adapter was unplugged")
            throw Failure("the adapter was unplugged at line " + std::to_string(entry.line) +
                          "; nothing after it was sent");
    }

    const Io &io_;
    const bool check_;
    const bool pauses_;
    Entry pending_;
    bool held_ = false;
    bool last_ = false;
    int64_t lastStamp_ = 0;
    size_t sent_ = 0;
    size_t differ_ = 0;
};

// Closes what it opened: the journal (not standard input) and the copy.
struct Files {
    FILE *journal = nullptr;
    FILE *copy = nullptr;
    FILE *in = nullptr;
    ~Files() {
        if (journal && journal != in)
            std::fclose(journal);
        if (copy)
            std::fclose(copy);
    }
};

} // namespace

void SetReplayPause(Pause pause) {
    pauseWith = std::move(pause);
}

// Read twice, so nothing is sent before every line is known good and no more than a line is
// held: a regular file from where it was, up to where the check ended; anything else (a pipe,
// standard input) copied as it is checked to an unnamed file, which is then sent.
int Replay(Arguments &arguments, const Io &io) {
    arguments.Count(1, 1, "JOURNAL");
    const std::string &name = arguments.Positional()[0];
    const std::string path = Printable(name); // as messages show it
    const bool check = arguments.Has("--check");
    Files files;
    files.in = io.in;
    files.journal = name == "-" ? io.in : std::fopen(name.c_str(), "re");
    if (!files.journal)
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    struct stat status {};
    const int fd = fileno(files.journal);
    const off_t start = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                            ? ftello(files.journal)
                            : -1;
    if (start < 0)
        files.copy = spoolFile();

    size_t transactions = 0;
    Lines checked(files.journal, path, std::numeric_limits<off_t>::max());
    eachEntry(checked, files.copy, [&](Entry &&) { ++transactions; });
    if (transactions == 0)
        throw UsageError(path + " holds no transaction to send");
    FILE *again = files.copy ? files.copy : files.journal;
    if (std::fflush(again) != 0 || fseeko(again, files.copy ? 0 : start, SEEK_SET) != 0)
        throw Failure("cannot read " + path + " again: " + std::strerror(errno));

    OpenAdapter();
    Player player(io, check, !arguments.Has("--no-pauses"));
    Lines lines(again, path, checked.Read());
    try {
        eachEntry(lines, nullptr, [&](Entry &&entry) { player.Take(std::move(entry)); });
    } catch (const UsageError &error) {
        throw Failure(path + " changed while it was sent again: " + error.Message() +
                      "; nothing after it was sent");
    }
    player.Finish();
    if (check)
        std::fprintf(io.out, "%zu transactions sent again, %s\n", player.Sent(),
                     player.Differ() == 0 ? "all answered as the journal recorded"
                                 : (std::to_string(player.Differ()) + " answered otherwise").c_str());
    return player.Differ() == 0 ? 0 : 1;
}

} // namespace tarvek::cli
