// The `tarvek` program: i2c-tools' verbs, whole EEPROM images and journal replay over the
// adapter library's exported calls, and nothing else of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Exception.h"
#include "tarvek.h"

namespace tarvek::cli {

// Where the program reads and writes: the standard streams for the program, memory for tests.
struct Io {
    FILE *in;
    FILE *out;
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
class Failure : public Exception {
public:
    using Exception::Exception;
};

// The arguments after the verb, with the options it knows taken out.
class Arguments {
public:
    Arguments(std::string verb, std::vector<std::string> words)
        : verb_(std::move(verb)), words_(std::move(words)) {}
    // Takes every option of `flags` (no value) and `valued` (a value after it or after '=');
    // anything else that starts with '-' (but a lone '-') is refused.
    void Take(const std::vector<std::string> &flags, const std::vector<std::string> &valued);
    bool Has(const std::string &option) const;
    // The value of an option given with one, or "" and false.
    bool Value(const std::string &option, std::string *value) const;
    const std::vector<std::string> &Positional() const { return positional_; }
    // Refuses fewer than `least` or more than `most` positional arguments.
    void Count(size_t least, size_t most, const std::string &usage) const;
    const std::string &Verb() const { return verb_; }

private:
    std::string verb_;
    std::vector<std::string> words_;
    std::vector<std::string> positional_;
    std::vector<std::pair<std::string, std::string>> options_;
};

enum class Shown { Hex, Decimal };
// A number as i2c-tools take one: decimal or 0x hexadecimal; a leading 0 that i2c-tools
// would read as octal (010 is 8 there) is refused unless both readings agree. `what` names
// the argument in the message.
int64_t Number(const std::string &text, const std::string &what, int64_t least, int64_t most,
               Shown shown = Shown::Hex);
int Slave(const std::string &text, const std::string &what = "SLAVE");
std::string Hex2(unsigned value); // "0x5a"

// The cause of the calling thread's last failed library call.
std::string Cause();
// true when the last failure was a slave not acknowledging its address.
bool NoAcknowledge();

// Opens the adapter TARVEK_ADAPTER names (-a sets it); raises Failure naming the cause.
void OpenAdapter();

// What the open adapter carries (UsbI2CGetLimits); raises Failure when it cannot tell.
UsbI2CLimits AdapterLimits();
// "the CP2112", or "the adapter" where no chip is named.
std::string Carrier(const UsbI2CLimits &limits);
// Of `want` bytes, how many one message carries: a read after a write of its address, a read
// alone, and a write after `leading` bytes of its own (raises Failure when none fit).
size_t ReadAfterWrite(const UsbI2CLimits &limits, size_t want);
size_t ReadAlone(const UsbI2CLimits &limits, size_t want);
size_t WriteAfter(const UsbI2CLimits &limits, size_t leading, size_t want);

// One message of a transfer with its own bytes.
struct Message {
    uint8_t slave = 0;
    bool read = false;
    std::vector<uint8_t> data; // the bytes written, or room for those read
};
// Carries messages as one transaction; false with the library's cause on failure.
bool Transfer(std::vector<Message> &messages);

// i2ctransfer's descriptions ("w2@0x50 0x00 0x10 r4"), from `first` on; `where(i)` names
// word i in a message. Raises UsageError.
std::vector<Message> ParseTransfer(const std::vector<std::string> &words, size_t first,
                                   const std::function<std::string(size_t)> &where);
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

} // namespace tarvek::cli
