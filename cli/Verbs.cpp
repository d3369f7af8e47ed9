// The verbs: the one table of their names, their options and their help.
#include "Cli.h"

namespace tarvek::cli {
namespace {

// Each verb is given by its name, its handler, the options it takes, a second list holding those
// its usage shows with a value, its one-line summary and its full help. The table's order is the
// order in which Usage lists the verbs and VerbNames joins them, so a new verb belongs here and
// nowhere else.
const Verb kVerbs[] = {
    {"detect",
     Detect,
     {"-r", "-q", "--all"},
     {},
     "the bus grid, as i2cdetect prints it",
     "Usage: tarvek detect [-a ADAPTER] [-y] [-r|-q] [--all] [FIRST LAST]\n"
     "Probes every slave address from FIRST to LAST (0x08 to 0x77 unless given; with --all\n"
     "the reserved 0x00-0x07 and 0x78-0x7f too, and all of them unless given) and prints the\n"
     "grid i2cdetect prints: the address where a slave answered, --\n"
     "where none did. -q probes with a write of no data, -r with a read of one byte; without\n"
     "either, 0x30-0x37 and 0x50-0x5f are read (EEPROMs and write-protected parts), the rest\n"
     "written.\n"},
    {"get",
     Get,
     {"--all"},
     {},
     "read a byte or a register, as i2cget",
     "Usage: tarvek get [-a ADAPTER] [-y] [--all] SLAVE [REGISTER [b|w]]\n"
     "Reads a byte from SLAVE, or its REGISTER (the register written, then read after a\n"
     "repeated start): b a byte, printed 0xNN; w a word, low byte first, printed 0xNNNN.\n"},
    {"set",
     Set,
     {"--all"},
     {},
     "write a register, as i2cset",
     "Usage: tarvek set [-a ADAPTER] [-y] [--all] SLAVE REGISTER VALUE [b|w]\n"
     "Writes VALUE to REGISTER of SLAVE in one message: b a byte (the default), w a word,\n"
     "low byte first.\n"},
    {"dump",
     Dump,
     {"--all"},
     {},
     "read 256 registers, as i2cdump",
     "Usage: tarvek dump [-a ADAPTER] [-y] [--all] SLAVE [FIRST-LAST]\n"
     "Reads registers FIRST to LAST (0x00-0xff unless given) of SLAVE one at a time and prints\n"
     "the table i2cdump prints: hexadecimal, then the bytes as text (. for 0x00 and 0xff, ?\n"
     "for other bytes that are not printable, XX and X where a read failed).\n"},
    {"transfer",
     TransferVerb,
     {"-v", "--all"},
     {},
     "messages joined by repeated starts, as i2ctransfer",
     "Usage: tarvek transfer [-a ADAPTER] [-y] [-v] [--all] DESC [DATA...] [DESC [DATA...]]...\n"
     "Sends the messages as one transaction, joined by repeated starts, as i2ctransfer does.\n"
     "DESC is rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]; the first names its address, later ones\n"
     "keep the one before unless they name their own. A write is followed by LENGTH data\n"
     "bytes; a byte may end the message with a suffix that fills the rest: = the same value,\n"
     "+ counting up, - counting down, p a pseudo-random sequence seeded by the value.\n"
     "What each read returns is printed, a line a message; -v prints every message.\n"
     "At most 42 messages, 32768 bytes each (an adapter may carry fewer).\n"},
    {"eeprom",
     EepromVerb,
     {"--changed-only", "--no-verify", "--all"},
     {"--chip", "--slave", "--offset", "--length"},
     "read, write, verify or detect a 24Cxx EEPROM",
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
    {"replay",
     Replay,
     {"--check", "--no-pauses"},
     {},
     "send a journal again, and check what the board answers",
     "Usage: tarvek replay [-a ADAPTER] [--check] [--no-pauses] JOURNAL|-\n"
     "Sends every transaction and clock setting of JOURNAL (a TARVEK_JOURNAL file) again, in\n"
     "order. An EEPROM's polling after a write is sent again until the chip answers. With\n"
     "--check, what each transaction returns is compared with what the journal recorded and\n"
     "every difference is listed; the exit status is 0 only when the board answered the same.\n"
     "The journal's pauses are kept, each up to a second, unless --no-pauses.\n"},
};

} // namespace

// Searches the table linearly for an exact, case-sensitive match on the name.
const Verb *FindVerb(const std::string &name) {
    for (const Verb &verb : kVerbs)
        if (name == verb.name)
            return &verb;
    // An unknown or empty name gives nullptr, and the caller must check for it before using the
    // verb.
    return nullptr;
}

std::string VerbNames() {
    std::string names;
    // Joins the names with commas in table order, giving "detect, get, set, dump, transfer,
    // eeprom, replay"; the separator is added only once a name is already present.
    for (const Verb &verb : kVerbs)
        names += std::string(names.empty() ? "" : ", ") + verb.name;
    return names;
}

std::string Usage() {
    std::string usage = "Usage: tarvek [-a ADAPTER] VERB [ARGUMENTS]\n"
                        "The I2C bench on the command line, on every adapter the tarvek library "
                        "reaches.\n"
                        "\n";
    for (const Verb &verb : kVerbs) {
        const std::string name = verb.name;
        // Pads each name to ten columns so the summaries line up. Because 10 - name.size() is
        // unsigned, every name must stay shorter than ten characters; the longest now, "transfer",
        // has eight.
        usage += "  " + name + std::string(10 - name.size(), ' ') + verb.summary + "\n";
    }
    // The common options and exit statuses follow the verb list, and each verb's own help in its
    // table entry gives the details.
    return usage +
           "\n"
           "-a ADAPTER chooses the adapter as TARVEK_ADAPTER does: sim, i2c-N, /dev/i2c-N, ch341,\n"
           "ch341:BUS-PORT, ftdi, ftdi:BUS-PORT[:A|:B]; without it the first adapter found.\n"
           "-y is taken and changes nothing (tarvek never asks). The reserved addresses 0x00-0x07 "
           "and\n"
           "0x78-0x7f are refused unless --all is given. -- ends the options.\n"
           "'tarvek VERB --help' says more.\n"
           "Exit status: 0 done, 1 the bus, the chip or a file failed (standard output "
           "included),\n"
           "2 bad usage (nothing was sent), 128 and a signal's number for an interrupted EEPROM "
           "write.\n";
}

} // namespace tarvek::cli
