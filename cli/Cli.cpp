/*
 * Runs the command line. run reads the options before the verb, looks the verb up in kVerbs,
 * answers help, and takes -a and -y after the verb. It then calls the verb with an Arguments
 * holding the remaining words. The verbs share the helpers here: Number, Slave and FirstSlave
 * parse and range-check numbers and addresses, ParseTransfer turns i2ctransfer-style words into
 * Messages, and Transfer passes them to UsbI2CTransfer once OpenAdapter has succeeded. A
 * UsageError becomes exit status 2 and a Failure becomes 1, each with a line on the error stream,
 * and Run then checks that standard output was really written. Progress draws its bar only when
 * the error stream is a terminal.
 */
#include "Cli.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvek::cli {
namespace {

// One entry of the verb table: its name on the command line, the function run with the remaining
// words, and the text that --help prints.
struct Verb {
    const char *name;
    int (*run)(Arguments &, const Io &);
    const char *help;
};

const Verb kVerbs[] = {
    {"detect", Detect,
     "Usage: tarvek detect [-a ADAPTER] [-y] [-r|-q] [--all] [FIRST LAST]\n"
     "Probes every slave address from FIRST to LAST (0x08 to 0x77 unless given; with --all\n"
     "the reserved 0x00-0x07 and 0x78-0x7f too, and all of them unless given) and prints the\n"
     "grid i2cdetect prints: the address where a slave answered, --\n"
     "where none did. -q probes with a write of no data, -r with a read of one byte; without\n"
     "either, 0x30-0x37 and 0x50-0x5f are read (EEPROMs and write-protected parts), the rest\n"
     "written.\n"},
    {"get", Get,
     "Usage: tarvek get [-a ADAPTER] [-y] [--all] SLAVE [REGISTER [b|w]]\n"
     "Reads a byte from SLAVE, or its REGISTER (the register written, then read after a\n"
     "repeated start): b a byte, printed 0xNN; w a word, low byte first, printed 0xNNNN.\n"},
    {"set", Set,
     "Usage: tarvek set [-a ADAPTER] [-y] [--all] SLAVE REGISTER VALUE [b|w]\n"
     "Writes VALUE to REGISTER of SLAVE in one message: b a byte (the default), w a word,\n"
     "low byte first.\n"},
    {"dump", Dump,
     "Usage: tarvek dump [-a ADAPTER] [-y] [--all] SLAVE [FIRST-LAST]\n"
     "Reads registers FIRST to LAST (0x00-0xff unless given) of SLAVE one at a time and prints\n"
     "the table i2cdump prints: hexadecimal, then the bytes as text (. for 0x00 and 0xff, ?\n"
     "for other bytes that are not printable, XX and X where a read failed).\n"},
    {"transfer", TransferVerb,
     "Usage: tarvek transfer [-a ADAPTER] [-y] [-v] [--all] DESC [DATA...] [DESC [DATA...]]...\n"
     "Sends the messages as one transaction, joined by repeated starts, as i2ctransfer does.\n"
     "DESC is rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]; the first names its address, later ones\n"
     "keep the one before unless they name their own. A write is followed by LENGTH data\n"
     "bytes; a byte may end the message with a suffix that fills the rest: = the same value,\n"
     "+ counting up, - counting down, p a pseudo-random sequence seeded by the value.\n"
     "What each read returns is printed, a line a message; -v prints every message.\n"
     "At most 42 messages, 32768 bytes each (an adapter may carry fewer).\n"},
    {"eeprom", EepromVerb,
     "Usage: tarvek eeprom read   --chip NAME [--slave 0x50] [--offset N] [--length N] FILE|-\n"
     "       tarvek eeprom write  --chip NAME [--slave 0x50] [--offset N] [--length N]\n"
     "                            [--changed-only] [--no-verify] FILE|-\n"
     "       tarvek eeprom verify --chip NAME [--slave 0x50] [--offset N] [--length N] FILE|-\n"
     "       tarvek eeprom detect [--slave 0x50]\n"
     "Reads a 24Cxx EEPROM into FILE, writes FILE onto it, or compares the two (- is standard\n"
     "output or input). A write goes a page at a time, each page's write cycle waited out by\n"
     "polling the chip until it answers, and is read back and compared unless --no-verify;\n"
     "--changed-only reads the chip first and writes only the pages that differ. detect finds\n"
     "the chip's size by reading alone, from where its addresses wrap around. A signal\n"
     "(SIGINT, SIGTERM, SIGHUP) during a write stops it between pages and says how far it\n"
     "went; the exit status is then 128 and the signal's number. --slave takes a reserved\n"
     "address (0x00-0x07, 0x78-0x7f) only with --all.\n"
     "Chips: 24C01 24C02 24C04 24C08 24C16 24C32 24C64 24C128 24C256 24C512 24C1024 24CM02\n"},
    {"replay", Replay,
     "Usage: tarvek replay [-a ADAPTER] [--check] [--no-pauses] JOURNAL|-\n"
     "Sends every transaction and clock setting of JOURNAL (a TARVEK_JOURNAL file) again, in\n"
     "order. An EEPROM's polling after a write is sent again until the chip answers. With\n"
     "--check, what each transaction returns is compared with what the journal recorded and\n"
     "every difference is listed; the exit status is 0 only when the board answered the same.\n"
     "The journal's pauses are kept, each up to a second, unless --no-pauses.\n"},
};

const char kUsage[] =
    "Usage: tarvek [-a ADAPTER] VERB [ARGUMENTS]\n"
    "The I2C bench on the command line, on every adapter the tarvek library reaches.\n"
    "\n"
    "  detect    the bus grid, as i2cdetect prints it\n"
    "  get       read a byte or a register, as i2cget\n"
    "  set       write a register, as i2cset\n"
    "  dump      read 256 registers, as i2cdump\n"
    "  transfer  messages joined by repeated starts, as i2ctransfer\n"
    "  eeprom    read, write, verify or detect a 24Cxx EEPROM\n"
    "  replay    send a journal again, and check what the board answers\n"
    "\n"
    "-a ADAPTER chooses the adapter as TARVEK_ADAPTER does: sim, i2c-N, /dev/i2c-N, ch341,\n"
    "ch341:BUS-PORT, ftdi, ftdi:BUS-PORT[:A|:B]; without it the first adapter found.\n"
    "-y is taken and changes nothing (tarvek never asks). The reserved addresses 0x00-0x07 and\n"
    "0x78-0x7f are refused unless --all is given. -- ends the options.\n"
    "'tarvek VERB --help' says more.\n"
    "Exit status: 0 done, 1 the bus, the chip or a file failed (standard output included),\n"
    "2 bad usage (nothing was sent), 128 and a signal's number for an interrupted EEPROM write.\n";

// Returns nullptr for a word that names no verb, which run reports as bad usage.
const Verb *findVerb(const std::string &name) {
    for (const Verb &verb : kVerbs)
        if (name == verb.name)
            return &verb;
    return nullptr;
}

bool isHelp(const std::string &word) {
    return word == "-h" || word == "--help";
}

} // namespace

