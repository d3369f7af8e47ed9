// The picture loader: a JPEG file read whole into pixels, or a failure in the decoder's words.
#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <string>

namespace framework {

struct Picture {
    QImage image;
    // Damage the decoder got past (a file cut short, bad data): the picture holds what could
    // be read, and the operator is still told.
    std::string damage;
};

// No file at the path, or a folder there: nothing. A file that cannot be opened or read as a
// JPEG raises Exception ("Datei %s kann nicht geöffnet werden", "JPEG-Fehler #%d").
std::optional<Picture> LoadPicture(const QString &path);

// The same decoding on bytes in memory.
Picture DecodeJpeg(const unsigned char *data, size_t size);

} // namespace framework
