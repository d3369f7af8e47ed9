// An MCP2221A (04d8:00dd) for the guest kernel's hid-mcp2221, as Microchip's DS20005565 gives
// it: 64-byte output reports without report IDs, each a command answered by one 64-byte input
// report; the I2C engine takes a write's data 60 bytes a report and keeps the transfer open,
// the bus held, until the requested length has come (Status/Set Parameters shows it busy
// meanwhile), and reads into its buffer what Get I2C Data hands out 60 bytes at a time.
// Cancel releases the bus (a stop). The divider each speed command sets goes to
// /tmp/mcp2221.divider.
#include "HidGadget.h"

namespace {

using hidgadget::Bytes;
using hidgadget::wire;

// The datasheet names the engine-state byte without listing its values; these are the
// codes hid-mcp2221 knows, and one of ours for a write waiting for the host's next report.
constexpr uint8_t kIdle = 0x00, kAddressNack = 0x25, kReadPartial = 0x54, kReadComplete = 0x55,
                  kAwaitingData = 0x46, kHeldNoStop = 0x47;

class Mcp2221 : public hidgadget::Chip {
public:
    bool GetFeature(uint8_t, uint16_t, Bytes &) override { return false; }
    bool SetFeature(const Bytes &) override { return false; }

    void Out(const Bytes &report, std::vector<Bytes> &in) override {
        Bytes answer(64, 0);
        answer[0] = report.at(0);
        switch (report[0]) {
        case 0x10: status(report, answer); break;
        case 0x90: case 0x92: case 0x94: write(report, answer); break;
        case 0x91: case 0x93: read(report, answer); break;
        case 0x40: data(answer); break;
        case 0x50: break; // GPIO set: no pin is a GPIO here, nothing changes
        case 0x51: // GPIO get: each pin's value and direction, 0xEE where it is not a GPIO
            std::fill(answer.begin() + 2, answer.begin() + 10, uint8_t{0xEE});
            break;
        default:
            std::printf("EMULATOR NOTE command 0x%02X not modelled\n", report[0]);
            answer[1] = 0x01;
        }
        in.push_back(answer);
    }

private:
    bool busy() const { return state_ == kAwaitingData || reading_; }

    void status(const Bytes &report, Bytes &answer) {
        if (report.size() > 2 && report[2] == 0x10) { // cancel the transfer
            if (busy() || state_ == kHeldNoStop) {
                answer[2] = 0x10;
                wire.Stop();
            } else {
                answer[2] = 0x11;
            }
            state_ = kIdle;
            reading_ = false;
        }
        if (report.size() > 4 && report[3] == 0x20) { // set the speed
            if (busy()) {
                answer[3] = 0x21;
            } else {
                divider_ = report[4];
                answer[3] = 0x20;
                answer[4] = divider_;
                if (FILE *file = std::fopen("/tmp/mcp2221.divider", "w")) {
                    std::fprintf(file, "%d\n", divider_);
                    std::fclose(file);
                }
            }
        }
        answer[8] = state_;
        answer[9] = static_cast<uint8_t>(requested_);
        answer[10] = static_cast<uint8_t>(requested_ >> 8);
        answer[11] = static_cast<uint8_t>(done_);
        answer[12] = static_cast<uint8_t>(done_ >> 8);
        answer[14] = divider_;
        answer[16] = slave_;
        answer[22] = 1; // SCL and SDA high
        answer[23] = 1;
        answer[46] = 'A', answer[47] = '6', answer[48] = '1', answer[49] = '2';
    }

    // Write Data (0x90), Repeated-START (0x92), No STOP (0x94): the first report starts the
    // transfer, later ones of the same command carry the rest.
    void write(const Bytes &report, Bytes &answer) {
        if (report.size() < 4) {
            answer[1] = 0x01;
            return;
        }
        answer[2] = state_;
        if (reading_ || (state_ == kAwaitingData && report[0] != command_)) {
            answer[1] = 0x01;
            return;
        }
        if (state_ != kAwaitingData) {
            command_ = report[0];
            requested_ = static_cast<size_t>(report[1] | report[2] << 8);
            done_ = 0;
            slave_ = report[3] & 0xFE;
            wire.Start();
            if (!wire.Write(slave_)) {
                wire.Stop();
                state_ = kAddressNack;
                return;
            }
        }
        const size_t chunk = std::min({requested_ - done_, size_t{60}, report.size() - 4});
        for (size_t i = 0; i < chunk; ++i)
            wire.Write(report[4 + i]);
        done_ += chunk;
        if (done_ < requested_) {
            state_ = kAwaitingData;
        } else if (command_ == 0x94) {
            state_ = kHeldNoStop;
        } else {
            wire.Stop();
            state_ = kIdle;
        }
    }

    // Read Data (0x91), Read Data Repeated-START (0x93): the address byte goes out as a read
    // whatever its low bit (the command says the direction).
    void read(const Bytes &report, Bytes &answer) {
        answer[2] = state_;
        if (report.size() < 4 || busy()) {
            answer[1] = 0x01;
            return;
        }
        requested_ = static_cast<size_t>(report[1] | report[2] << 8);
        done_ = 0;
        slave_ = report[3] & 0xFE;
        wire.Start();
        if (!wire.Write(slave_ | 1)) {
            wire.Stop();
            state_ = kAddressNack;
            return;
        }
        reading_ = true;
        state_ = kReadPartial;
        if (requested_ == 0) {
            wire.Read(0, true);
            wire.Stop();
            reading_ = false;
            state_ = kIdle;
        }
    }

    // Get I2C Data: the next up to 60 bytes read, or 127 with the engine's state.
    void data(Bytes &answer) {
        answer[2] = state_;
        if (state_ == kAddressNack) {
            answer[3] = 127;
            return;
        }
        if (!reading_) {
            answer[3] = 0;
            return;
        }
        const size_t chunk = std::min(requested_ - done_, size_t{60});
        const bool last = done_ + chunk == requested_;
        const std::vector<uint8_t> bytes = wire.Read(chunk, last);
        std::copy(bytes.begin(), bytes.end(), answer.begin() + 4);
        answer[3] = static_cast<uint8_t>(chunk);
        done_ += chunk;
        answer[2] = last ? kReadComplete : kReadPartial;
        if (last) { // the engine idle again, for the status the driver asks next
            wire.Stop();
            reading_ = false;
            state_ = kIdle;
        }
    }

    uint8_t state_ = kIdle, command_ = 0, slave_ = 0, divider_ = 27;
    bool reading_ = false;
    size_t requested_ = 0, done_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    // One 64-byte input and one 64-byte output report, no report IDs.
    const Bytes descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26,
                              0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,
                              0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0};
    static Mcp2221 chip;
    return hidgadget::run(argc, argv, chip, "MCP2221A", 0x04D8, 0x00DD, 0x0100, descriptor);
}
