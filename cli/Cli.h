// The `tarvek` program: i2c-tools' verbs, whole EEPROM images and journal replay over the
// adapter library's exported calls, and nothing else of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Bus.h"
#include "Exception.h"
#include "core/Printable.h"
#include "tarvek.h"

namespace tarvek::cli {

// Where the program reads and writes: the standard streams for the program, memory for tests.
struct Io {
    FILE *in;
    FILE *out; // what cannot be written here fails the verb
    FILE *err;
    bool inTerminal;  // standard input is a terminal
    bool outTerminal; // binary output would land on a terminal
    bool errTerminal; // a progress bar and a summary go to standard error
};

// Runs one command line; the exit status: 0 done, 1 the bus, the chip or a file failed, 2 bad
// usage (nothing was sent). `words` are the arguments after the program's name.
int Run(std::vector<std::string> words, const Io &io);
int Main(int argc, char **argv, const Io &io);

// Bad usage: said with a hint to --help, exit 2; raised before anything goes to the bus.
class UsageError : public Exception {
public:
    using Exception::Exception;
};
// The adapter, the bus, the chip or a file failed: exit 1.
using eeprom::Failure;

// An option that takes a value (after it or after '='), and what that value is, for the
// refusal of one given none.
struct Valued {
    Valued(const char *name, const char *value = "a value") : name(name), value(value) {}
    std::string name;
    std::string value;
};

// The words of a command line, with the options named taken out: the one parser of the
// program's options before its verb and after it.
class Arguments {
public:
    // `verb` names the command line's verb in refusals; "" before the verb.
    Arguments(std::string verb, std::vector<std::string> words)
        : verb_(std::move(verb)), words_(std::move(words)) {}
    // How far options are taken: to the end, every other word positional and "--" ending the
    // options; or up to the first positional word (the verb) or a help or version flag, the
    // words from there on left positional as they are.
    enum class Until { End, Positional };
    // Takes every option of `flags` (no value) and `valued`; anything else that starts with
    // '-' (but a lone '-') is refused.
    void Take(const std::vector<std::string> &flags, const std::vector<Valued> &valued,
              Until until = Until::End);
    bool Has(const std::string &option) const;
    // The value of an option given with one, or "" and false; given twice, the values must agree.
    bool Value(const std::string &option, std::string *value) const;
    // The value given last, for an option a later word overrides.
    bool Last(const std::string &option, std::string *value) const;
    const std::vector<std::string> &Positional() const { return positional_; }
    // "--" ended the options.
    bool Ended() const { return ended_; }
    // Refuses fewer than `least` or more than `most` positional arguments.
    void Count(size_t least, size_t most, const std::string &usage) const;
    const std::string &Verb() const { return verb_; }

private:
    std::string verb_;
    std::vector<std::string> words_;
    std::vector<std::string> positional_;
    std::vector<std::pair<std::string, std::string>> options_;
    bool ended_ = false;
};
// -h or --help.
bool IsHelp(const std::string &word);

enum class Shown { Hex, Decimal };
// A number as i2c-tools take one: decimal or 0x hexadecimal; a leading 0 that i2c-tools
// would read as octal (010 is 8 there) is refused unless both readings agree. `what` names
// the argument in the message.
int64_t Number(const std::string &text, const std::string &what, int64_t least, int64_t most,
               Shown shown = Shown::Hex);
// Whether the addresses I2C reserves (0x00-0x07: general call, CBUS, high-speed codes;
// 0x78-0x7f: 10-bit addressing and future use) may be sent to, as i2c-tools' -a allows them.
enum class Addresses { Regular, All };
// A slave address; a reserved one is refused unless `allowed` is All.
int Slave(const std::string &text, const std::string &what = "SLAVE",
          Addresses allowed = Addresses::Regular);
// SLAVE as the first word of get, set and dump: a small number there is most likely the bus
// number i2c-tools take first, and the refusal says where the adapter goes.
int FirstSlave(const std::string &text, Addresses allowed);
// The addresses a verb given --all may send to.
Addresses Allowed(const class Arguments &arguments);
// Text from outside (an argument, a file name) as it stands in a message: quoted, its
// control characters escaped as the library escapes them.
std::string Quote(const std::string &text);
using eeprom::Hex2; // "0x5a"

using eeprom::Cause;
using eeprom::NoAcknowledge;

// Opens the adapter TARVEK_ADAPTER names (-a sets it); raises Failure naming the cause.
void OpenAdapter();

using eeprom::AdapterLimits;
using eeprom::Carrier;

using eeprom::Message;
using eeprom::Transfer;

// i2ctransfer's descriptions ("w2@0x50 0x00 0x10 r4"), from `first` on; `where(i)` names
// word i in a message. Raises UsageError.
std::vector<Message> ParseTransfer(const std::vector<std::string> &words, size_t first,
                                   const std::function<std::string(size_t)> &where,
                                   Addresses allowed = Addresses::All);
// The read messages' bytes as i2ctransfer prints them, a line a message.
std::string ReadBytesText(const std::vector<Message> &messages);
std::string BytesText(const std::vector<uint8_t> &bytes);

// A progress bar on standard error while it is a terminal; nothing otherwise.
class Progress {
public:
    Progress(const Io &io, const std::string &what, size_t total);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    void Add(size_t bytes);
    void Done();

private:
    void draw(bool last);
    const Io &io_;
    std::string what_;
    size_t total_;
    size_t done_ = 0;
    int64_t startNs_;
    int64_t drawnNs_ = 0;
    bool finished_ = false;
};
// The bar's line for `done` of `total` bytes after `seconds`, without its carriage return.
std::string ProgressLine(const std::string &what, size_t done, size_t total, double seconds);

// The verbs.
int Detect(Arguments &arguments, const Io &io);
int Get(Arguments &arguments, const Io &io);
int Set(Arguments &arguments, const Io &io);
int Dump(Arguments &arguments, const Io &io);
int TransferVerb(Arguments &arguments, const Io &io);
int EepromVerb(Arguments &arguments, const Io &io);
int Replay(Arguments &arguments, const Io &io);

// A verb: what runs it, the options it takes (besides -a and -y, which every verb takes), its
// line in tarvek --help and its own help.
struct Verb {
    const char *name;
    int (*run)(Arguments &, const Io &);
    std::vector<std::string> flags;
    std::vector<Valued> valued;
    const char *summary;
    const char *help;
};
// The verb of that name, or nullptr.
const Verb *FindVerb(const std::string &name);
// The verbs' names, "detect, get, ...".
std::string VerbNames();
// What tarvek --help prints.
std::string Usage();

} // namespace tarvek::cli
