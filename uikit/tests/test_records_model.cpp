#include "uikit/records_model.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;
using uikit::Cell;
using uikit::CellRow;
using uikit::CellsModel;

class RecordsModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A list of ten thousand records costs the rows a view asks for, also when asked for flags.
    void rows_from_records_made_only_when_asked_for() {
        CellsModel model({u"A"_s, u"B"_s});
        int made = 0;
        QVariantList records;
        for (int i = 0; i < 10000; ++i)
            records.append(QVariantMap{{u"id"_s, i + 1}, {u"name"_s, u"item %1"_s.arg(i)}});
        model.reset_rows(records, [&made](core::RecordRef rec) {
            ++made;
            return CellRow{{Cell{rec.value(u"name"_s).toString()}}, {}, false};
        });
        QCOMPARE(made, 0);
        for (int r = 0; r < model.rowCount(); ++r)
            QCOMPARE(model.flags(model.index(r, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        QCOMPARE(made, 0);
        QCOMPARE(model.index(42, 0).data().toString(), u"item 42"_s);
        QCOMPARE(model.index(42, 1).data(), QVariant()); // a column the row has no cell for
        QCOMPARE(made, 1);
        model.invalidate_all();
        QCOMPARE(model.index(42, 0).data().toString(), u"item 42"_s);
        QCOMPARE(made, 2);
    }

    // The user's edits and check marks are reported; the program's own writes never are, and a
    // cell that is not editable refuses a typed value.
    void given_rows_report_user_edits_only() {
        CellsModel model({u"Fiyat"_s, u"Takip"_s, u"Ad"_s});
        Cell price{u"1,000"_s};
        price.editable = true;
        Cell pin;
        pin.check = Qt::Unchecked;
        model.reset_cells({{price, pin, Cell{u"Opal"_s}}});
        QSignalSpy edited(&model, &CellsModel::cell_edited);

        QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
        QCOMPARE(model.flags(model.index(0, 1)), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QVERIFY(!(model.flags(model.index(0, 2)) & Qt::ItemIsEditable));
        QCOMPARE(model.index(0, 0).data(Qt::EditRole).toString(), u"1,000"_s);
        QCOMPARE(model.index(0, 1).data(), QVariant()); // a check cell shows no text

        QVERIFY(model.setData(model.index(0, 0), u"2500"_s));
        QVERIFY(model.setData(model.index(0, 1), int(Qt::Checked), Qt::CheckStateRole));
        QVERIFY(!model.setData(model.index(0, 2), u"Elmas"_s));
        QCOMPARE(edited.size(), 2);
        QCOMPARE(model.text(0, 0), u"2500"_s);
        QCOMPARE(model.cell_at(0, 1)->check, Qt::Checked);
        QCOMPARE(model.text(0, 2), u"Opal"_s);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.set_cell(0, 2, Cell{u"Elmas"_s});
        model.set_column(0, {Cell{u"3,000"_s}});
        QCOMPARE(edited.size(), 2);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(model.text(0, 2), u"Elmas"_s);
        QCOMPARE(model.text(0, 0), u"3,000"_s);
    }

    // Rows given whole are what the caller made: neither a refresh of every cell nor new headers
    // lose them.
    void given_rows_kept_through_invalidate_and_new_headers() {
        CellsModel model({u"A"_s});
        model.reset_cells({{Cell{u"x"_s}}, {Cell{u"y"_s}}});
        model.invalidate_all();
        QCOMPARE(model.text(1, 0), u"y"_s);
        model.set_headers({u"A"_s, u"B"_s});
        QCOMPARE(model.columnCount(), 2);
        QCOMPARE(model.text(1, 0), u"y"_s);
        QVERIFY(!model.cell_at(1, 1));
        model.set_cell(1, 1, Cell{u"z"_s}); // a row shorter than the columns grows to them
        QCOMPARE(model.text(1, 1), u"z"_s);
        QVERIFY(!model.cell_at(2, 0));
    }

    // A cell's own user data answers Qt::UserRole; without it the row's key (its id) does.
    void cell_user_data_wins_over_the_row_key() {
        CellsModel model({u"Ad"_s});
        // The row's key read from a record in either form.
        model.reset_rows({core::CompactRecord::hold({{u"id"_s, 7}}), QVariantMap{{u"id"_s, 8}}},
                         [](core::RecordRef rec) {
                             Cell c{u"r"_s};
                             if (rec.value(u"id"_s).toInt() == 8) c.user = u"Kaan"_s;
                             return CellRow{{c}, {}, false};
                         });
        QCOMPARE(model.index(0, 0).data(Qt::UserRole), QVariant(qint64(7)));
        QCOMPARE(model.index(1, 0).data(Qt::UserRole).toString(), u"Kaan"_s);
        model.reset_cells({{Cell{u"given"_s}}});
        QCOMPARE(model.index(0, 0).data(Qt::UserRole), QVariant()); // given rows have no key
    }
};

QTEST_MAIN(RecordsModelTest)
#include "test_records_model.moc"
