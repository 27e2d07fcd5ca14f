#ifndef UNIT1_H
#define UNIT1_H

#include "controls/tbutton.h"
#include "controls/tform.h"
#include "controls/timage.h"
#include "controls/tlabel.h"
#include "controls/tpanel.h"
#include "controls/tshape.h"

#include <optional>

// The lamp window. Its controls keep the short names of the window
// description, a kind prefix and a topic:
//
//   BtAn     button "Einschalten" (Bt button, An on): the switched-on scene
//   BtAus    button "Ausschalten" (Aus off): the switched-off scene
//   BtEnde   button "Ende" (Ende end): closes the window
//   PnL      panel "Lampe" (Pn panel, L lamp): a mouse press shows the day
//   PnTz     panel "Tageszeit" (Tz time of day)
//   LbL      label under the lamp panel (Lb label): "Helmo ist an." / "aus."
//   LbTz     label under the time panel: "Nacht." or "Tag."
//   ShpL     the lamp circle (Shp shape)
//   Image1   the picture view with the scene's lake photograph
class TFHelmo : public TForm
{
    Q_OBJECT

public:
    TFHelmo();

    TButton *BtAn = nullptr;
    TButton *BtAus = nullptr;
    TButton *BtEnde = nullptr;
    TImage *Image1 = nullptr;
    TLabel *LbTz = nullptr;
    TLabel *LbL = nullptr;
    TPanel *PnL = nullptr;
    TPanel *PnTz = nullptr;
    TShape *ShpL = nullptr;

    void BtAnClick(TObject *Sender);
    void BtAusClick(TObject *Sender);
    void BtEndeClick(TObject *Sender);
    void FormCreate(TObject *Sender);
    void PnLMouseDown(TObject *Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void PnLMouseUp(TObject *Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

    TNotifyEvent NotifyMethod(std::string_view name) override;
    TMouseEvent MouseMethod(std::string_view name) override;

protected:
    void SetField(std::string_view name, TControl *control) override;

private:
    void NameControls();
    void ShowScene(TColor lamp, TColor background, const QString &lampText,
                   const std::optional<QString> &timeText, const QString &picture, TColor text);
};

// The program's main window.
extern TFHelmo *FHelmo;

#endif
