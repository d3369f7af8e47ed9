// Pictures that cost a decoder far more than their size, written byte by byte: the fuzzer's
// seeds and the loader's unit tests both take them from here, so no big file is kept.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <jpeglib.h>
#include <vector>

namespace picturecases {

using Bytes = std::vector<uint8_t>;

// Byte by byte: GCC 12 at -O3 takes vector inserts of short lists for overflows.
inline void put(Bytes &out, std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes)
        out.push_back(byte);
}

inline void repeat(Bytes &out, size_t count, uint8_t byte) {
    for (size_t i = 0; i < count; ++i)
        out.push_back(byte);
}

inline void put16(Bytes &out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// SOI, one quantisation table, a progressive frame of one grey component, and Huffman
// tables whose all-zero code means "no coefficients in the next 16384 blocks".
inline Bytes progressiveHeader(unsigned width, unsigned height) {
    Bytes out;
    put(out, {0xFF, 0xD8});
    put(out, {0xFF, 0xDB, 0x00, 0x43, 0x00});
    repeat(out, 64, 1);
    put(out, {0xFF, 0xC2, 0x00, 0x0B, 0x08});
    put16(out, height);
    put16(out, width);
    put(out, {0x01, 0x01, 0x11, 0x00});
    // DC table 0: one code of two bits, category 0.
    put(out, {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x00, 0x01});
    repeat(out, 14, 0);
    out.push_back(0x00);
    // AC table 0: one code of two bits, EOB14.
    put(out, {0xFF, 0xC4, 0x00, 0x14, 0x10, 0x00, 0x01});
    repeat(out, 14, 0);
    out.push_back(0xE0);
    return out;
}

// A scan of the grey component over coefficients first..last.
inline void scanHeader(Bytes &out, uint8_t first, uint8_t last) {
    put(out, {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, first, last, 0x00});
}

// `scans` AC scans with no data at all: ten bytes each, and the decoder still visits every
// block of the picture in each.
inline Bytes emptyScans(unsigned width, unsigned height, int scans) {
    Bytes out = progressiveHeader(width, height);
    for (int i = 0; i < scans; ++i)
        scanHeader(out, 1, 63);
    put(out, {0xFF, 0xD9});
    return out;
}

// The first `size` bytes of a progressive picture: its header and the start of its first scan.
inline Bytes progressiveStart(unsigned width, unsigned height, size_t size) {
    Bytes out = progressiveHeader(width, height);
    scanHeader(out, 0, 0);
    if (out.size() < size)
        out.resize(size, 0x00);
    return out;
}

// A picture of one colour in four channels, as print workflows write them: `ink` is
// C, M, Y, K as plain amounts (0 none, 255 full). Adobe's marker says the channels are stored
// inverted, and with `ycck` they are stored in Adobe's YCCK transform as well.
inline Bytes fourChannels(unsigned width, unsigned height, const uint8_t (&ink)[4], bool adobe,
                          bool ycck) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_set_colorspace(&info, ycck ? JCS_YCCK : JCS_CMYK);
    info.write_Adobe_marker = adobe;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(width * 4);
    for (unsigned x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            row[x * 4 + c] = static_cast<JSAMPLE>(adobe ? 255 - ink[c] : ink[c]);
    while (info.next_scanline < height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(data, data + size);
    std::free(data);
    return out;
}

} // namespace picturecases
