// Build step: writes a picture's pixels in the form the program reads without an image
// reader: width and height as 32-bit big-endian numbers, then RGBA bytes row after row.
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURE OUTPUT\n", argv[0]);
        return 2;
    }
    const QImage picture(QString::fromLocal8Bit(argv[1]));
    if (picture.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s as a picture\n", argv[0], argv[1]);
        return 1;
    }
    const QImage pixels = picture.convertToFormat(QImage::Format_RGBA8888);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    uchar size[8];
    qToBigEndian<quint32>(static_cast<quint32>(pixels.width()), size);
    qToBigEndian<quint32>(static_cast<quint32>(pixels.height()), size + 4);
    bool written = out.write(reinterpret_cast<const char *>(size), sizeof size) == sizeof size;
    const qint64 row = qint64(pixels.width()) * 4;
    for (int y = 0; written && y < pixels.height(); ++y)
        written = out.write(reinterpret_cast<const char *>(pixels.constScanLine(y)), row) == row;
    if (!written || !out.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
