// The picture loader: a JPEG file decoded as far as a window shows it, or a failure in the
// decoder's words.
#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <string>

namespace framework {

struct Picture {
    // The part from the top-left corner that fits the size asked for, unscaled.
    QImage image;
    // Damage the decoder got past (a file cut short, bad data): the picture holds what could
    // be read, and the operator is still told.
    std::string damage;
};

// What any picture may cost: inputs beyond these are refused as the decoder refuses a
// picture it cannot read.
struct PictureLimits {
    static constexpr unsigned kMaxSide = 16384;
    // A progressive picture is held as coefficients before a pixel comes out: only its rows
    // down to the shown ones (rounded to whole block rows), at most 16384 wide.
    static constexpr long kMaxDecoderMemory = 40L << 20;
    // libjpeg-turbo's advice for untrusted input; ordinary progressive files have about 10.
    static constexpr int kMaxScans = 500;
    // Every scan visits each block of its components: blocks times scans, at most. An
    // ordinary photo's shown rows take a few million.
    static constexpr long long kMaxBlockVisits = 24'000'000;
    // How far the decoder reads: for the markers before the picture's data, and in all.
    // Past it, the file is taken as ending there.
    static constexpr long long kMaxHeaderBytes = 8LL << 20;
    static constexpr long long kMaxInputBytes = 64LL << 20;
};

// No file at the path, or a folder there: nothing. A file that cannot be opened or read as a
// JPEG raises Exception ("Datei %s kann nicht geöffnet werden", "JPEG-Fehler #%d"). The file
// is read only as far as the decoder needs it for the part shown.
std::optional<Picture> LoadPicture(const QString &path, QSize shown);

// The same decoding from a device, read as the decoder asks, or from bytes in memory.
Picture DecodeJpeg(QIODevice &device, QSize shown);
Picture DecodeJpeg(const unsigned char *data, size_t size, QSize shown);

// An icon from pixels written at build time (width and height as 32-bit big-endian numbers,
// then RGBA bytes row after row): no image reader runs, which would first look through every
// image-format plugin installed, loading some, to learn who reads the file. Bytes of any other
// length give a null icon.
QIcon IconFromPixels(QByteArrayView bytes);

} // namespace framework
