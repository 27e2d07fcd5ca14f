#ifndef SCENEWINDOW_H
#define SCENEWINDOW_H

#include "unit1.h"

#include <QString>
#include <QTest>

// The lamp window in process, for the suites that run its scenes: the
// scenes' pictures relative to the working directory, which such a suite
// sets to a folder of its own (CopyScenePictures of pictures.h fills it).
inline const QString kRed = QStringLiteral("Bilder/See_rot.jpg");
inline const QString kBlue = QStringLiteral("Bilder/See_blau.jpg");
inline const QString kYellow = QStringLiteral("Bilder/See_gelb.jpg");

// A lamp window that the handlers reach as the main window.
class SceneWindow : public TFHelmo
{
public:
    SceneWindow() { FHelmo = this; }
    ~SceneWindow() override { FHelmo = nullptr; }
};

// Runs scenes the way the user does, each a click on a button or a press on
// the lamp panel: "on", "off" and "day", separated by spaces.
inline void Run(TFHelmo &form, const QString &scenes)
{
    for (const QString &scene : scenes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (scene == QLatin1String("on"))
            QTest::mouseClick(form.BtAn, Qt::LeftButton);
        else if (scene == QLatin1String("off"))
            QTest::mouseClick(form.BtAus, Qt::LeftButton);
        else if (scene == QLatin1String("day"))
            QTest::mouseClick(form.PnL, Qt::LeftButton);
        else
            QFAIL("unknown scene");
    }
}

#endif
