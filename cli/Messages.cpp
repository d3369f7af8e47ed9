// i2ctransfer's message descriptions, read into messages and the bytes printed back.
#include <cstring>

#include "Cli.h"

namespace tarvek::cli {

// Joins the bytes with single spaces, each as Hex2 writes it, so {0x5a, 0x01} gives "0x5a 0x01";
// an empty vector gives "" with no stray space.
std::string BytesText(const std::vector<uint8_t> &bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty())
            text += ' ';
        text += Hex2(byte);
    }
    return text;
}

// Write messages add nothing, and each read message adds exactly one line, so the text has as many
// lines as there are reads.
std::string ReadBytesText(const std::vector<Message> &messages) {
    std::string text;
    for (const Message &m : messages)
        if (m.read)
            text += BytesText(m.data) + "\n";
    return text;
}

std::vector<Message> ParseTransfer(const std::vector<std::string> &words, size_t first,
                                   const std::function<std::string(size_t)> &where,
                                   Addresses allowed) {
    constexpr size_t kMostMessages = 42;
    constexpr int64_t kMostBytes = 32768;
    std::vector<Message> messages;
    // -1 until the first @ADDRESS; each later message without one goes to the address given last.
    int slave = -1;
    size_t i = first;
    if (i >= words.size())
        throw UsageError("no message given (rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS])");
    while (i < words.size()) {
        const std::string &desc = words[i];
        const std::string at = where(i);
        if (desc.empty() || (desc[0] != 'r' && desc[0] != 'w'))
            throw UsageError(at + " " + Quote(desc) +
                             " is not a message (rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS])");
        // Checked before the description is parsed, so the 43rd description word is the one
        // refused.
        if (messages.size() == kMostMessages)
            throw UsageError(at + ": at most " + std::to_string(kMostMessages) +
                             " messages go in one transfer");
        Message m;
        m.read = desc[0] == 'r';
        const size_t atSign = desc.find('@');
        // The length is the text between 'r' or 'w' and '@': for "w2@0x50", atSign is 2 and
        // substr(1, 1) gives "2".
        const std::string length =
            desc.substr(1, atSign == std::string::npos ? desc.npos : atSign - 1);
        // A read needs at least one byte; a write may have none, and then no data words follow it.
        const int64_t count = Number(length, at + " " + Quote(desc) + ": the length",
                                     m.read ? 1 : 0, kMostBytes, Shown::Decimal);
        if (atSign != std::string::npos)
            slave =
                Slave(desc.substr(atSign + 1), at + " " + Quote(desc) + ": the address", allowed);
        else if (slave < 0)
            throw UsageError(at + " " + Quote(desc) +
                             " names no address: the first message "
                             "needs @ADDRESS");
        m.slave = static_cast<uint8_t>(slave);
        ++i;
        // A read's bytes are zeroed room for the transfer to fill.
        if (m.read) {
            m.data.assign(static_cast<size_t>(count), 0);
        } else {
            // A write takes exactly its LENGTH data words before the next description begins;
            // running out of words names how many bytes were found.
            while (m.data.size() < static_cast<size_t>(count)) {
                if (i >= words.size())
                    throw UsageError(at + " " + Quote(desc) + " has " +
                                     std::to_string(m.data.size()) + " of its " +
                                     std::to_string(count) + " data bytes");
                std::string byte = words[i];
                const std::string byteAt = where(i);
                char suffix = 0;
                // A trailing '=', '+', '-' or 'p' is cut off before the number is read, so "0x10+"
                // is read as 0x10.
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
                        // Rotates the 8-bit value left by one bit: 0x81 becomes 0x03.
                        value = ((value << 1) | (value >> 7)) & 0xFF;
                    }
                }
            }
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

} // namespace tarvek::cli
