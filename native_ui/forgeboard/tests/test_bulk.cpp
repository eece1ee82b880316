#include "fixtures.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace forge_test;

class TestBulk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void smoke();
};

void TestBulk::smoke() {
    Shell sh;
    QVERIFY2(sh.app.ok(), qPrintable(sh.app.open_error));
    const qint64 sid = sh.new_session(u"Deneme"_s);
    sh.add_items(sid, u"Raptor"_s, 3, 10 * M);
    sh.render();
    QCOMPARE(sh.tab->bag_model->rowCount(), 3);
    QVERIFY(sh.status_button(0, u"passed"_s));
    sh.status_button(0, u"passed"_s)->click();
    QCOMPARE(sh.item(sid, sh.item_ids(sid).at(0)).value(u"status"_s).toString(), u"passed"_s);
}

QTEST_MAIN(TestBulk)
#include "test_bulk.moc"
