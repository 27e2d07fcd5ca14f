// makephoto FILE SEED [WIDTH HEIGHT]: writes a photo-like JPEG (quality 90,
// 4:2:0) of a lake below wooded hills and a cloudy sky, 6000 x 4000 pixels
// unless told otherwise. Its detail is spread over every scale as in a
// photograph, so that it compresses like one; two seeds give two pictures.

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Smooth noise over the plane: random values on grids of halving cell size,
// interpolated and summed with halving weights.
class Noise
{
public:
    // Fills the grids in one fixed sequence from the seed, so the same arguments give the same
    // noise. Each octave weighs 0.55 of the one before, and m_total gathers the weights for At to
    // divide by. The shrinking cell can end the loop early: a largest cell of 600 with 11 octaves
    // gives 600, 300, 150, 75, 37, 18, 9, 4, 2 and 1, ten grids, as 1 / 2 is 0.
    Noise(quint32 seed, int width, int height, int largestCell, int octaves)
    {
        QRandomGenerator random(seed);
        int cell = largestCell;
        double weight = 1.0;
        for (int o = 0; o < octaves && cell >= 1; ++o, cell /= 2, weight *= 0.55) {
            Octave octave;
            octave.cell = cell;
            octave.weight = weight;
            // Two more than the whole cells, as At reads the grid points on both sides of a
            // position: x = 5999 with cell 1000 uses columns 5 and 6 of 8. Positions must stay
            // from 0 to below width and height.
            octave.columns = width / cell + 2;
            octave.rows = height / cell + 2;
            octave.values.resize(std::size_t(octave.columns) * std::size_t(octave.rows));
            for (float &value : octave.values)
                value = float(random.generateDouble() * 2 - 1);
            m_octaves.push_back(std::move(octave));
            m_total += weight;
        }
    }

    // About -1 .. 1.
    float At(int x, int y) const
    {
        float sum = 0;
        for (const Octave &o : m_octaves) {
            const float fx = float(x) / float(o.cell), fy = float(y) / float(o.cell);
            const int ix = int(fx), iy = int(fy);
            const float tx = Smooth(fx - float(ix)), ty = Smooth(fy - float(iy));
            const float *row =
                &o.values[std::size_t(iy) * std::size_t(o.columns) + std::size_t(ix)];
            const float *next = row + o.columns;
            const float top = row[0] + (row[1] - row[0]) * tx;
            const float bottom = next[0] + (next[1] - next[0]) * tx;
            sum += float(o.weight) * (top + (bottom - top) * ty);
        }
        return sum / float(m_total);
    }

private:
    // Flat at 0 and at 1, so that neighbouring cells join without a visible crease; 0.25 becomes
    // 0.15625.
    static float Smooth(float t) { return t * t * (3 - 2 * t); }

    struct Octave
    {
        int cell, columns, rows;
        double weight;
        std::vector<float> values;
    };
    std::vector<Octave> m_octaves;
    double m_total = 0;
};

// qRgb keeps only the low eight bits of each channel, so 260 would wrap round to 4; here it
// becomes 255.
int Clamp(float value)
{
    return std::clamp(int(std::lround(value)), 0, 255);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: makephoto FILE SEED [WIDTH HEIGHT]\n");
        return 2;
    }
    const quint32 seed = quint32(std::atoi(argv[2]));
    // The size counts only when both numbers are given; a lone WIDTH leaves 6000 x 4000.
    const int width = argc > 4 ? std::atoi(argv[3]) : 6000;
    const int height = argc > 4 ? std::atoi(argv[4]) : 4000;

    // The ridge is a line, read at y = 0 alone, so a height of 2 is enough. Each layer has its own
    // seed, as equal seeds would draw the same random sequence.
    const Noise ridge(seed, width, 2, width / 6, 9);
    const Noise clouds(seed + 1, width, height, width / 5, 8);
    const Noise forest(seed + 2, width, height, width / 10, 11);
    const Noise ripples(seed + 3, width, height, 64, 5);
    QRandomGenerator grain(seed + 4);

    const float lake = float(height) * 0.58f;
    QImage image(width, height, QImage::Format_RGB32);
    // The land above the lake, kept for its reflection.
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            float r, g, b;
            // Below the shore the lake mirrors the land, broken by ripples.
            const bool water = float(y) >= lake;
            int sy = y, sx = x;
            if (water) {
                const float wave = ripples.At(x, y);
                // With the shore at 2320 of 4000 rows, row 2400 mirrors row 2240, shifted by up to
                // 40 rows by the wave. The clamp keeps the source above the shore.
                sy = std::clamp(int(2 * lake - float(y) + wave * 40), 0, int(lake) - 1);
                sx = std::clamp(x + int(wave * 12), 0, width - 1);
            }
            // Between about 0.16 and 0.44 of the height, thus above the shore at 0.58, which keeps
            // the divisor of depth positive.
            const float hill = float(height) * (0.30f + 0.14f * ridge.At(sx, 0));
            if (float(sy) < hill) {
                const float t = float(sy) / hill;
                // Noise below about -0.09 leaves clear sky, and above about 0.36 full cloud.
                const float c = std::clamp(clouds.At(sx, sy) * 2.2f + 0.2f, 0.0f, 1.0f);
                r = 70 + 90 * t + c * (170 - 60 * t);
                g = 120 + 80 * t + c * (125 - 50 * t);
                b = 200 + 40 * t + c * (50 - 30 * t);
            } else {
                const float f = forest.At(sx, sy);
                const float depth = (float(sy) - hill) / (lake - hill + 1);
                r = 45 + 60 * f + 40 * depth;
                g = 75 + 70 * f + 25 * depth;
                b = 35 + 30 * f + 20 * depth;
                if (f > 0.35f) { // rock showing through
                    r += 60;
                    g += 45;
                    b += 40;
                }
            }
            if (water) {
                r = r * 0.55f + 10;
                g = g * 0.65f + 25;
                b = b * 0.75f + 45;
            }
            // One value from -6 to 6 shared by the three channels, so the grain changes the
            // brightness and barely the hue.
            const float n = float(grain.bounded(13)) - 6.0f;
            row[x] = qRgb(Clamp(r + n), Clamp(g + n), Clamp(b + n));
        }
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[1]), "jpeg");
    writer.setQuality(90);
    if (!writer.write(image)) {
        std::fprintf(stderr, "makephoto: %s\n", qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
