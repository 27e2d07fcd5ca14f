// Decoding speed of the picture path: the bytes of a JPEG file into the
// picture's own pixels, and a whole load from a file as a scene does it.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DHELMO_BUILD_BENCH=ON
//   cmake --build build-bench --target bench_decode && build-bench/bench/bench_decode

#include "graphics/jpegdecoder.h"
#include "graphics/tpicture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

// A picture with detail everywhere, so that no block is trivially cheap.
QByteArray MakeJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb((x * 7 + y) & 0xFF, (y * 5 ^ x) & 0xFF, ((x + y) * 3) & 0xFF);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

void Decode(benchmark::State &state, const QByteArray &bytes)
{
    QImage image;
    for (auto _ : state) {
        image =
            DecodeJpeg(reinterpret_cast<const uchar *>(bytes.constData()), size_t(bytes.size()));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["megapixels/s"] =
        benchmark::Counter(double(image.width()) * image.height() / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Decode24Megapixels(benchmark::State &state)
{
    static const QByteArray bytes = MakeJpeg(6000, 4000);
    Decode(state, bytes);
}
BENCHMARK(BM_Decode24Megapixels)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_DecodeScenePicture(benchmark::State &state)
{
    QFile file(HELMO_SOURCE_DIR "/Bilder/See_rot.jpg");
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no scene picture");
        return;
    }
    Decode(state, file.readAll());
}
BENCHMARK(BM_DecodeScenePicture)->Unit(benchmark::kMicrosecond);

// What one scene switch costs for its picture: open, lock, read, decode,
// replace.
void BM_LoadScenePicture(benchmark::State &state)
{
    TPicture picture;
    const QString name = QStringLiteral(HELMO_SOURCE_DIR "/Bilder/See_gelb.jpg");
    for (auto _ : state)
        picture.LoadFromFile(name);
}
BENCHMARK(BM_LoadScenePicture)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
