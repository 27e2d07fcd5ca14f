#include "controls/tlabel.h"

#include "controls/taccessible.h"

#include <QPainter>

namespace {
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic;
}

TLabel::TLabel(QWidget *parent) : QWidget(parent), TControl(this)
{
    SetColor(clNone);
    setFocusPolicy(Qt::NoFocus);
}

// Assistive technology lists the label once it has text, and a screen
// reader speaks every text written to it, also one that it already shows.
void TLabel::SetCaption(const QString &caption)
{
    const bool wasListed = !Caption().isEmpty();
    TControl::SetCaption(caption);
    AdjustSize();
    if (wasListed != !Caption().isEmpty())
        AccessibleListChanged(this, !wasListed);
    AnnounceText(this);
}

// The text's extent plus one pixel each way; an empty label measures 1 x 1.
void TLabel::AdjustSize()
{
    const QSize extent =
        Caption().isEmpty() ? QSize(0, 0) : fontMetrics().size(kTextFlags, Caption());
    resize(extent + QSize(1, 1));
}

// An ampersand marks the next character, and two stand for one.
QString TLabel::OwnAccessibleName() const
{
    const QString caption = Caption();
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

void TLabel::paintEvent(QPaintEvent *)
{
    if (Caption().isEmpty())
        return;
    QPainter painter(this);
    if (Color() != clNone)
        painter.fillRect(rect(), PaintColor(QPalette::Window));
    painter.setPen(FontPaintColor(QPalette::WindowText));
    painter.drawText(rect(), kTextFlags, Caption());
}
