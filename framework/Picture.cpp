#include "Picture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QtEndian>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>

#include "Exception.h"

namespace framework {
namespace {

constexpr size_t kChunk = 64 * 1024;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    int fatal;    // message code of the error that stopped decoding, 0 when none
    int warning;  // first warning, 0 when none
    bool cropped; // the frame's height was cut to the shown rows: each scan's rest is skipped
};

void onError(j_common_ptr info) {
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    errors->fatal = info->err->msg_code;
    std::longjmp(errors->escape, 1);
}

void onMessage(j_common_ptr info, int level) {
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    const int code = info->err->msg_code;
    // The data of rows below a cut frame is passed over as data after the scan's end.
    if (errors->cropped && code == JWRN_EXTRANEOUS_DATA)
        return;
    if (level < 0 && errors->warning == 0) // a warning; trace messages have level >= 0
        errors->warning = code;
}

struct Progress {
    jpeg_progress_mgr base;
    int scan;              // the last scan counted
    long long blockVisits; // blocks of every scan so far
};

// Called between rows and scans while the input is read: a picture of more scans, or of more
// work in its scans, than any encoder writes is refused before it can take seconds.
void onProgress(j_common_ptr info) {
    auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
    auto *progress = reinterpret_cast<Progress *>(info->progress);
    if (decompress->input_scan_number > PictureLimits::kMaxScans)
        ERREXIT(info, JERR_BAD_PROGRESSION);
    if (decompress->input_scan_number != progress->scan && decompress->comps_in_scan > 0) {
        progress->scan = decompress->input_scan_number;
        for (int i = 0; i < decompress->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
            if (const jpeg_component_info *c = decompress->cur_comp_info[i])
                progress->blockVisits +=
                    static_cast<long long>(c->width_in_blocks) * c->height_in_blocks;
        if (progress->blockVisits > PictureLimits::kMaxBlockVisits)
            ERREXIT(info, JERR_BAD_PROGRESSION);
    }
}

// The frame header's height as the decoder reads it, for a progressive picture taller than
// the shown rows: cut to them, so only their coefficients are kept and decoded. Each scan's
// data is in block-row order, so the cut frame's data is the first part of every scan. The
// markers are followed up to the first scan; the two height bytes are changed in place, the
// first held back when a read ends between them.
class FrameCut {
public:
    // Rows a cut frame keeps: the shown ones, rounded up to whole rows of any sampling's
    // blocks (8, 16, 24 or 32 pixels).
    explicit FrameCut(unsigned shownRows) : keep_((shownRows + 95) / 96 * 96) {}

    // Goes over bytes the decoder is about to get; returns how many of them it may have now.
    size_t pass(JOCTET *data, size_t size, bool *cropped) {
        for (size_t i = 0; i < size; ++i) {
            const JOCTET byte = data[i];
            switch (state_) {
            case State::Start: // SOI, checked by the decoder itself
                if (++at_ == 2)
                    next(State::Marker0);
                break;
            case State::Marker0:
                if (byte == 0xFF)
                    next(State::Marker);
                break;
            case State::Marker:
                if (byte == 0xFF)
                    break; // fill bytes
                if (byte == 0xDA || byte == 0xD9) {
                    next(State::Done);
                } else if (byte == 0x01 || (byte >= 0xD0 && byte <= 0xD8) || byte == 0x00) {
                    next(State::Marker0); // no length follows
                } else {
                    code_ = byte;
                    next(State::Length);
                }
                break;
            case State::Length:
                length_ = length_ << 8 | byte;
                if (++at_ == 2) {
                    left_ = length_ >= 2 ? length_ - 2 : 0;
                    progressive_ = code_ == 0xC2 || code_ == 0xC6 || code_ == 0xCA || code_ == 0xCE;
                    at_ = 0;
                    state_ = left_ == 0 ? State::Marker0 : State::Segment;
                }
                break;
            case State::Segment:
                // A progressive frame's bytes 1 and 2 are its height, high byte first.
                if (progressive_ && at_ == 1 && i + 1 == size)
                    return size - 1; // the high byte waits for the low one
                if (progressive_ && at_ == 2) {
                    const unsigned height = unsigned(data[i - 1]) << 8 | byte;
                    if (height > keep_) {
                        data[i - 1] = static_cast<JOCTET>(keep_ >> 8);
                        data[i] = static_cast<JOCTET>(keep_ & 0xFF);
                        *cropped = true;
                    }
                }
                ++at_;
                if (--left_ == 0)
                    next(State::Marker0);
                break;
            case State::Done:
                return size;
            }
        }
        return size;
    }

private:
    enum class State { Start, Marker0, Marker, Length, Segment, Done };
    void next(State state) {
        state_ = state;
        at_ = 0;
        length_ = 0;
    }

    unsigned keep_;
    State state_ = State::Start;
    unsigned at_ = 0;
    unsigned length_ = 0;
    unsigned left_ = 0;
    JOCTET code_ = 0;
    bool progressive_ = false;
};

// Reads the device a chunk at a time, as the decoder asks; an end of input where the
// picture goes on becomes an end-of-image marker and a warning, as libjpeg's own sources do.
// So does reading past the bounds: a file of gigabytes costs what its first megabytes do.
struct DeviceSource {
    jpeg_source_mgr base;
    QIODevice *device;
    ErrorManager *errors;
    FrameCut *cut;   // nullptr: the frame is decoded as it is
    bool inHeader;   // the markers before the first scan are being read
    long long taken; // bytes read from the device
    size_t held;     // bytes read but not yet handed out, at heldAt
    size_t heldAt;
    JOCTET buffer[kChunk + 2]; // room for the end marker after held bytes
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info) {
    auto *source = reinterpret_cast<DeviceSource *>(info->src);
    // The decoder has taken what it was given; a byte held back goes to the front.
    std::memmove(source->buffer, source->buffer + source->heldAt, source->held);
    const long long bound =
        source->inHeader ? PictureLimits::kMaxHeaderBytes : PictureLimits::kMaxInputBytes;
    size_t size = source->held;
    size_t ready = 0;
    qint64 got = 0;
    // Until there is a byte to hand out: a read of one byte may be all held back.
    while (ready == 0) {
        const qint64 room = std::min<qint64>(qint64(kChunk - size), bound - source->taken);
        got = room > 0 ? source->device->read(reinterpret_cast<char *>(source->buffer + size), room)
                       : 0;
        if (got <= 0)
            break;
        source->taken += got;
        size += static_cast<size_t>(got);
        // Nothing was handed out yet, so every byte is still to be gone over.
        ready =
            source->cut ? source->cut->pass(source->buffer, size, &source->errors->cropped) : size;
    }
    if (got <= 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[size++] = 0xFF;
        source->buffer[size++] = JPEG_EOI;
        source->held = 0;
        source->heldAt = 0;
        source->base.next_input_byte = source->buffer;
        source->base.bytes_in_buffer = size;
        return TRUE;
    }
    source->held = size - ready;
    source->heldAt = ready;
    source->base.next_input_byte = source->buffer;
    source->base.bytes_in_buffer = ready;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
    if (count <= 0)
        return;
    auto *source = reinterpret_cast<DeviceSource *>(info->src);
    while (count > static_cast<long>(source->base.bytes_in_buffer)) {
        count -= static_cast<long>(source->base.bytes_in_buffer);
        fillInput(info);
    }
    source->base.next_input_byte += count;
    source->base.bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

std::string jpegError(int code) {
    return "JPEG-Fehler #" + std::to_string(code);
}

// CMYK as it comes out of the decoder, into RGB. Adobe's files store every channel
// inverted, which their marker says.
void cmykToRgb(const JSAMPLE *in, uchar *out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 4) {
        const int c = inverted ? in[0] : 255 - in[0];
        const int m = inverted ? in[1] : 255 - in[1];
        const int y = inverted ? in[2] : 255 - in[2];
        const int k = inverted ? in[3] : 255 - in[3];
        *reinterpret_cast<QRgb *>(out) = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

// Windows paint in 32-bit 0xffRRGGBB words. Decoded straight into them, the picture is shown
// by copying; any other layout is first converted into a temporary the size of the picture.
constexpr J_COLOR_SPACE kPixelWords = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// Kept apart from anything with a destructor: longjmp may leave it at any point.
int decode(QIODevice *device, QSize shown, QImage *image, int *warning) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    Progress progress{};
    FrameCut cut(shown.height() > 0 ? static_cast<unsigned>(shown.height()) : 0);
    DeviceSource *source = nullptr;
    JSAMPLE *cmyk = nullptr; // a four-channel row before it becomes RGB
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.fatal = 0;
    errors.warning = 0;
    errors.cropped = false;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        return errors.fatal;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = PictureLimits::kMaxDecoderMemory;
    progress.base.progress_monitor = onProgress;
    info.progress = &progress.base;
    source = static_cast<DeviceSource *>((*info.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&info), JPOOL_PERMANENT, sizeof(DeviceSource)));
    source->base.init_source = initSource;
    source->base.fill_input_buffer = fillInput;
    source->base.skip_input_data = skipInput;
    source->base.resync_to_restart = jpeg_resync_to_restart;
    source->base.term_source = termSource;
    source->base.bytes_in_buffer = 0;
    source->base.next_input_byte = nullptr;
    source->device = device;
    source->errors = &errors;
    source->cut = shown.height() > 0 ? &cut : nullptr;
    source->inHeader = true;
    source->taken = 0;
    source->held = 0;
    source->heldAt = 0;
    info.src = &source->base;

    jpeg_read_header(&info, TRUE);
    source->inHeader = false;
    if (info.image_width > PictureLimits::kMaxSide || info.image_height > PictureLimits::kMaxSide) {
        jpeg_destroy_decompress(&info);
        return JERR_IMAGE_TOO_BIG;
    }
    const bool fourChannels =
        info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = fourChannels ? JCS_CMYK : kPixelWords;
    jpeg_start_decompress(&info);
    // Only the columns and rows the window shows are produced; cropping keeps whole iMCUs.
    JDIMENSION width = info.output_width;
    if (shown.width() > 0 && static_cast<JDIMENSION>(shown.width()) < width) {
        JDIMENSION offset = 0;
        JDIMENSION cropped = static_cast<JDIMENSION>(shown.width());
        jpeg_crop_scanline(&info, &offset, &cropped);
        width = static_cast<JDIMENSION>(shown.width());
    }
    JDIMENSION rows = info.output_height;
    if (shown.height() > 0)
        rows = std::min(rows, static_cast<JDIMENSION>(shown.height()));
    // As wide as the decoder writes its rows, which after a crop may be a few columns more
    // than shown; those go once the rows are in.
    *image =
        QImage(static_cast<int>(info.output_width), static_cast<int>(rows), QImage::Format_RGB32);
    if (image->isNull()) {
        jpeg_destroy_decompress(&info);
        return JERR_OUT_OF_MEMORY;
    }
    if (fourChannels)
        cmyk = static_cast<JSAMPLE *>(
            (*info.mem->alloc_large)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                     static_cast<size_t>(info.output_width) * 4));
    while (info.output_scanline < rows) {
        uchar *line = image->scanLine(static_cast<int>(info.output_scanline));
        JSAMPROW row = fourChannels ? cmyk : line;
        jpeg_read_scanlines(&info, &row, 1);
        if (fourChannels)
            cmykToRgb(cmyk, line, info.output_width, info.saw_Adobe_marker);
    }
    // What lies below the shown rows is never decoded, and the rest of the file never read,
    // whether or not an end marker ever comes.
    jpeg_destroy_decompress(&info);
    if (width < static_cast<JDIMENSION>(image->width()))
        *image = image->copy(0, 0, static_cast<int>(width), static_cast<int>(rows));
    *warning = errors.warning;
    return 0;
}

} // namespace

