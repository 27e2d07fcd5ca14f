// A small program on the application layer for the shell's suite. The first
// argument names what goes wrong:
//   fail-before-initialize  a failure before Initialize
//   construct-fails         the main window's constructor fails
//   create-hook-fails       the main window's create hook fails
//   handler-fails           clicking BtFail fails
//   handler-aborts          clicking BtFail raises a silent failure
//   handler-throws-int      clicking BtFail raises an int
//   handler-fails-nested    clicking BtFail fails, and a timer fails while
//                           the error box is up
//   quiet                   nothing fails
// Every click on BtFail is traced on standard error as "clicked: BtFail",
// and every error box that comes up is described there as "box: " and one
// line of JSON, so that the suite can read what a person would see.
#include "app/tapplication.h"
#include "base/exception.h"
#include "controls/tbutton.h"
#include "controls/tform.h"
#include "controls/tformreader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string_view>

using namespace std::string_view_literals;

namespace {

std::string_view Scenario;

bool KnownScenario(std::string_view name)
{
    for (std::string_view known :
         {"fail-before-initialize"sv, "construct-fails"sv, "create-hook-fails"sv, "handler-fails"sv,
          "handler-aborts"sv, "handler-throws-int"sv, "handler-fails-nested"sv, "quiet"sv}) {
        if (name == known)
            return true;
    }
    return false;
}

const TStoredForm kDescription = {
    "TFProbe",
    "FProbe",
    {
        {"Left", 100},
        {"Top", 100},
        {"ClientWidth", 200},
        {"ClientHeight", 120},
        {"Caption", "Probe"sv},
        {"OnCreate", TIdent{"FormCreate"}},
    },
    {
        {"TButton",
         "BtFail",
         {
             {"Left", 20},
             {"Top", 20},
             {"Width", 120},
             {"Height", 30},
             {"Caption", "Fail"sv},
             {"OnClick", TIdent{"BtFailClick"}},
             {"TabOrder", 0},
         }},
    },
};

void Trace(const QByteArray &line)
{
    std::fputs(line.constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Describes every error box as it comes up: title, text, icon, modality,
// owner, the buttons with their centres in the box, and which of them answers
// Return and Escape.
class TErrorBoxWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        // Sent once the box has been shown and laid out, before its loop runs.
        if (box && event->type() == QEvent::ShowToParent)
            Describe(box);
        return false;
    }

private:
    static void Describe(QMessageBox *box)
    {
        QJsonArray buttons;
        for (QAbstractButton *button : box->buttons()) {
            const QPoint centre = button->mapTo(box, button->rect().center());
            buttons.append(QJsonObject{
                {"text", button->text()},
                {"x", centre.x()},
                {"y", centre.y()},
            });
        }
        const QJsonObject description{
            {"title", box->windowTitle()},
            {"text", box->text()},
            {"critical", box->icon() == QMessageBox::Critical},
            {"applicationModal", box->windowModality() == Qt::ApplicationModal},
            {"hasParent", box->parentWidget() != nullptr},
            {"buttons", buttons},
            {"default", box->defaultButton() ? box->defaultButton()->text() : QString()},
            {"escape", box->escapeButton() ? box->escapeButton()->text() : QString()},
        };
        Trace("box: " + QJsonDocument(description).toJson(QJsonDocument::Compact));
    }
};

class TFProbe : public TForm
{
    Q_OBJECT

public:
    TFProbe() { ReadDescription(*this, kDescription); }

    TButton *BtFail = nullptr;

    void FormCreate(TObject *)
    {
        if (Scenario == "create-hook-fails")
            throw Exception(QStringLiteral("Create hook failed"));
    }

    void BtFailClick(TObject *)
    {
        Trace("clicked: BtFail");
        if (Scenario == "handler-aborts")
            throw EAbort(QStringLiteral("Aborted"));
        if (Scenario == "handler-throws-int")
            throw 42;
        if (Scenario == "handler-fails-nested")
            QTimer::singleShot(200, [] { throw Exception(QStringLiteral("Timer failed")); });
        if (Scenario != "quiet")
            throw Exception(QStringLiteral("Handler failed"));
    }

    TNotifyEvent NotifyMethod(std::string_view name) override
    {
        static const TPublishedMethod<TFProbe, void(TObject *)> methods[] = {
            {"BtFailClick", &TFProbe::BtFailClick},
            {"FormCreate", &TFProbe::FormCreate},
        };
        return FindNotifyMethod(*this, methods, name);
    }

protected:
    void SetField(std::string_view name, TControl *control) override
    {
        static const TPublishedField fields[] = {
            {"BtFail", &AssignField<&TFProbe::BtFail>},
        };
        AssignFieldByName(*this, fields, name, control);
    }
};

// A window that fails in its constructor, after its controls were made.
class TFBroken : public TFProbe
{
    Q_OBJECT

public:
    TFBroken() { throw Exception(QStringLiteral("Construction failed")); }
};

TFProbe *FProbe = nullptr;
TFBroken *FBroken = nullptr;

} // namespace

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    Scenario = argc > 1 ? argv[1] : "";
    if (!KnownScenario(Scenario)) {
        std::fprintf(stderr, "usage: shellprobe SCENARIO\n");
        return 2;
    }
    TErrorBoxWatch watch;
    qApp->installEventFilter(&watch);
    if (Scenario == "fail-before-initialize")
        throw Exception(QStringLiteral("Start-up failed"));
    Application->Initialize();
    if (Scenario == "construct-fails")
        Application->CreateForm(FBroken);
    else
        Application->CreateForm(FProbe);
    Application->Run();
    return 0;
}

#include "shellprobe.moc"