// After "--", every word is positional. A known flag is taken only without "="; a valued option
// takes "=value" or the next word. Any other word starting with '-' is refused.
void Arguments::Take(const std::vector<std::string> &flags, const std::vector<std::string> &valued) {
    const auto known = [](const std::vector<std::string> &list, const std::string &name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    bool options = true;
    for (size_t i = 0; i < words_.size(); ++i) {
        const std::string &word = words_[i];
        if (options && word == "--") {
            options = false;
            continue;
        }
        if (!options || word.size() < 2 || word[0] != '-') {
            positional_.push_back(word);
            continue;
        }
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        // A flag written as "name=value" is not taken as a flag; it is refused unless the name is
        // also a valued option.
        if (known(flags, name) && equals == std::string::npos) {
            options_.push_back({name, ""});
        } else if (known(valued, name)) {
            if (equals != std::string::npos) {
                options_.push_back({name, word.substr(equals + 1)});
            } else {
                if (i + 1 >= words_.size())
                    throw UsageError("option " + name + " needs a value");
                options_.push_back({name, words_[++i]});
            }
        } else {
            throw UsageError("'" + verb_ + "' has no option " + Quote(word));
        }
    }
}

bool Arguments::Has(const std::string &option) const {
    return std::any_of(options_.begin(), options_.end(),
                       [&](const auto &given) { return given.first == option; });
}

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

void Arguments::Count(size_t least, size_t most, const std::string &usage) const {
    if (positional_.size() < least)
        throw UsageError("'" + verb_ + "' needs " + usage);
    if (positional_.size() > most)
        throw UsageError("'" + verb_ + "' takes " + usage + "; " + Quote(positional_[most]) +
                         " is one too many");
}

// Always at least two hexadecimal digits: 5 gives "0x05" and 0x1234 gives "0x1234".
std::string Hex2(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// Accepts decimal, or hexadecimal after 0x, and checks least..most. Limits in error messages are
// shown in hexadecimal unless Shown::Decimal is given.
int64_t Number(const std::string &text, const std::string &what, int64_t least, int64_t most,
               Shown shown) {
    const auto show = [shown](int64_t value) {
        if (shown == Shown::Decimal)
            return std::to_string(value);
        char out[24];
        std::snprintf(out, sizeof out, "0x%02llx", static_cast<unsigned long long>(value));
        return std::string(out);
    };
    const std::string quoted = what + " " + Quote(text);
    // "0x" alone has only two characters, so it is read as decimal digits and refused as not a
    // number.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos)
        throw UsageError(quoted + " is not a number (decimal, or hexadecimal after 0x)");
    // Leading zeros are skipped before counting. More than 12 significant digits are refused as
    // out of range before stoll, which keeps stoll within int64_t. Example: "0x0000ff" has 2
    // significant digits and passes.
    const size_t significant = std::min(digits.find_first_not_of('0'), digits.size());
    if (digits.size() - significant > 12)
        throw UsageError(quoted + " is outside " + show(least) + " to " + show(most));
    const int64_t value = std::stoll(digits, nullptr, hex ? 16 : 10);
    // Example: "010" is 8 in octal but 10 here, so it is refused and the message names 8. "00" is
    // 0 either way and is accepted. "09" has no octal reading and is refused without a number.
    if (!hex && digits.size() > 1 && digits[0] == '0') {
        const bool octal = digits.find_first_of("89") == std::string::npos;
        if (!octal || std::stoll(digits, nullptr, 8) != value)
            throw UsageError(quoted + " starts with 0, which i2c-tools read as octal" +
                             (octal ? " (" + std::to_string(std::stoll(digits, nullptr, 8)) + ")" : "") +
                             ": write it without the 0, or in hexadecimal after 0x");
    }
    if (value < least || value > most)
        throw UsageError(quoted + " is outside " + show(least) + " to " + show(most));
    return value;
}

std::string Quote(const std::string &text) {
    return "'" + Printable(text) + "'";
}

namespace {
// Reserved means outside 0x08..0x77.
bool reserved(int slave) {
    return slave < 0x08 || slave > 0x77;
}
std::string refusedReserved(const std::string &text, const std::string &what, int slave) {
    return what + " " + Quote(text) + " is a reserved address (" +
           (slave < 0x08 ? "0x00-0x07: the general call, CBUS and high-speed codes"
                         : "0x78-0x7f: 10-bit addressing and future use") +
           "); --all sends to it";
}
} // namespace

// The range is always 0x00-0x7F. Reserved addresses are refused only under Addresses::Regular, and
// the error names the argument by what.
int Slave(const std::string &text, const std::string &what, Addresses allowed) {
    const int slave = static_cast<int>(Number(text, what, 0x00, 0x7F));
    if (allowed == Addresses::Regular && reserved(slave))
        throw UsageError(refusedReserved(text, what, slave));
    return slave;
}

// Parses with All and then checks for reserved addresses itself, so that a low number gets the
// bus-number hint. Example: "tarvek get 1 0x50" reads 1 as SLAVE and suggests -a i2c-1.
int FirstSlave(const std::string &text, Addresses allowed) {
    const int slave = Slave(text, "SLAVE", Addresses::All);
    if (allowed == Addresses::Regular && reserved(slave))
        throw UsageError(refusedReserved(text, "SLAVE", slave) +
                         (slave < 0x08 ? "; the adapter is chosen with -a, not by a bus number "
                                         "first: did you mean -a i2c-" +
                                             std::to_string(slave) + "?"
                                       : ""));
    return slave;
}

Addresses Allowed(const Arguments &arguments) {
    return arguments.Has("--all") ? Addresses::All : Addresses::Regular;
}

// Falls back to a fixed text when the library returns null or an empty string.
std::string Cause() {
    const char *cause = UsbLastError(0);
    return cause && *cause ? cause : "the library gave no cause";
}

// Verbs treat only this kind of failure as a slave's silence; every other failure ends them.
bool NoAcknowledge() {
    return UsbLastFailure(0) == TARVEK_NO_ACKNOWLEDGE;
}

void OpenAdapter() {
    if (!UsbInit(0))
        throw Failure("no adapter was opened: " + Cause() +
                      "\n(choose one with -a ADAPTER or TARVEK_ADAPTER: sim, i2c-N, ch341, ftdi; "
                      "tarvek --help)");
}

// The library's list points into each Message's data, so reads land in messages in place. The
// vectors must keep their size until the call returns. Empty data goes as nullptr with length 0.
bool Transfer(std::vector<Message> &messages) {
    std::vector<UsbI2CMessage> list;
    list.reserve(messages.size());
    for (Message &m : messages)
        list.push_back({m.slave, static_cast<uint8_t>(m.read), static_cast<int32_t>(m.data.size()),
                        m.data.empty() ? nullptr : m.data.data()});
    return UsbI2CTransfer(0, list.data(), static_cast<int32_t>(list.size()));
}

std::string BytesText(const std::vector<uint8_t> &bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += Hex2(byte);
    }
    return text;
}

std::string ReadBytesText(const std::vector<Message> &messages) {
    std::string text;
    for (const Message &m : messages)
        if (m.read)
            text += BytesText(m.data) + "\n";
    return text;
}

// Each description word is rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS], and a write is followed by
// LENGTH data words. first is the index of the first description, and where names an index in
// error messages. Example: "w2@0x50 0x00 0x10 r4" gives a two-byte write to 0x50, then a four-byte
// read from 0x50.
std::vector<Message> ParseTransfer(const std::vector<std::string> &words, size_t first,
                                   const std::function<std::string(size_t)> &where,
                                   Addresses allowed) {
    constexpr size_t kMostMessages = 42;
    constexpr int64_t kMostBytes = 32768;
    std::vector<Message> messages;
    int slave = -1;
    size_t i = first;
    // An empty list is refused, so the result always holds at least one message.
    if (i >= words.size())
        throw UsageError("no message given (rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS])");
    while (i < words.size()) {
        const std::string &desc = words[i];
        const std::string at = where(i);
        if (desc.empty() || (desc[0] != 'r' && desc[0] != 'w'))
            throw UsageError(at + " " + Quote(desc) +
                             " is not a message (rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS])");
        if (messages.size() == kMostMessages)
            throw UsageError(at + ": at most " + std::to_string(kMostMessages) +
                             " messages go in one transfer");
        Message m;
        m.read = desc[0] == 'r';
        const size_t atSign = desc.find('@');
        // Example: for "r2@0x50", atSign is 2 and the length is "2"; for "r2", the length is the
        // rest of the word.
        const std::string length = desc.substr(1, atSign == std::string::npos ? desc.npos : atSign - 1);
        const int64_t count = Number(length, at + " " + Quote(desc) + ": the length",
                                     m.read ? 1 : 0, kMostBytes, Shown::Decimal);
        // slave starts at -1, meaning no address named yet. A later message without @ keeps the
        // address of the one before.
        if (atSign != std::string::npos)
            slave =
                Slave(desc.substr(atSign + 1), at + " " + Quote(desc) + ": the address", allowed);
        else if (slave < 0)
            throw UsageError(at + " " + Quote(desc) +
                             " names no address: the first message "
                             "needs @ADDRESS");
        m.slave = static_cast<uint8_t>(slave);
        ++i;
        if (m.read) {
            m.data.assign(static_cast<size_t>(count), 0);
        } else {
            while (m.data.size() < static_cast<size_t>(count)) {
                if (i >= words.size())
                    throw UsageError(at + " " + Quote(desc) + " has " +
                                     std::to_string(m.data.size()) + " of its " +
                                     std::to_string(count) + " data bytes");
                std::string byte = words[i];
                const std::string byteAt = where(i);
                char suffix = 0;
                // A suffix fills the rest of the message. Example: in a w4, "0x10+" gives 0x10
                // 0x11 0x12 0x13; "0xff+" wraps around to 0x00; "5=" repeats 5.
                if (!byte.empty() && std::strchr("=+-p", byte.back())) {
                    suffix = byte.back();
                    byte.pop_back();
                }
                int value = static_cast<int>(
                    Number(byte, byteAt + " " + Quote(words[i]) + ": a data byte", 0, 0xFF));
                ++i;
                if (!suffix) {
                    m.data.push_back(static_cast<uint8_t>(value));
                    continue;
                }
                // The rest of the message, from this byte on.
                while (m.data.size() < static_cast<size_t>(count)) {
                    m.data.push_back(static_cast<uint8_t>(value));
                    if (suffix == '+')
                        value = (value + 1) & 0xFF;
                    else if (suffix == '-')
                        value = (value - 1) & 0xFF;
                    else if (suffix == 'p') {
                        // an 8-bit add-xor-rotate sequence, i2ctransfer's
                        value = ((value ^ 27) + 13) & 0xFF;
                        value = ((value << 1) | (value >> 7)) & 0xFF;
                    }
                }
            }
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

namespace {
// The monotonic clock keeps the rate unaffected by changes to the wall clock.
int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

// Example: 512 of 2048 bytes fills 6 of the 24 cells, and a total of 0 draws a full bar. The rate
// is done over seconds, shown in B/s, then KiB/s and MiB/s from 1024 upward.
std::string ProgressLine(const std::string &what, size_t done, size_t total, double seconds) {
    constexpr size_t kWidth = 24;
    const size_t filled = total ? done * kWidth / total : kWidth;
    std::string line = what + " [" + std::string(filled, '#') + std::string(kWidth - filled, '-') +
                       "] " + std::to_string(done) + "/" + std::to_string(total) + " bytes";
    if (seconds > 0) {
        char rate[32];
        const double perSecond = static_cast<double>(done) / seconds;
        if (perSecond >= 1024 * 1024)
            std::snprintf(rate, sizeof rate, "  %.1f MiB/s", perSecond / (1024 * 1024));
        else if (perSecond >= 1024)
            std::snprintf(rate, sizeof rate, "  %.1f KiB/s", perSecond / 1024);
        else
            std::snprintf(rate, sizeof rate, "  %.0f B/s", perSecond);
        line += rate;
    }
    return line;
}

// The clock starts at construction, so the rate counts from here.
Progress::Progress(const Io &io, const std::string &what, size_t total)
    : io_(io), what_(what), total_(total), startNs_(nowNs()) {}

// Finishing in the destructor gives a bar left midway, for example by an exception, its closing
// newline.
Progress::~Progress() {
    Done();
}

// done_ is clamped at total_, so over-counting never draws past a full bar. Redraws happen at most
// once per 100 ms after the last one.
void Progress::Add(size_t bytes) {
    done_ = std::min(total_, done_ + bytes);
    const int64_t now = nowNs();
    if (now - drawnNs_ >= 100000000) // ten times a second is enough to see it move
        draw(false);
}

void Progress::Done() {
    // Only draw sets drawnNs_, so the final line is drawn only if some line was drawn before.
    // finished_ makes every later call do nothing.
    if (!finished_ && io_.errTerminal && drawnNs_ != 0)
        draw(true);
    finished_ = true;
}

void Progress::draw(bool last) {
    // Nothing is drawn when the error stream is not a terminal, which keeps escape codes out of
    // redirected output.
    if (!io_.errTerminal || finished_)
        return;
    drawnNs_ = nowNs();
    const double seconds = static_cast<double>(drawnNs_ - startNs_) / 1e9;
    // "\033[K" clears what a longer line before left.
    std::fprintf(io_.err, "\r%s\033[K%s", ProgressLine(what_, done_, total_, seconds).c_str(),
                 last ? "\n" : "");
    std::fflush(io_.err);
}

// Drops argv[0], the program's name.
int Main(int argc, char **argv, const Io &io) {
    return Run(std::vector<std::string>(argv + 1, argv + argc), io);
}

namespace {

// What the verb printed must have reached standard output: a full disk or a closed
// descriptor fails the verb instead of passing for success.
int written(int status, const Io &io) {
    // errno is cleared so that only an error from this flush is reported.
    errno = 0;
    const bool out = std::fflush(io.out) == 0 && !std::ferror(io.out);
    if (out || status != 0) // a failure already said
        return status;
    const int error = errno;
    std::fprintf(io.err, "tarvek: cannot write standard output%s%s\n", error ? ": " : "",
                 error ? std::strerror(error) : "");
    return 1;
}

int run(std::vector<std::string> words, const Io &io) {
    std::string adapter;
    size_t i = 0;
    bool ended = false; // "--" came: every word after it is an argument
    try {
        // Options before the verb: -a and -y, as after it.
        for (; i < words.size() && words[i].size() > 1 && words[i][0] == '-'; ++i) {
            if (words[i] == "--") {
                ended = true;
                ++i;
                break;
            }
            if (isHelp(words[i])) {
                std::fputs(kUsage, io.out);
                return 0;
            }
            if (words[i] == "--version") {
                std::fputs("tarvek " TARVEK_PROGRAM_VERSION "\n", io.out);
                return 0;
            }
            if (words[i] == "-y")
                continue;
            // A -a with no word after it falls through to the throw below.
            if (words[i] == "-a" && i + 1 < words.size()) {
                adapter = words[++i];
                continue;
            }
            throw UsageError(words[i] == "-a" ? "option -a needs an adapter"
                                              : "unknown option " + Quote(words[i]));
        }
        // Without a verb, the usage goes to the error stream and the exit status is 2.
        if (i == words.size()) {
            std::fputs(kUsage, io.err);
            return 2;
        }
        const Verb *verb = findVerb(words[i]);
        if (!verb)
            throw UsageError(Quote(words[i]) +
                             " is not a verb (detect, get, set, dump, transfer, eeprom, replay)");
        std::vector<std::string> rest(words.begin() + static_cast<long>(i) + 1, words.end());
        // A "--" given before the verb is put back, so the verb's parser still takes every word as
        // an argument and the scans below stop at it.
        if (ended)
            rest.insert(rest.begin(), "--");
        // Help after the verb is answered before any other option is checked, but not once "--"
        // has come.
        for (const std::string &word : rest) {
            if (word == "--")
                break;
            if (isHelp(word)) {
                std::fputs(verb->help, io.out);
                return 0;
            }
        }
        // -a given after the verb wins over the one before it.
        std::vector<std::string> kept;
        for (size_t k = 0; k < rest.size(); ++k) {
            if (rest[k] == "--") {
                kept.insert(kept.end(), rest.begin() + static_cast<long>(k), rest.end());
                break;
            }
            // -y is dropped here so that no verb has to know it.
            if (rest[k] == "-y")
                continue;
            if (rest[k] == "-a") {
                if (k + 1 >= rest.size())
                    throw UsageError("option -a needs an adapter");
                adapter = rest[++k];
                continue;
            }
            kept.push_back(rest[k]);
        }
        if (!adapter.empty())
            setenv("TARVEK_ADAPTER", adapter.c_str(), 1);
        Arguments arguments(verb->name, kept);
        try {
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
        // Standard output is flushed first, so what the verb printed, such as a partial grid,
        // appears before the error.
        std::fflush(io.out);
        std::fprintf(io.err, "tarvek: %s\n", error.Message().c_str());
        return 1;
    }
}

} // namespace

// Wrapping run lets a failed write of standard output turn a success into exit status 1.
int Run(std::vector<std::string> words, const Io &io) {
    return written(run(std::move(words), io), io);
}

} // namespace tarvek::cli
