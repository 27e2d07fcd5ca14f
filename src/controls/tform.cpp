#include "controls/tform.h"

#include "base/handlerguard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <limits>

namespace {

// How far a rectangle lies from another, squared; 0 where they meet.
qint64 DistanceSquared(const QRect &a, const QRect &b)
{
    const qint64 dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const qint64 dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx * dx + dy * dy;
}

} // namespace

TForm::TForm() : QWidget(nullptr), TControl(this)
{
    SetParentColor(false);
    SetParentFont(false);
}

TForm::~TForm() = default;

bool BehindModalWindow(const QWidget *widget)
{
    const QWidget *modal = QApplication::activeModalWidget();
    return modal && modal != widget->window();
}

void TForm::SetCloseHook(CloseHook hook)
{
    s_closeHook = hook;
}

void TForm::Close()
{
    if (!CloseQuery())
        return;
    if (!s_closeHook || !s_closeHook(this))
        hide();
}

void TForm::AfterConstruction()
{
    CallHandler(OnCreate, this);
}

void TForm::SetCaption(const QString &caption)
{
    TControl::SetCaption(caption);
    setWindowTitle(caption);
}

void TForm::SetStoredProperty(const TStoredProperty &property)
{
    const std::string_view name = property.name;
    if (name == "Left")
        move(StoredValue<int>(property), y());
    else if (name == "Top")
        move(x(), StoredValue<int>(property));
    else if (name == "ClientWidth")
        resize(StoredValue<int>(property), height());
    else if (name == "ClientHeight")
        resize(width(), StoredValue<int>(property));
    else if (name == "OnCreate")
        OnCreate = NotifyMethod(StoredValue<TIdent>(property).name);
    else
        TControl::SetStoredProperty(property);
}

void TForm::Loaded()
{
    // The focus chain follows the tab order; the toolkit's Tab key then skips
    // the controls without a tab stop.
    const std::vector<TControl *> order = TabOrderList();
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());

    for (TControl *control : m_controls)
        control->Loaded();
}

TNotifyEvent TForm::NotifyMethod(std::string_view name)
{
    MethodNotFound(name);
}

TMouseEvent TForm::MouseMethod(std::string_view name)
{
    MethodNotFound(name);
}

void TForm::SetField(std::string_view, TControl *) {}

void TForm::MethodNotFound(std::string_view name) const
{
    throw Exception(
        QStringLiteral("Method %1 not found in %2").arg(StoredText(name), objectName()));
}

std::vector<TControl *> TForm::TabOrderList() const
{
    std::vector<TControl *> order;
    std::copy_if(m_controls.begin(), m_controls.end(), std::back_inserter(order),
                 [](const TControl *c) { return c->TabOrder() >= 0; });
    std::stable_sort(order.begin(), order.end(), [](const TControl *a, const TControl *b) {
        return a->TabOrder() < b->TabOrder();
    });
    return order;
}

void TForm::SelectNext(TControl *current, bool forward)
{
    const std::vector<TControl *> order = TabOrderList();
    const auto at = std::find(order.begin(), order.end(), current);
    if (at == order.end())
        return;
    const std::size_t n = order.size();
    const std::size_t index = std::size_t(at - order.begin());
    TControl *next = order[forward ? (index + 1) % n : (index + n - 1) % n];
    next->Widget()->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void TForm::Changed()
{
    for (TControl *control : m_controls)
        control->ParentColorChanged(Color());
    update();
}

// The window manager's close command goes through Close; the toolkit never
// closes the window by itself. Behind a modal window the close reaches
// nothing: the toolkit holds it back itself on X11, but on Wayland it
// delivers the compositor's close as the window's own request.
void TForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (!BehindModalWindow(this))
        Close();
}

void TForm::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), PaintColor(QPalette::Window));
}

// The stored position holds wherever any part of the window lies on a
// screen; it places the frame's top-left corner, as the window manager's
// NorthWest gravity does. A window that would lie wholly outside every screen
// (a position made for a larger desktop) goes onto the nearest screen
// instead: its frame as near to its stored place as the whole frame fits
// there, keeping its size. Called before the window is mapped.
void TForm::KeepOnScreen()
{
    QWindow *window = windowHandle();
    if (!window)
        return;
    const QRect stored(pos(), size());
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *nearest = nullptr;
    qint64 nearestDistance = std::numeric_limits<qint64>::max();
    for (QScreen *screen : screens) {
        const qint64 distance = DistanceSquared(stored, screen->geometry());
        if (distance == 0)
            return;
        if (distance < nearestDistance) {
            nearest = screen;
            nearestDistance = distance;
        }
    }
    if (!nearest)
        return;
    m_onScreen = OnScreen{stored.topLeft(), nearest->availableGeometry()};
    const QPoint place = FramePlace(*m_onScreen);
    // The window's own place follows before it is mapped, or showing it
    // would place the window itself there rather than its frame.
    window->setFramePosition(place);
    move(place);
}

// Where the frame's top-left corner goes: as near to the stored place as the
// whole frame fits in the area, the top-left corner winning where it is too
// big. Until the window manager has framed the window its frame is the
// window.
QPoint TForm::FramePlace(const OnScreen &onScreen) const
{
    const QRect frame(onScreen.place, windowHandle()->frameGeometry().size());
    const QRect &area = onScreen.area;
    return {std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
            std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()))};
}

// Once the window manager has framed a window that was moved onto a screen,
// the frame's size is known: the frame goes wholly onto the screen, once.
void TForm::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    QWindow *window = windowHandle();
    if (!m_onScreen || !window)
        return;
    // While the window manager reparents the window the toolkit may report
    // margins that are no frame's.
    const QMargins margins = window->frameMargins();
    if (margins.isNull() || margins.left() < 0 || margins.top() < 0 || margins.right() < 0 ||
        margins.bottom() < 0)
        return;
    const QPoint place = FramePlace(*m_onScreen);
    m_onScreen.reset();
    if (place != window->framePosition())
        window->setFramePosition(place);
}

// When the window is first shown, the focus goes to the first control in tab
// order that has a tab stop.
void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    KeepOnScreen();
    TControl *first = nullptr;
    for (TControl *control : m_controls) {
        if (control->TabStop() && (!first || control->TabOrder() < first->TabOrder()))
            first = control;
    }
    if (first)
        first->Widget()->setFocus(Qt::ActiveWindowFocusReason);
}
