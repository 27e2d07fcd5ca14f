/*
 * Compares, to the character, the texts made for an error: the message and title of the error box
 * and the report for standard output. The tested functions return these texts from their
 * arguments, so no window is opened. Three of the four tests read their cases from a table that
 * the _data method of the same name fills.
 */
#include "app/errorreport.h"

#include <QTest>

class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void boxText_data();
    void boxText();
    void title_data();
    void title();
    void standardOutput_data();
    void standardOutput();
    void standardOutputCut();
};

void TestErrorReport::boxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("head");

    QTest::newRow("full stop appended") << "JPEG error"
                                        << "JPEG error.";
    QTest::newRow("no second full stop") << "Done."
                                         << "Done.";
    // Only a full stop as the very last character counts: a closing quote or a question mark still
    // gets one after it.
    QTest::newRow("after a closing quote") << "Unable to open file \"Bilder/See_rot.jpg\""
                                           << "Unable to open file \"Bilder/See_rot.jpg\".";
    QTest::newRow("empty message") << ""
                                   << "";
    QTest::newRow("ends in other punctuation") << "Why?"
                                               << "Why?.";
}

void TestErrorReport::boxText()
{
    QFETCH(QString, message);
    QFETCH(QString, head);
    QCOMPARE(ErrorBoxText(message), head + "\r\rPress OK to ignore and risk data corruption.\r"
                                           "Press Cancel to kill the program.");
}

void TestErrorReport::title_data()
{
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain") << "/usr/local/bin/helmo"
                           << "helmo";
    QTest::newRow("cut at the last full stop") << "/opt/demo/viewer.old.bin"
                                               << "viewer.old";
    // Cutting .viewer at its last full stop leaves nothing, and the title then falls back to the
    // same word as for an empty path.
    QTest::newRow("only a leading full stop") << "/opt/demo/.viewer"
                                              << "Error";
    QTest::newRow("folder with a full stop") << "/opt/demo.d/viewer"
                                             << "viewer";
    QTest::newRow("no name") << ""
                             << "Error";
}

void TestErrorReport::title()
{
    QFETCH(QString, programFile);
    QFETCH(QString, title);
    QCOMPARE(ErrorBoxTitle(programFile), title);
}

void TestErrorReport::standardOutput_data()
{
    // A separate flag is needed because the case without a message is a null pointer, not an empty
    // string.
    QTest::addColumn<bool>("hasMessage");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("tail");

    QTest::newRow("failure") << true << "JPEG error" << QByteArray(":\nJPEG error.\n");
    QTest::newRow("failure with full stop") << true << "Gone." << QByteArray(":\nGone.\n");
    QTest::newRow("not a failure object") << false << "" << QByteArray(".\n");
}

void TestErrorReport::standardOutput()
{
    QFETCH(bool, hasMessage);
    QFETCH(QString, message);
    QFETCH(QByteArray, tail);
    int marker = 0;
    const QByteArray report = StandardOutputReport(&marker, hasMessage ? &message : nullptr);
    // The address is expected in hexadecimal, padded with zeros to 16 digits.
    const QByteArray head = QByteArray("exception at 0x") +
                            QByteArray::number(quintptr(&marker), 16).rightJustified(16, '0');
    QCOMPARE(report, head + tail);
}

// The report is cut to 255 characters before its line end, never inside a
// character.
void TestErrorReport::standardOutputCut()
{
    const QString longMessage = QString(300, QLatin1Char('x'));
    const QByteArray report = StandardOutputReport(nullptr, &longMessage);
    // The size is in bytes. The words up to 0x take 15, the digits 16 and the colon with its line
    // end 2, so 222 of the 300 letters fit into 255 and the closing full stop is lost; the last
    // line end makes 256.
    QCOMPARE(report.size(), 256);
    QVERIFY(report.endsWith("xx\n"));

    const QString umlauts = QString(300, QChar(0x00E4));
    const QByteArray cut = StandardOutputReport(nullptr, &umlauts);
    QVERIFY(cut.size() <= 256);
    // This letter takes two bytes in UTF-8. A cut between them would decode to a replacement
    // character before the line end and fail here.
    QVERIFY(QString::fromUtf8(cut).endsWith(QChar(0x00E4) + QStringLiteral("\n")));
}

QTEST_APPLESS_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