Picture DecodeJpeg(QIODevice &device, QSize shown) {
    Picture picture;
    int warning = 0;
    if (const int error = decode(&device, shown, &picture.image, &warning))
        throw Exception(jpegError(error));
    if (warning)
        picture.damage = jpegError(warning);
    return picture;
}

Picture DecodeJpeg(const unsigned char *data, size_t size, QSize shown) {
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return DecodeJpeg(buffer, shown);
}

std::optional<Picture> LoadPicture(const QString &path, QSize shown) {
    const QFileInfo entry(path);
    if (!entry.exists() || entry.isDir())
        return std::nullopt;
    QFile file(path);
    // Opening a pipe or a device would wait for a writer that never comes.
    if (!entry.isFile() || !file.open(QIODevice::ReadOnly))
        throw Exception("Datei " + path.toStdString() +
                        " kann nicht ge\xC3\xB6"
                        "ffnet werden");
    return DecodeJpeg(file, shown);
}

QIcon IconFromPixels(QByteArrayView bytes) {
    constexpr qsizetype kHeader = 8;
    constexpr quint32 kMaxSide = 1024;
    if (bytes.size() < kHeader)
        return {};
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    const quint32 width = qFromBigEndian<quint32>(data);
    const quint32 height = qFromBigEndian<quint32>(data + 4);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        bytes.size() != kHeader + qsizetype(width) * height * 4)
        return {};
    const QImage pixels(data + kHeader, int(width), int(height), int(width) * 4,
                        QImage::Format_RGBA8888);
    // The conversion copies: the pixmap must not point into the caller's bytes.
    return QIcon(QPixmap::fromImage(pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
}

} // namespace framework
