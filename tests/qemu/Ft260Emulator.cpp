// An FT260 (0403:6030) in I2C mode for the guest kernel's hid-ft260, as FTDI's AN_394 gives
// it: feature reports for the chip version, the system settings (clock, I2C reset, I2C
// speed) and the I2C status; interrupt reports 0xD0-0xDE (4 to 60 data bytes, the ID
// growing by one every 4) each carrying a piece of a write with its own START, repeated
// START and STOP conditions as its flag asks, and the I2C Read Request (0xC2) answered by
// input reports of up to 60 bytes. A read whose address went unanswered still gets its
// reports (the bus reads high) and the status tells the missing acknowledge. The clock
// each speed request sets goes to /tmp/ft260.clock (kHz).
#include "HidGadget.h"

namespace {

using hidgadget::Bytes;
using hidgadget::le16;
using hidgadget::wire;

enum : uint8_t {
    kError = 0x02, kAddressNack = 0x04, kDataNack = 0x08, kControllerIdle = 0x20, kBusBusy = 0x40
};
enum : uint8_t { kStart = 0x02, kStop = 0x04 }; // a repeated START is 0x03: START with bit 0

class Ft260 : public hidgadget::Chip {
public:
    bool GetFeature(uint8_t id, uint16_t, Bytes &answer) override {
        switch (id) {
        case 0xA0: // chip code 0x0260, then reserved bytes
            answer = Bytes(13, 0);
            answer[0] = 0xA0, answer[1] = 0x02, answer[2] = 0x60, answer[3] = 0x02;
            return true;
        case 0xA1: // I2C only (DCNF pins), 48 MHz, powered, I2C enabled
            answer = Bytes(25, 0);
            answer[0] = 0xA1, answer[1] = 0x01, answer[2] = clockControl_, answer[4] = 1;
            answer[5] = i2cEnabled_;
            return true;
        case 0xC0:
            answer = {0xC0, status_, static_cast<uint8_t>(clockKhz_),
                      static_cast<uint8_t>(clockKhz_ >> 8), 0};
            return true;
        default: return false;
        }
    }

    bool SetFeature(const Bytes &report) override {
        if (report.size() < 2 || report[0] != 0xA1)
            return false;
        switch (report[1]) {
        case 0x01: clockControl_ = report.at(2); return true;
        case 0x02: i2cEnabled_ = report.at(2); return true;
        case 0x20: // I2C reset: the bus released
            if (wire.Open())
                wire.Stop();
            status_ = kControllerIdle;
            return true;
        case 0x22: {
            if (report.size() < 4)
                return false;
            const uint16_t khz = le16(report, 2);
            if (khz >= 60 && khz <= 3400)
                clockKhz_ = khz;
            if (FILE *file = std::fopen("/tmp/ft260.clock", "w")) {
                std::fprintf(file, "%u\n", clockKhz_);
                std::fclose(file);
            }
            return true;
        }
        default: return false;
        }
    }

    void Out(const Bytes &report, std::vector<Bytes> &in) override {
        const uint8_t id = report.at(0);
        if (id >= 0xD0 && id <= 0xDE && report.size() >= 4) {
            const size_t room = 4 * (id - 0xD0 + 1);
            if (report[3] > room || report.size() < size_t{4} + report[3])
                gadget::fail("an I2C write report longer than its report ID carries");
            write(report[1], report[2], Bytes(report.begin() + 4, report.begin() + 4 + report[3]));
        } else if (id == 0xC2 && report.size() >= 5) {
            read(report[1], report[2], le16(report, 3), in);
        } else {
            std::printf("EMULATOR NOTE report 0x%02X not modelled\n", id);
        }
    }

private:
    // Begins a transaction (a repeated START when the bus is held) where the flag says so.
    bool begin(uint8_t slave, uint8_t flag, bool reading) {
        if (!(flag & kStart)) {
            if (!wire.Open())
                gadget::fail("a report without a START outside a transaction");
            return wire.Acked();
        }
        wire.Start();
        return wire.Write(static_cast<uint8_t>(slave << 1 | (reading ? 1 : 0)));
    }

    void end(uint8_t flag, bool acked, uint8_t failure) {
        if (!acked || (flag & kStop)) {
            wire.Stop();
            status_ = static_cast<uint8_t>(kControllerIdle | (acked ? 0 : kError | failure));
        } else {
            status_ = kBusBusy;
        }
    }

    void write(uint8_t slave, uint8_t flag, const Bytes &data) {
        const bool acked = begin(slave, flag, false);
        bool dataAcked = true;
        for (size_t i = 0; acked && dataAcked && i < data.size(); ++i)
            dataAcked = wire.Write(data[i]);
        end(flag, acked && dataAcked, acked ? kDataNack : kAddressNack);
    }

    void read(uint8_t slave, uint8_t flag, size_t length, std::vector<Bytes> &in) {
        const bool acked = begin(slave, flag, true);
        Bytes bytes(length, 0xFF);
        if (acked)
            bytes = wire.Read(length, (flag & kStop) != 0);
        end(flag, acked, kAddressNack);
        for (size_t at = 0; at < length; at += 60) {
            const size_t chunk = std::min(length - at, size_t{60});
            const uint8_t id = static_cast<uint8_t>(0xD0 + (chunk - 1) / 4);
            Bytes answer(2 + 4 * (id - 0xD0) + 6, 0);
            answer[0] = id;
            answer[1] = static_cast<uint8_t>(chunk);
            std::copy(bytes.begin() + at, bytes.begin() + at + chunk, answer.begin() + 2);
            in.push_back(answer);
        }
    }

    uint8_t status_ = kControllerIdle, clockControl_ = 2, i2cEnabled_ = 1;
    uint16_t clockKhz_ = 100;
};

} // namespace

int main(int argc, char **argv) {
    using R = hidgadget::Report;
    constexpr uint8_t in = 0x81, out = 0x91, feature = 0xB1;
    // The I2C data reports, each both ways, 4 more data bytes an ID.
    Bytes data;
    for (uint8_t k = 0; k <= 14; ++k) {
        const Bytes item = {0x85, static_cast<uint8_t>(0xD0 + k), 0x95,
                            static_cast<uint8_t>(4 * k + 7), 0x09, 0x20, in, 0x02, 0x09, 0x21,
                            out, 0x02};
        data.insert(data.end(), item.begin(), item.end());
    }
    const Bytes descriptor = hidgadget::reportDescriptor(
        {R{0xA0, 12, feature}, R{0xA1, 24, feature}, R{0xC0, 4, feature}, R{0xC2, 4, out}}, data);
    static Ft260 chip;
    return hidgadget::run(argc, argv, chip, "FT260", 0x0403, 0x6030, 0x0100, descriptor);
}
