// The verbs i2c-tools users know: detect, get, set, dump and transfer, with their outputs.
#include <string>
#include <vector>

#include "Cli.h"

namespace tarvek::cli {
namespace {

// Names a word by its 1-based place, so ParseTransfer's first word is reported as "argument 1".
std::string argumentAt(size_t i) {
    return "argument " + std::to_string(i + 1);
}

// What to do about a slave's silence.
std::string hint() {
    // Empty unless the last failure was a missing acknowledge, so the result can be appended to
    // any message.
    return NoAcknowledge() ? " (is the chip there, at that address? 'tarvek detect' shows who answers)"
                           : "";
}

// A failure that is not a slave's silence ends the verb: the grid or table would otherwise
// show an adapter's fault as an empty bus.
[[noreturn]] void adapterFailed(const std::string &what) {
    throw Failure(what + " failed: " + Cause() + hint());
}

// Whether detect may probe with writes of no data: not where the adapter carries none (as
// i2cdetect reads where the bus has no quick command); -q there is refused before probing.
bool quickWrites(const Arguments &arguments) {
    // When the adapter carries writes of no data, -q needs no check. Otherwise detect probes every
    // address with a read.
    const UsbI2CLimits limits = AdapterLimits();
    if (limits.quick_write)
        return true;
    if (arguments.Has("-q"))
        throw Failure("-q probes with writes of no data, and " + Carrier(limits) +
                      " carries none (-r probes with reads)");
    return false;
}

} // namespace

// Checks every argument, opens the adapter, then probes each address of a 16-column grid over
// 0x00-0x7f, leaving cells outside FIRST..LAST blank. A failure other than a missing acknowledge
// prints the rows so far and ends the verb.
int Detect(Arguments &arguments, const Io &io) {
    if (arguments.Has("-r") && arguments.Has("-q"))
        throw UsageError("-r and -q cannot both be given");
    const Addresses allowed = Allowed(arguments);
    const auto &words = arguments.Positional();
    // A single number is refused. If it is all digits, the message suggests it was meant as a bus
    // number.
    if (words.size() == 1) {
        // i2cdetect's bus number, typed where tarvek takes a range.
        const bool bus = words[0].find_first_not_of("0123456789") == std::string::npos;
        throw UsageError(
            "FIRST needs LAST after it" +
            (bus ? "; the adapter is chosen with -a: did you mean -a i2c-" + words[0] + "?"
                 : std::string()));
    }
    arguments.Count(0, 2, "[FIRST LAST]");
    // i2cdetect's range, and all of it with --all as with its -a.
    int first = allowed == Addresses::All ? 0x00 : 0x08;
    int last = allowed == Addresses::All ? 0x7F : 0x77;
    if (words.size() == 2) {
        // Slave refuses reserved addresses here unless --all is given.
        first = Slave(words[0], "FIRST", allowed);
        last = Slave(words[1], "LAST", allowed);
        if (last < first)
            throw UsageError("LAST " + Hex2(static_cast<unsigned>(last)) + " is below FIRST " +
                             Hex2(static_cast<unsigned>(first)));
    }
    // Opened only after all usage checks, so bad usage sends nothing on the bus.
    OpenAdapter();
    const bool quick = quickWrites(arguments);
    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    for (int row = 0; row < 128; row += 16) {
        char label[8];
        std::snprintf(label, sizeof label, "%02x: ", row);
        grid += label;
        for (int column = 0; column < 16; ++column) {
            const int slave = row + column;
            if (slave < first || slave > last) {
                grid += "   ";
                continue;
            }
            // Example: when the adapter carries empty writes and neither flag is given, 0x50 is
            // probed with a one-byte read and 0x20 with a write of no data. -r reads at every
            // address and -q writes at every address.
            const bool readIt = !quick || arguments.Has("-r") ||
                                (!arguments.Has("-q") && ((slave >= 0x30 && slave <= 0x37) ||
                                                          (slave >= 0x50 && slave <= 0x5F)));
            std::vector<Message> probe(1);
            probe[0].slave = static_cast<uint8_t>(slave);
            probe[0].read = readIt;
            // A read needs one byte of room for the answer. A write probe carries no data, so only
            // the address goes out.
            if (readIt)
                probe[0].data.assign(1, 0);
            if (Transfer(probe)) {
                char cell[8];
                std::snprintf(cell, sizeof cell, "%02x ", slave);
                grid += cell;
            } else if (NoAcknowledge()) {
                grid += "-- ";
            } else {
                // Printed before the throw so that the rows already probed are still shown.
                std::fputs(grid.c_str(), io.out);
                std::fputs("\n", io.out);
                // An adapter that cannot send an address alone says so; a read probe can.
                const bool kind = Cause().find("cannot carry") != std::string::npos;
                adapterFailed(std::string("probing ") + Hex2(static_cast<unsigned>(slave)) +
                              (readIt ? " with a read" : " with a write of no data") +
                              (kind && !readIt ? " (-r probes with reads)" : ""));
            }
        }
        grid += "\n";
    }
    std::fputs(grid.c_str(), io.out);
    return 0;
}

namespace {

enum class Size { Byte, Word };

Size mode(const std::string &word) {
    if (word == "b")
        return Size::Byte;
    if (word == "w")
        return Size::Word;
    throw UsageError("MODE " + Quote(word) + " is neither b (a byte) nor w (a word)");
}

} // namespace

// With REGISTER, writes the register number and then reads in the same transfer, joined by a
// repeated start. Without it, reads from the slave directly.
int Get(Arguments &arguments, const Io &io) {
    arguments.Count(1, 3, "SLAVE [REGISTER [b|w]]");
    const auto &words = arguments.Positional();
    const int slave = FirstSlave(words[0], Allowed(arguments));
    const bool registered = words.size() >= 2;
    // reg stays 0 when no REGISTER is given, and is then never sent.
    const int reg = registered ? static_cast<int>(Number(words[1], "REGISTER", 0, 0xFF)) : 0;
    const Size size = words.size() == 3 ? mode(words[2]) : Size::Byte;
    OpenAdapter();
    std::vector<Message> messages;
    if (registered)
        messages.push_back({static_cast<uint8_t>(slave), false, {static_cast<uint8_t>(reg)}});
    messages.push_back({static_cast<uint8_t>(slave), true,
                        std::vector<uint8_t>(size == Size::Word ? 2 : 1, 0)});
    if (!Transfer(messages))
        adapterFailed("reading " + Hex2(static_cast<unsigned>(slave)) +
                      (registered ? " register " + Hex2(static_cast<unsigned>(reg)) : ""));
    const std::vector<uint8_t> &got = messages.back().data;
    if (size == Size::Word)
        std::fprintf(io.out, "0x%04x\n", got[0] | got[1] << 8);
    else
        std::fprintf(io.out, "0x%02x\n", got[0]);
    return 0;
}

int Set(Arguments &arguments, const Io &) {
    arguments.Count(3, 4, "SLAVE REGISTER VALUE [b|w]");
    const auto &words = arguments.Positional();
    const int slave = FirstSlave(words[0], Allowed(arguments));
    const auto reg = static_cast<uint8_t>(Number(words[1], "REGISTER", 0, 0xFF));
    const Size size = words.size() == 4 ? mode(words[3]) : Size::Byte;
    // MODE is parsed first because it sets VALUE's range: w allows up to 0xFFFF and b up to 0xFF.
    const auto value = static_cast<unsigned>(
        Number(words[2], "VALUE", 0, size == Size::Word ? 0xFFFF : 0xFF));
    // One write message holding the register, the low byte and, for w, the high byte. Example: w
    // 0x1234 to register 0x10 sends 0x10 0x34 0x12.
    std::vector<Message> messages{{static_cast<uint8_t>(slave), false, {reg, static_cast<uint8_t>(value)}}};
    if (size == Size::Word)
        messages[0].data.push_back(static_cast<uint8_t>(value >> 8));
    OpenAdapter();
    if (!Transfer(messages))
        adapterFailed("writing " + Hex2(value) + " to " + Hex2(static_cast<unsigned>(slave)) +
                      " register " + Hex2(reg));
    return 0;
}

// Reads each register with its own write-then-read transfer. A register that does not acknowledge
// shows XX and the table goes on, while any other failure stops it. After the table is printed,
// any unread register makes the verb fail.
int Dump(Arguments &arguments, const Io &io) {
    arguments.Count(1, 2, "SLAVE [FIRST-LAST]");
    const auto &words = arguments.Positional();
    const int slave = FirstSlave(words[0], Allowed(arguments));
    int first = 0x00;
    int last = 0xFF;
    if (words.size() == 2) {
        const size_t dash = words[1].find('-');
        if (dash == std::string::npos)
            throw UsageError("range " + Quote(words[1]) + " is not FIRST-LAST (0x10-0x1f)");
        first = static_cast<int>(Number(words[1].substr(0, dash), "FIRST", 0, 0xFF));
        last = static_cast<int>(Number(words[1].substr(dash + 1), "LAST", 0, 0xFF));
        if (last < first)
            throw UsageError("range " + Quote(words[1]) + ": LAST is below FIRST");
    }
    OpenAdapter();
    // Only entries from FIRST to LAST are written, and the text column reads only those.
    int values[256];
    size_t failed = 0;
    std::string cause;
    std::string table = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    // Rows start on a multiple of 16. Example: FIRST 0x13 starts row 0x10, with 0x10-0x12 left
    // blank.
    for (int row = first & ~15; row <= last; row += 16) {
        char label[8];
        std::snprintf(label, sizeof label, "%02x: ", row);
        table += label;
        for (int column = 0; column < 16; ++column) {
            const int reg = row + column;
            if (reg < first || reg > last) {
                table += "   ";
                continue;
            }
            std::vector<Message> messages{{static_cast<uint8_t>(slave), false, {static_cast<uint8_t>(reg)}},
                                          {static_cast<uint8_t>(slave), true, {0}}};
            if (Transfer(messages)) {
                values[reg] = messages[1].data[0];
                char cell[8];
                std::snprintf(cell, sizeof cell, "%02x ", values[reg]);
                table += cell;
            } else if (NoAcknowledge()) {
                values[reg] = -1;
                table += "XX ";
                ++failed;
                // Only the cause of the last missing acknowledge is kept, for the summary.
                cause = Cause();
            } else {
                std::fputs(table.c_str(), io.out);
                std::fputs("\n", io.out);
                adapterFailed("reading " + Hex2(static_cast<unsigned>(slave)) + " register " +
                              Hex2(static_cast<unsigned>(reg)));
            }
        }
        table += "   ";
        for (int column = 0; column < 16; ++column) {
            const int reg = row + column;
            // -2 marks a cell outside the range and -1 a failed read; both lie below any byte
            // value.
            const int value = reg < first || reg > last ? -2 : values[reg];
            // Example: 0x41 shows 'A', 0x00 and 0xFF show '.', 0x0a shows '?', and a failed read
            // shows 'X'.
            table += value == -2                    ? ' '
                     : value == -1                  ? 'X'
                     : value == 0x00 || value == 0xFF ? '.'
                     : value < 32 || value >= 127   ? '?'
                                                    : static_cast<char>(value);
        }
        table += "\n";
    }
    std::fputs(table.c_str(), io.out);
    if (failed > 0)
        throw Failure(std::to_string(failed) + " of " + std::to_string(last - first + 1) +
                      " registers of " + Hex2(static_cast<unsigned>(slave)) +
                      " could not be read: " + cause);
    return 0;
}

// Parses every description before opening the adapter. Without -v, prints the bytes of each read
// message, one line per message. With -v, lists every message, including writes and their data.
int TransferVerb(Arguments &arguments, const Io &io) {
    std::vector<Message> messages =
        ParseTransfer(arguments.Positional(), 0, argumentAt, Allowed(arguments));
    OpenAdapter();
    if (!Transfer(messages))
        throw Failure("sending the messages failed: " + Cause() + hint());
    if (!arguments.Has("-v")) {
        std::fputs(ReadBytesText(messages).c_str(), io.out);
        return 0;
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        std::fprintf(io.out, "msg %zu: addr 0x%02x, %s, len %zu", i, m.slave,
                     m.read ? "read" : "write", m.data.size());
        if (!m.data.empty())
            std::fprintf(io.out, ", buf %s", BytesText(m.data).c_str());
        std::fputs("\n", io.out);
    }
    return 0;
}

} // namespace tarvek::cli
