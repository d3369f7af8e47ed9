// A CP2112 (10c4:ea90) for the guest kernel's hid-cp2112, as Silicon Labs' AN495 gives it:
// feature reports for the version, the SMBus configuration and the GPIO; interrupt reports
// for the transfers. A Data Read (1-512 bytes), Data Write-Read (1-16 address bytes, then
// 1-512 read with a repeated start) or Data Write (1-61 bytes) runs whole on the bus when its
// report comes; Transfer Status answers how it ended, Data Read Force Send hands out what was
// read, 61 bytes a report. A request outside those lengths starts nothing (the status stays
// idle). The clock the configuration sets goes to /tmp/cp2112.clock (Hz).
#include "HidGadget.h"

namespace {

using hidgadget::be16;
using hidgadget::Bytes;
using hidgadget::wire;

enum : uint8_t { kIdle = 0, kBusy = 1, kComplete = 2, kError = 3 };
enum : uint8_t { kNackTimeout = 0x00, kSucceeded = 0x05 };

class Cp2112 : public hidgadget::Chip {
public:
    Cp2112() {
        const uint8_t config[] = {0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
        config_.assign(config, config + sizeof config); // 100 kHz, no time-outs, no retry limit
    }

    bool GetFeature(uint8_t id, uint16_t, Bytes &answer) override {
        switch (id) {
        case 0x02: answer = {0x02, gpioDirection_, gpioPushPull_, 0x00, 0x00}; return true;
        case 0x03: answer = {0x03, 0x00}; return true;
        case 0x05: answer = {0x05, 0x0C, 0x02}; return true; // part number, device version
        case 0x06: answer = config_; return true;
        case 0x20: answer = {0x20, 0xFF}; return true; // nothing locked
        case 0x21: answer = {0x21, 0xC4, 0x10, 0x90, 0xEA, 50, 0, 1, 0, 0}; return true;
        default: return false;
        }
    }

    bool SetFeature(const Bytes &report) override {
        switch (report.at(0)) {
        case 0x02:
            if (report.size() >= 3)
                gpioDirection_ = report[1], gpioPushPull_ = report[2];
            return true;
        case 0x04: return true;
        case 0x06:
            if (report.size() != config_.size())
                return false;
            config_ = report;
            if (FILE *file = std::fopen("/tmp/cp2112.clock", "w")) {
                std::fprintf(file, "%u\n", static_cast<unsigned>(report[1] << 24 | report[2] << 16 |
                                                                 report[3] << 8 | report[4]));
                std::fclose(file);
            }
            return true;
        default: return false;
        }
    }

    void Out(const Bytes &report, std::vector<Bytes> &in) override {
        switch (report.at(0)) {
        case 0x10: // Data Read Request: address, length
            if (report.size() >= 4)
                transfer(report[1], {}, false, be16(report, 2), true);
            break;
        case 0x11: // Data Write-Read Request: address, length, address length, address
            if (report.size() >= 5 && report[4] >= 1 && report[4] <= 16 &&
                report.size() >= size_t{5} + report[4])
                transfer(report[1], Bytes(report.begin() + 5, report.begin() + 5 + report[4]),
                         true, be16(report, 2), true);
            break;
        case 0x12: forceSend(be16(report, 1), in); break;
        case 0x14: // Data Write Request: address, length, data
            if (report.size() >= 3 && report.size() >= size_t{3} + report[2])
                transfer(report[1], Bytes(report.begin() + 3, report.begin() + 3 + report[2]),
                         true, 0, false);
            break;
        case 0x15: // Transfer Status Request
            in.push_back({0x16, status0_, status1_, 0, 0, static_cast<uint8_t>(received_ >> 8),
                          static_cast<uint8_t>(received_)});
            break;
        case 0x17: // Cancel Transfer
            if (wire.Open())
                wire.Stop();
            status0_ = kIdle;
            buffer_.clear();
            break;
        default: std::printf("EMULATOR NOTE report 0x%02X not modelled\n", report[0]);
        }
    }

private:
    // One whole transfer: a write of `data` where `writes`, then a read of `length` where
    // `reads` (after a repeated start when both). Lengths outside AN495's start nothing.
    void transfer(uint8_t address, const Bytes &data, bool writes, size_t length, bool reads) {
        status0_ = kIdle;
        if ((writes && !reads && (data.empty() || data.size() > 61)) ||
            (reads && (length < 1 || length > 512)))
            return;
        buffer_.clear();
        received_ = 0;
        const uint8_t slave = address & 0xFE;
        bool acked = true;
        if (writes) {
            wire.Start();
            acked = wire.Write(slave);
            for (size_t i = 0; acked && i < data.size(); ++i)
                wire.Write(data[i]);
        }
        if (acked && reads) {
            wire.Start();
            acked = wire.Write(slave | 1);
            if (acked)
                buffer_ = wire.Read(length, true);
        }
        wire.Stop();
        status0_ = acked ? kComplete : kError;
        status1_ = acked ? kSucceeded : kNackTimeout;
        received_ = acked ? buffer_.size() : 0;
    }

    // Data Read Response reports, 61 bytes each at most, up to `length` of what was read.
    void forceSend(size_t length, std::vector<Bytes> &in) {
        do {
            const size_t chunk = std::min({length, buffer_.size(), size_t{61}});
            Bytes answer(64, 0);
            answer[0] = 0x13;
            answer[1] = status0_;
            answer[2] = static_cast<uint8_t>(chunk);
            std::copy(buffer_.begin(), buffer_.begin() + chunk, answer.begin() + 3);
            buffer_.erase(buffer_.begin(), buffer_.begin() + chunk);
            length -= chunk;
            in.push_back(answer);
        } while (length > 0 && !buffer_.empty());
    }

    Bytes config_, buffer_;
    uint8_t status0_ = kIdle, status1_ = 0, gpioDirection_ = 0, gpioPushPull_ = 0;
    size_t received_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    using R = hidgadget::Report;
    constexpr uint8_t in = 0x81, out = 0x91, feature = 0xB1;
    // AN495's reports, each with its size after the ID.
    const Bytes descriptor = hidgadget::reportDescriptor({
        R{0x01, 1, feature},  R{0x02, 4, feature},  R{0x03, 1, feature},  R{0x04, 2, feature},
        R{0x05, 2, feature},  R{0x06, 13, feature}, R{0x10, 3, out},      R{0x11, 20, out},
        R{0x12, 2, out},      R{0x13, 63, in},      R{0x14, 63, out},     R{0x15, 1, out},
        R{0x16, 6, in},       R{0x17, 1, out},      R{0x20, 1, feature},  R{0x21, 9, feature},
        R{0x22, 63, feature}, R{0x23, 63, feature}, R{0x24, 63, feature},
    });
    static Cp2112 chip;
    return hidgadget::run(argc, argv, chip, "CP2112", 0x10C4, 0xEA90, 0x0100, descriptor);
}
