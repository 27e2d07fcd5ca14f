#include "app/errorbox.h"

#include <QMessageBox>
#include <QPushButton>

bool ShowErrorBox(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, QString());
    // The box lays out lines, not carriage returns.
    QString shown = text;
    box.setText(shown.replace(QLatin1Char('\r'), QLatin1Char('\n')));
    box.setTextFormat(Qt::PlainText);
    QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == ok;
}
