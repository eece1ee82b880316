// The farm program's start-up pieces: Qt's own texts in Turkish.
#include "core/translations.h"
#include "harvestdesk/mainwindow.h"

#include <QApplication>
#include <QTranslator>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void qt_texts_are_turkish_once();
};

void TestApp::qt_texts_are_turkish_once() {
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), u"&Yes"_s);
    QString why;
    QVERIFY2(core::install_qt_translations(*qApp, &why), qPrintable(why));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), u"&Evet"_s);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), u"&Hayır"_s);
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), u"Arama konumu:"_s);
    // A second start-up step (the launcher's, then the window's own) adds no second translator.
    QVERIFY(core::install_qt_translations(*qApp));
    QCOMPARE(qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly).size(), 1);
}

QTEST_MAIN(TestApp)
#include "test_app.moc"
