// The picture loader on arbitrary bytes and mutated JPEGs: a failure reported or a picture.
#include <cstdint>
#include <cstdlib>

#include "Exception.h"
#include "Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    try {
        const framework::Picture picture = framework::DecodeJpeg(data, size, QSize(429, 300));
        if (picture.image.isNull())
            std::abort();
    } catch (const Exception &e) {
        if (e.Message().rfind("JPEG-Fehler #", 0) != 0)
            std::abort();
    }
    return 0;
}
