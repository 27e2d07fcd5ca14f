#ifndef TGRAPHIC_H
#define TGRAPHIC_H

#include <QPoint>
#include <cstddef>

class QPainter;

// A picture of some kind, read from the bytes of its file.
class TGraphic
{
public:
    virtual ~TGraphic() = default;

    virtual int Width() const = 0;
    virtual int Height() const = 0;

    // Replaces the contents with the picture that the bytes hold; fails with
    // an exception and leaves the contents as they were.
    virtual void LoadFromMemory(const unsigned char *data, std::size_t size) = 0;
    // Fails as LoadFromMemory would when a file that begins with these bytes
    // (or is made of them) cannot hold a picture of this kind, so that a file
    // of another kind fails before it is read whole.
    virtual void CheckStart(const unsigned char *start, std::size_t size) const = 0;
    // Draws at natural size with the top-left corner at the given point.
    virtual void Draw(QPainter &painter, QPoint at) const = 0;
};

#endif
