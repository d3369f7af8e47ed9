// What the splash picture may cost: each costly input decoded in a process of its own, its
// time and the growth of its peak memory beside the bounds every file must keep.
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Exception.h"
#include "Picture.h"
#include "PictureCases.h"
#include "Table.h"

namespace {

struct Cost {
    double ms;
    double growthMiB;
};

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Runs the decoding in a child, so each input's peak is its own.
Cost measure(const std::function<void()> &decode) {
    int channel[2];
    if (pipe(channel) != 0)
        return {-1, -1};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const double before = peakMiB();
        QElapsedTimer timer;
        timer.start();
        try {
            decode();
        } catch (const Exception &) {
        }
        Cost cost{timer.nsecsElapsed() / 1e6, peakMiB() - before};
        (void)!write(channel[1], &cost, sizeof cost);
        _exit(0);
    }
    close(channel[1]);
    Cost cost{-1, -1};
    (void)!read(channel[0], &cost, sizeof cost);
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return cost;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const QSize shown(429, 300);
    const auto bytes = [&](picturecases::Bytes input) {
        return [input, shown] { framework::DecodeJpeg(input.data(), input.size(), shown); };
    };
    // A 3 GB file that starts with a whole picture: sparse, so it takes no disk.
    QTemporaryDir dir;
    const QString huge = dir.path() + "/huge.jpg";
    {
        QImage picture(428, 300, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(huge, "jpg");
        QFile file(huge);
        file.open(QIODevice::ReadWrite);
        file.resize(3LL << 30);
    }
    // Downloads preallocated to 4 GiB and cut off: the picture without its end marker, and a
    // start marker with nothing after it.
    const QString cutOff = dir.path() + "/cut-off.jpg";
    const QString startOnly = dir.path() + "/start-only.jpg";
    {
        QFile source(huge);
        source.open(QIODevice::ReadOnly);
        QByteArray picture = source.read(1 << 20);
        picture.truncate(picture.lastIndexOf(QByteArray("\xFF\xD9", 2)));
        for (const auto &[path, head] :
             {std::pair{cutOff, picture}, std::pair{startOnly, QByteArray("\xFF\xD8", 2)}}) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(head);
            file.resize(4LL << 30);
        }
    }
    // A 24-megapixel progressive photo.
    QByteArray photo;
    {
        QImage image(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x * 7 + y) & 255, (x ^ y) & 255, (y * 3) & 255);
        }
        QBuffer buffer(&photo);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(true);
        writer.write(image);
    }
    // The most scans over the widest shown rows the block-visit bound lets through.
    const int mostScans = int(framework::PictureLimits::kMaxBlockVisits / (16384 / 8 * 384 / 8));
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"1,000 empty scans, 16384x4096", bytes(picturecases::emptyScans(16384, 4096, 1000))},
        {"6,500 empty scans, 16384x4096", bytes(picturecases::emptyScans(16384, 4096, 6500))},
        {"1,500 B of progressive 16384x4096",
         bytes(picturecases::progressiveStart(16384, 4096, 1500))},
        {"500 empty scans, 2450x2450 (largest)", bytes(picturecases::emptyScans(2450, 2450, 500))},
        {"3 GB file, 428x300 at its start", [&] { framework::LoadPicture(huge, shown); }},
        {"4 GiB file, picture without its end", [&] { framework::LoadPicture(cutOff, shown); }},
        {"4 GiB file, start marker only", [&] { framework::LoadPicture(startOnly, shown); }},
        {"24 MP progressive photo",
         [&] {
             framework::DecodeJpeg(reinterpret_cast<const unsigned char *>(photo.constData()),
                                   size_t(photo.size()), shown);
         }},
        {std::to_string(mostScans) + " empty scans, 16384 wide (most)",
         bytes(picturecases::emptyScans(16384, 4096, mostScans))},
    };
    double worstGrowth = 0;
    for (const auto &[name, decode] : cases) {
        const Cost cost = measure(decode);
        worstGrowth = std::max(worstGrowth, cost.growthMiB);
        Row("decoder", name, Figure(cost.ms, "ms"), Figure(500, "ms"), cost.ms, "ms", 500);
    }
    Row("decoder", "peak RSS growth, worst of these", Figure(worstGrowth, "MiB"), Figure(64, "MiB"),
        worstGrowth, "Mi", 64);
    return 0;
}
