// Every number box of the upgrade tab shows its largest value whole: a box sized for a few digits
// would show "00001" of a typed 1000000001 and hide what is refused.
#include "fixtures.h"

#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace forge_test;

// Measures instead of looking: each box gets its maximum, and the style is asked how wide its text
// field really is.
class TestNumberBoxes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void every_box_shows_its_largest_value_whole() {
        Shell sh;
        sh.render();
        const QList<widgets::NumberBox*> boxes = sh.tab->findChildren<widgets::NumberBox*>();
        // Guards against a search that finds nothing, which would let the loop pass without
        // checking a box.
        QVERIFY(boxes.size() >= 5);
        for (widgets::NumberBox* box : boxes) {
            // An unlimited box has no largest value to fit.
            if (!std::isfinite(box->number_max())) continue;
            // Style sheet fonts and padding apply only once a widget is polished, and both change
            // the widths.
            box->ensurePolished();
            box->set_number(box->number_max());
            QStyleOptionSpinBox opt;
            opt.initFrom(box);
            // The box's actual width is what counts; the height comes from the size hint.
            opt.rect = QRect(QPoint(0, 0), QSize(box->width(), box->sizeHint().height()));
            opt.frame = true;
            opt.subControls = QStyle::SC_All;
            const QRect field =
                box->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, box);
            // The font metrics of the inner edit are used, as that is the widget drawing the
            // digits.
            const int need = box->edit()->fontMetrics().horizontalAdvance(box->edit()->text());
            QVERIFY2(field.width() >= need, qPrintable(u"%1: %2 px for '%3' (%4 px)"_s.arg(box->objectName())
                                                           .arg(field.width())
                                                           .arg(box->edit()->text())
                                                           .arg(need)));
        }
    }
};

QTEST_MAIN(TestNumberBoxes)
#include "test_number_boxes.moc"
