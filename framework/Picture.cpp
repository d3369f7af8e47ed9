#include "Picture.h"

#include <QFile>
#include <QFileInfo>
#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include "Exception.h"

namespace framework {
namespace {

// Larger pictures are refused before any pixel memory is taken: the window shows 428 x 300.
constexpr JDIMENSION kMaxSide = 16384;
constexpr unsigned long long kMaxPixels = 64ull << 20;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    int fatal;   // message code of the error that stopped decoding, 0 when none
    int warning; // first warning, 0 when none
};

void onError(j_common_ptr info) {
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    errors->fatal = info->err->msg_code;
    std::longjmp(errors->escape, 1);
}

void onMessage(j_common_ptr info, int level) {
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    if (level < 0 && errors->warning == 0) // a warning; trace messages have level >= 0
        errors->warning = info->err->msg_code;
}

std::string jpegError(int code) {
    return "JPEG-Fehler #" + std::to_string(code);
}

// Kept apart from anything with a destructor: longjmp may leave it at any point.
int decode(const unsigned char *data, size_t size, QImage *image, int *warning) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.fatal = 0;
    errors.warning = 0;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        return errors.fatal;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.image_width > kMaxSide || info.image_height > kMaxSide ||
        static_cast<unsigned long long>(info.image_width) * info.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return JERR_IMAGE_TOO_BIG;
    }
    info.out_color_space = JCS_EXT_RGBX;
    jpeg_start_decompress(&info);
    *image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                    QImage::Format_RGBX8888);
    if (image->isNull()) {
        jpeg_destroy_decompress(&info);
        return JERR_OUT_OF_MEMORY;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *warning = errors.warning;
    return 0;
}

} // namespace

Picture DecodeJpeg(const unsigned char *data, size_t size) {
    Picture picture;
    int warning = 0;
    if (const int error = decode(data, size, &picture.image, &warning))
        throw Exception(jpegError(error));
    if (warning)
        picture.damage = jpegError(warning);
    return picture;
}

std::optional<Picture> LoadPicture(const QString &path) {
    const QFileInfo entry(path);
    if (!entry.exists() || entry.isDir())
        return std::nullopt;
    QFile file(path);
    // Opening a pipe or a device would wait for a writer that never comes.
    if (!entry.isFile() || !file.open(QIODevice::ReadOnly))
        throw Exception("Datei " + path.toStdString() +
                        " kann nicht ge\xC3\xB6"
                        "ffnet werden");
    const QByteArray bytes = file.readAll();
    return DecodeJpeg(reinterpret_cast<const unsigned char *>(bytes.constData()),
                      static_cast<size_t>(bytes.size()));
}

} // namespace framework
