/*
 * Builds the lamp window from a table of controls and switches it between three scenes: on, off
 * and day. The table refers to handlers and controls by name, and NotifyMethod, MouseMethod and
 * SetField resolve such names to members of the window. Each scene handler hands its own colours,
 * texts and picture to ShowScene, which changes the controls in a fixed order. Whether the lamp is
 * on is not kept in a variable: its accessible name derives that from the brush colour.
 */
#include "unit1.h"

#include "controls/tformreader.h"

#include <QFileInfo>

using namespace std::string_view_literals;

// Starts as null and is not set by the constructor, yet ShowScene dereferences it, so it must
// point to the window before the first scene is shown.
TFHelmo *FHelmo = nullptr;

namespace {

// The window description: the window's own properties, then its controls in
// the order of their creation.
const TStoredForm kDescription = {
    "TFHelmo",
    "FHelmo",
    {
        {"Left", 1092},
        {"Top", 104},
        {"ClientWidth", 313},
        {"ClientHeight", 409},
        {"Caption", "Helmo"sv},
        {"OnCreate", TIdent{"FormCreate"}},
    },
    {
        {"TImage",
         "Image1",
         {
             {"Left", 128},
             {"Top", 16},
             {"Width", 165},
             {"Height", 191},
             {"Picture.Data", TStoredGraphic{"TJpegImage", ":/initial.jpg"}},
         }},
        {"TShape",
         "ShpL",
         {
             {"Left", 48},
             {"Top", 40},
             {"Width", 65},
             {"Height", 65},
             {"Pen.Width", 5},
             {"Shape", TIdent{"stCircle"}},
         }},
        {"TButton",
         "BtAn",
         {
             {"Left", 48},
             {"Top", 128},
             {"Width", 75},
             {"Height", 25},
             {"Caption", "Einschalten"sv},
             {"OnClick", TIdent{"BtAnClick"}},
             {"TabOrder", 0},
         }},
        {"TButton",
         "BtAus",
         {
             {"Left", 48},
             {"Top", 160},
             {"Width", 75},
             {"Height", 25},
             {"Caption", "Ausschalten"sv},
             {"OnClick", TIdent{"BtAusClick"}},
             {"TabOrder", 1},
         }},
        {"TButton",
         "BtEnde",
         {
             {"Left", 40},
             {"Top", 376},
             {"Width", 75},
             {"Height", 25},
             {"Caption", "Ende"sv},
             {"OnClick", TIdent{"BtEndeClick"}},
             {"TabOrder", 2},
         }},
        {"TPanel",
         "PnL",
         {
             {"Left", 40},
             {"Top", 272},
             {"Width", 264},
             {"Height", 18},
             {"Caption", "Lampe"sv},
             {"TabOrder", 3},
             {"OnMouseDown", TIdent{"PnLMouseDown"}},
             {"OnMouseUp", TIdent{"PnLMouseUp"}},
         }},
        {"TPanel",
         "PnTz",
         {
             {"Left", 40},
             {"Top", 320},
             {"Width", 266},
             {"Height", 18},
             {"Caption", "Tageszeit"sv},
             {"TabOrder", 4},
         }},
        {"TLabel",
         "LbL",
         {
             {"Left", 40},
             {"Top", 296},
             {"Width", 1},
             {"Height", 1},
             {"ParentColor", false},
         }},
        {"TLabel",
         "LbTz",
         {
             {"Left", 40},
             {"Top", 344},
             {"Width", 1},
             {"Height", 1},
             {"ParentColor", false},
         }},
    },
};

} // namespace

// The control fields start as null and NameControls dereferences PnL, ShpL and Image1, so the
// description has to be read first.
TFHelmo::TFHelmo()
{
    ReadDescription(*this, kDescription);
    NameControls();
}

// The names under which a screen reader knows the lamp and the picture: the
// lamp is on while it shows the switched-on scene's cream, and the picture is
// named after the file it came from. The lamp panel's description says what
// a press on it does, as nothing else tells a screen reader's user.
void TFHelmo::NameControls()
{
    PnL->setAccessibleDescription(QStringLiteral("Ein Druck zeigt den Tag."));
    ShpL->OnGetAccessibleName = [this] {
        // This is the same constant that BtAnClick passes as the lamp colour, so the two must
        // change together. The gray of the off and day scenes gives "Lampe: aus".
        return ShpL->Brush()->Color() == clCream ? QStringLiteral("Lampe: an")
                                                 : QStringLiteral("Lampe: aus");
    };
    Image1->OnGetAccessibleName = [this] {
        // Looked up when the name is asked for, not when the window is built: "Bilder/See_rot.jpg"
        // gives "Bild: See_rot.jpg", an empty file name "Bild: Startbild".
        const QString file = Image1->Picture()->FileName();
        return QStringLiteral("Bild: %1")
            .arg(file.isEmpty() ? QStringLiteral("Startbild") : QFileInfo(file).fileName());
    };
}

TNotifyEvent TFHelmo::NotifyMethod(std::string_view name)
{
    // Holds the handlers that take just a sender. FormCreate has an empty body but is listed
    // because the description names it for OnCreate.
    static const TPublishedMethod<TFHelmo, void(TObject *)> methods[] = {
        {"BtAnClick", &TFHelmo::BtAnClick},
        {"BtAusClick", &TFHelmo::BtAusClick},
        {"BtEndeClick", &TFHelmo::BtEndeClick},
        {"FormCreate", &TFHelmo::FormCreate},
    };
    return FindNotifyMethod(*this, methods, name);
}

TMouseEvent TFHelmo::MouseMethod(std::string_view name)
{
    // A table of its own, as these handlers also take button, shift state and position, which
    // makes their member pointers a different type.
    static const TPublishedMethod<TFHelmo, void(TObject *, TMouseButton, TShiftState, int, int)>
        methods[] = {
            {"PnLMouseDown", &TFHelmo::PnLMouseDown},
            {"PnLMouseUp", &TFHelmo::PnLMouseUp},
        };
    return FindMouseMethod(*this, methods, name);
}

void TFHelmo::SetField(std::string_view name, TControl *control)
{
    // Has one row per control in kDescription, under the name given there. A new control needs its
    // description entry, a member in the class and a row here.
    static const TPublishedField fields[] = {
        {"BtAn", &AssignField<&TFHelmo::BtAn>},     {"BtAus", &AssignField<&TFHelmo::BtAus>},
        {"BtEnde", &AssignField<&TFHelmo::BtEnde>}, {"Image1", &AssignField<&TFHelmo::Image1>},
        {"LbTz", &AssignField<&TFHelmo::LbTz>},     {"LbL", &AssignField<&TFHelmo::LbL>},
        {"PnL", &AssignField<&TFHelmo::PnL>},       {"PnTz", &AssignField<&TFHelmo::PnTz>},
        {"ShpL", &AssignField<&TFHelmo::ShpL>},
    };
    AssignFieldByName(*this, fields, name, control);
}

void TFHelmo::FormCreate(TObject *) {}

// Applies a scene step by step, in this order. A step that fails ends the
// scene there: the steps before it stay applied, the later ones are not
// carried out.
void TFHelmo::ShowScene(TColor lamp, TColor background, const QString &lampText,
                        const std::optional<QString> &timeText, const QString &picture, TColor text)
{
    ShpL->Brush()->SetColor(lamp);
    FHelmo->SetColor(background);
    LbL->SetCaption(lampText);
    // No value keeps the caption, whereas an empty string would replace it. Switching off after
    // the day scene therefore leaves "Tag." standing, and after the switched-on scene "Nacht.".
    if (timeText)
        LbTz->SetCaption(*timeText);
    // If loading throws, lamp, window colour and captions already belong to the new scene, while
    // the panels and the text colours still show the old one.
    Image1->Picture()->LoadFromFile(picture);
    PnL->SetColor(background);
    PnTz->SetColor(background);
    PnTz->Font()->SetColor(text);
    PnL->Font()->SetColor(text);
    LbL->Font()->SetColor(text);
    LbTz->Font()->SetColor(text);
}

// The switched-on scene.
void TFHelmo::BtAnClick(TObject *)
{
    ShowScene(clCream, clYellow, QStringLiteral("Helmo ist an."), QStringLiteral("Nacht."),
              QStringLiteral("Bilder/See_rot.jpg"), clBlack);
}

// The switched-off scene; it leaves the time of day as it is.
void TFHelmo::BtAusClick(TObject *)
{
    // Cream is the text colour here, readable on navy; the lamp itself turns gray and so still
    // counts as off.
    ShowScene(clGray, clNavy, QStringLiteral("Helmo ist aus."), std::nullopt,
              QStringLiteral("Bilder/See_blau.jpg"), clCream);
}

void TFHelmo::BtEndeClick(TObject *)
{
    Close();
}

// The daytime scene.
void TFHelmo::PnLMouseDown(TObject *, TMouseButton, TShiftState, int, int)
{
    // Shares yellow and black with the switched-on scene; the gray lamp, the texts and the picture
    // set it apart. The mouse button and position play no part.
    ShowScene(clGray, clYellow, QStringLiteral("Helmo ist aus."), QStringLiteral("Tag."),
              QStringLiteral("Bilder/See_gelb.jpg"), clBlack);
}

// Releasing the button changes nothing, so the day scene stays until another handler shows a
// different one.
void TFHelmo::PnLMouseUp(TObject *, TMouseButton, TShiftState, int, int) {}
