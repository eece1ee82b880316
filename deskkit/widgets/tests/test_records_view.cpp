// The shared list pieces: the records model's updates, the look of its cells and row buttons
// against an item table with real cell widgets, painted and on-screen row actions.
#include "widgets/lazy_refresh.h"
#include "widgets/record_memo.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"
#include "widgets/row_widgets.h"
#include "widgets/widgets.h"

#include "icons/icons.h"
#include "themes/themes.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolTip>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Builds one plain-map record. An empty name falls back to "kayıt <id>", so rec(3) is named "kayıt
// 3" and tests can work out the expected text from the id. Records without an id can't come from
// here; tests that need one write the map by hand.
QVariantMap rec(qint64 id, const QString& name = QString()) {
    return {{u"id"_s, id}, {u"name"_s, name.isEmpty() ? u"kayıt %1"_s.arg(id) : name}};
}

// Each call builds fresh maps. Two calls with the same ids give records that compare equal but
// don't share their data, and the tests on record identity depend on that difference. To get the
// same data twice, copy the returned list instead of calling again.
QVariantList recs(std::initializer_list<qint64> ids) {
    QVariantList out;
    for (qint64 id : ids)
        out.append(rec(id));
    return out;
}

// Shared by the models and by item_table(), so both sides of the pixel comparison draw the same
// buttons. The order matters: tests address buttons by position and expect key "edit" at 1 and
// "del" at 2.
const QList<uikit::RowButton> BUTTONS{
    {u"hist"_s, u"🕒"_s, QString(), u"xs"_s, u"İtem Fiyat Geçmişine Git"_s},
    {u"edit"_s, u"✏️"_s, QString(), u"xs"_s, u"Düzenle"_s},
    {u"del"_s, u"🗑️"_s, u"danger"_s, u"xs"_s, u"Sil"_s},
};

// Two text columns (a coloured bold one with an icon, a right-aligned one) and an action column;
// rows without an id have no buttons. Counts the rows it computed.
struct Row {
    QString name;
    QString amount;
    // make_row() sets this from whether the record has an id, and row_cell() then answers nothing
    // for the button role, which leaves the action cell empty.
    bool buttons = true;
};

// make_row() turns a record into the texts of its row, and row_cell() answers the view's questions
// from that kept Row without going back to the record. The made counter therefore tells how many
// rows were computed, not how many cells were asked for.
class TestModel : public uikit::CachedRecordsModel<Row> {
public:
    TestModel() : CachedRecordsModel({u"İTEM"_s, u"TUTAR"_s, u"İŞLEM"_s}) {}
    // Mutable because make_row() is const and still has to count.
    mutable int made = 0;
    // A copy for each model, so a test can shorten it without touching the other fixtures.
    // row_cell() reads it on each call, but replacing it signals nothing by itself; follow the
    // change with invalidate_all().
    QList<uikit::RowButton> buttons = BUTTONS;

protected:
    Row make_row(core::RecordRef r) const override {
        ++made;
        // For a record without an id the missing value converts to 0, so the amount reads "0 M".
        // item_table() computes its text the same way, which keeps the id-less row equal in the
        // pixel comparison.
        return Row{r.value(u"name"_s).toString(),
                   QString::number(r.value(u"id"_s).toLongLong() * 1000) + u" M"_s, r.contains(u"id"_s)};
    }
    // The colour, bold font, alignment and icon here have to stay in step with what item_table()
    // sets on its items, or the pixel comparison fails. Roles not handled give an empty QVariant,
    // which leaves the choice to the view's defaults.
    QVariant row_cell(const Row& row, int column, int role) const override {
        if (column == 0) {
            if (role == Qt::DisplayRole) return row.name;
            if (role == Qt::ForegroundRole) return QColor(u"#e0b84a"_s);
            if (role == Qt::FontRole) {
                QFont f;
                f.setBold(true);
                return f;
            }
            if (role == Qt::DecorationRole)
                return icons::get_item_icon(row.name, u"Silah"_s, u"+7"_s, QString(), 30);
        }
        if (column == 1) {
            if (role == Qt::DisplayRole) return row.amount;
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
        }
        if (column == 2 && role == uikit::ROW_BUTTONS_ROLE && row.buttons)
            return uikit::row_buttons_value(buttons);
        return {};
    }
};

// Puts the application style sheet on for one scope and takes it off at the end, so tests without
// it are not affected by the ones before. Declare it ahead of the widgets: locals are destroyed in
// reverse order, so the widgets go first and are not restyled on the way out.
struct SheetOn {
    SheetOn() {
        qApp->setStyleSheet(themes::build_qss(u"matte_dark"_s) + themes::build_platform_qss(u"matte_dark"_s));
    }
    ~SheetOn() { qApp->setStyleSheet(QString()); }
};

// The same rows as an item table with real buttons in cell widgets, as the tabs built them.
std::unique_ptr<QTableWidget> item_table(const QVariantList& list) {
    QList<QVariantMap> rows;
    for (const QVariant& v : list)
        rows.append(core::RecordRef(v).to_map());
    auto t = std::make_unique<QTableWidget>();
    // The same captions, {0} and 38 as ListFixture passes to setup_records_view(). Change both
    // together, since the comparison test expects equal column widths and equal pixels.
    widgets::setup_compact_table(t.get(), {u"İTEM"_s, u"TUTAR"_s, u"İŞLEM"_s}, {0}, 38);
    t->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QString name = rows[r].value(u"name"_s).toString();
        widgets::ItemOpts o;
        o.color = u"#e0b84a"_s;
        o.bold = true;
        QTableWidgetItem* it = widgets::make_text_item(name, std::nullopt, o);
        it->setIcon(icons::get_item_icon(name, u"Silah"_s, u"+7"_s, QString(), 30));
        t->setItem(r, 0, it);
        t->setItem(
            r, 1,
            widgets::make_text_item(QString::number(rows[r].value(u"id"_s).toLongLong() * 1000) + u" M"_s,
                                    Qt::AlignRight | Qt::AlignVCenter));
        // Mirrors TestModel, where a record without an id has no buttons: the cell gets no widget
        // at all, not an empty container.
        if (!rows[r].contains(u"id"_s)) continue;
        auto* cell = new QWidget();
        auto* lay = new QHBoxLayout();
        // Margins of 2 and a spacing of 3 are the measures the painted buttons are laid out with
        // as well; other numbers here would shift the real buttons against the painted ones.
        lay->setContentsMargins(2, 2, 2, 2);
        lay->setSpacing(3);
        for (const uikit::RowButton& b : BUTTONS) {
            widgets::BtnOpts opts;
            opts.variant = b.variant;
            opts.size = b.size;
            opts.tooltip = b.tooltip;
            lay->addWidget(widgets::styled_btn(b.text, opts));
        }
        cell->setLayout(lay);
        // The table takes ownership of the cell widget, as it does of the items given to
        // setItem(), so nothing here needs deleting.
        t->setCellWidget(r, 2, cell);
    }
    return t;
}

// A model, its view and the row actions of column 2, wired in the order they need: the model is
// set before the actions are made, and the rows arrive last, so the actions meet them through the
// model's own signals. The model is declared before the view and so outlives it on destruction.
struct ListFixture {
    TestModel model;
    widgets::RecordsView view;
    explicit ListFixture(const QVariantList& rows, bool painted = true) {
        view.setModel(&model);
        widgets::setup_records_view(&view, {0}, 38);
        if (painted)
            actions = new widgets::PaintedRowActions(&view, 2);
        else
            actions = new widgets::WidgetRowActions(&view, 2);
        model.set_rows(rows);
        view.resize(600, 300);
    }
    // The initializer runs before the constructor's body although it stands below it, so the null
    // is replaced by the object made there and is not written over it afterwards.
    widgets::RowActions* actions = nullptr;
};

// Pending events are handled first, so that queued layouts, style changes and repaints are done
// before the picture is taken. Converting to one format without alpha lets pictures of two widgets
// be compared value by value.
QImage shot(QWidget& w) {
    QCoreApplication::processEvents();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Returns the number of differing pixels, or -1 for pictures of unequal size, so that only 0 means
// equal. The box grows to enclose the differences: pixels at (3,4) and (10,6) give a rectangle at
// (3,4), 8 wide and 3 high, which points to the cell at fault.
int differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++n;
                box |= QRect(x, y, 1, 1);
            }
    if (n) qWarning() << "pixels differ within" << box;
    return n;
}

} // namespace

using Rows = QVariantList;

// The record with another name: another record data.
QVariant renamed(const QVariant& record, const QString& name) {
    // Works on a map taken from the record, so the record passed in keeps its name and data. The
    // result is a plain map whatever form came in; a test that wants it compact passes it through
    // compact() afterwards.
    QVariantMap m = core::RecordRef(record).to_map();
    m[u"name"_s] = name;
    return m;
}

// Each record held compact, as the data service holds the big lists.
Rows compact(const Rows& rows) {
    // Expects plain maps. Each hold() makes new record data, so calling this twice on one list
    // gives equal records that are not the same data, while copying the returned list keeps the
    // data shared.
    Rows out;
    for (const QVariant& v : rows)
        out.append(core::CompactRecord::hold(v.toMap()));
    return out;
}

// QTest runs the private slots in the order declared, and a slot named with _data supplies the
// rows for the slot of the same name. Each test builds its own models and views; the application
// style sheet is the state they could leave to each other, which SheetOn clears.
class RecordsViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void set_rows_updates_what_changed_data();
    void set_rows_updates_what_changed();
    void rows_are_computed_when_shown();
    void cells_look_as_an_item_table_data();
    void cells_look_as_an_item_table();
    void button_rects_follow_a_box_layout_data();
    void button_rects_follow_a_box_layout();
    void painted_buttons_click_like_buttons();
    void painted_button_handler_may_rebuild_the_list();
    void painted_button_shows_its_tooltip_and_a_hand_cursor_only_over_it();
    void widgets_only_for_rows_on_screen();
    void widget_in_its_own_signal_is_never_rebound();
    void row_widget_that_resizes_itself_goes_back_to_its_cell();
    void wheel_over_a_row_widget_scrolls_the_list();
    void widget_row_actions_are_real_buttons();
    void memo_reads_each_record_data_once();
    void hidden_page_refreshes_when_shown();
    void lazy_refresh_waits_only_behind_a_tab_of_a_shown_window_data();
    void lazy_refresh_waits_only_behind_a_tab_of_a_shown_window();
    void cells_model_makes_rows_when_shown();
    void row_buttons_share_spare_width_or_narrow_in_proportion_inside_the_cell_data();
    void row_buttons_share_spare_width_or_narrow_in_proportion_inside_the_cell();
    void painted_buttons_answer_the_keyboard();
    void focused_row_widget_stays_with_its_row_data();
    void focused_row_widget_stays_with_its_row();
    void narrow_header_text_ends_in_an_ellipsis();
};

// Each row gives the list before, the list after, the kind of update expected and its counts. For
// a patch the counts are the rows touched; for a reset they are the whole new and the whole old
// list, so {1,2,3} turned into {3,2,1} counts 3 inserted and 3 removed.
void RecordsViewTest::set_rows_updates_what_changed_data() {
    QTest::addColumn<Rows>("before");
    QTest::addColumn<Rows>("after");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("changed");
    using U = uikit::RecordsModel::Update;
    // Edits the record with id 3 at position 2. The id stays and the data differs, so the update
    // is expected to count as one changed row, not as one removed and one inserted.
    Rows edited = recs({1, 2, 3, 4});
    edited[2] = renamed(edited[2], u"düzeltildi"_s);
    Rows no_ids{QVariantMap{{u"name"_s, u"a"_s}}, QVariantMap{{u"name"_s, u"b"_s}}};
    // Equal records without an id that are not the same data (read anew from another state).
    Rows no_ids_again{QVariantMap{{u"name"_s, u"a"_s}}, QVariantMap{{u"name"_s, u"b"_s}}};
    QList<qint64> many;
    Rows big_before, big_after;
    for (qint64 i = 0; i < 3000; ++i)
        big_before.append(rec(i));
    // Keeps ids 0 to 9 and 2000 to 2999, that is 10 + 1000 = 1010 rows. Just one run of 1990 rows
    // is missing from the middle, which could be patched as in the short cases, yet a run this
    // long is expected to reset.
    big_after = big_before.mid(0, 10) + big_before.mid(2000);
    QTest::newRow("first_fill_resets") << Rows{} << recs({1, 2}) << int(U::Reset) << 2 << 0 << 0;
    QTest::newRow("same_rows_change_nothing")
        << recs({1, 2, 3}) << recs({1, 2, 3}) << int(U::Unchanged) << 0 << 0 << 0;
    QTest::newRow("sale_booked_on_top")
        << recs({2, 3, 4}) << recs({1, 2, 3, 4}) << int(U::Patched) << 1 << 0 << 0;
    QTest::newRow("record_deleted_in_the_middle")
        << recs({1, 2, 3, 4}) << recs({1, 2, 4}) << int(U::Patched) << 0 << 1 << 0;
    // The lists share 1 at the head and 4 at the tail. What lies between is exchanged as one
    // block: 2 and 3 go out and 9 comes in, hence 1 inserted and 2 removed.
    QTest::newRow("record_replaced_in_the_middle")
        << recs({1, 2, 3, 4}) << recs({1, 9, 4}) << int(U::Patched) << 1 << 2 << 0;
    QTest::newRow("record_edited_in_place") << recs({1, 2, 3, 4}) << edited << int(U::Patched) << 0 << 0 << 1;
    QTest::newRow("new_order_resets") << recs({1, 2, 3}) << recs({3, 2, 1}) << int(U::Reset) << 3 << 3 << 0;
    QTest::newRow("everything_filtered_out_resets") << recs({1, 2}) << Rows{} << int(U::Reset) << 0 << 2 << 0;
    QTest::newRow("rows_without_id_match_only_as_the_same_record")
        << no_ids << no_ids_again << int(U::Reset) << 2 << 2 << 0;
    // The same list is used for before and after, so the copies share their record data. That is
    // what lets rows without an id be recognised; the row above has equal contents in separate
    // maps and resets.
    QTest::newRow("the_same_records_without_id_stay") << no_ids << no_ids << int(U::Unchanged) << 0 << 0 << 0;
    QTest::newRow("long_run_resets") << big_before << big_after << int(U::Reset) << 1010 << 3000 << 0;
    // The big lists come held compact; the same rules hold, and an equal record in the other form
    // is no change.
    QTest::newRow("compact_sale_booked_on_top")
        << compact(recs({2, 3, 4})) << compact(recs({1, 2, 3, 4})) << int(U::Patched) << 1 << 0 << 0;
    QTest::newRow("compact_record_edited_in_place")
        << compact(recs({1, 2, 3, 4})) << compact(edited) << int(U::Patched) << 0 << 0 << 1;
    QTest::newRow("maps_then_the_same_records_compact_change_nothing")
        << recs({1, 2, 3}) << compact(recs({1, 2, 3})) << int(U::Unchanged) << 0 << 0 << 0;
    QTest::newRow("compact_records_without_id_stay_only_as_the_same_data")
        << compact(no_ids) << compact(no_ids_again) << int(U::Reset) << 2 << 2 << 0;
}

void RecordsViewTest::set_rows_updates_what_changed() {
    QFETCH(Rows, before);
    QFETCH(Rows, after);
    QFETCH(int, kind);
    QFETCH(int, inserted);
    QFETCH(int, removed);
    QFETCH(int, changed);
    TestModel model;
    model.set_rows(before);
    // The spies are made after the first fill, so they count just the signals of the update under
    // test.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy ins(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy rem(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy data(&model, &QAbstractItemModel::dataChanged);
    const auto up = model.set_rows(after);
    QCOMPARE(int(up.kind), kind);
    QCOMPARE(up.inserted, inserted);
    QCOMPARE(up.removed, removed);
    QCOMPARE(up.changed, changed);
    QCOMPARE(model.records(), after); // whatever the road, the rows are the new ones
    // A reset is signalled exactly once and the other kinds must not reset, since a reset would
    // cost the view its selection and current cell.
    QCOMPARE(resets.size(), kind == int(uikit::RecordsModel::Update::Reset) ? 1 : 0);
    // A patch touches one contiguous run, so each sort of change that occurred arrives as one
    // signal however many rows it covers. Removing 2 and 3 together, for example, is one
    // rowsRemoved and not two.
    if (kind == int(uikit::RecordsModel::Update::Patched)) {
        QCOMPARE(ins.size(), inserted ? 1 : 0);
        QCOMPARE(rem.size(), removed ? 1 : 0);
        QCOMPARE(data.size(), changed ? 1 : 0);
    }
    // Reads the rows through the cells too, so the displayed text must match the new records and
    // not merely the list that records() hands back.
    for (int r = 0; r < after.size(); ++r)
        QCOMPARE(model.index(r, 0).data().toString(), core::text(after[r], u"name"_s));
}

void RecordsViewTest::rows_are_computed_when_shown() {
    Rows rows;
    for (qint64 i = 1; i <= 10'000; ++i)
        rows.append(rec(i));
    ListFixture f(rows);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QCoreApplication::processEvents();
    // The rows shown and the sample the columns are measured from, not ten thousand.
    QVERIFY2(f.model.made < 600, qPrintable(QString::number(f.model.made)));
    const int made = f.model.made;
    // repaint() paints before it returns, so the counter can be read straight afterwards. The
    // second paint must be served from the kept rows; after invalidate_all() the same paint has to
    // compute them again.
    f.view.viewport()->repaint();
    QCOMPARE(f.model.made, made); // kept, not computed again
    f.model.invalidate_all();
    f.view.viewport()->repaint();
    QVERIFY(f.model.made > made);
}

void RecordsViewTest::cells_look_as_an_item_table_data() {
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("theme"); // switched to once both are shown
    QTest::newRow("plain") << false << QString();
    QTest::newRow("row_selected") << true << QString();
    QTest::newRow("after_a_theme_change") << false << u"astigmat_paper"_s;
}

// Pixel for pixel: text cells, their padding, colours, icons, and the row buttons.
void RecordsViewTest::cells_look_as_an_item_table() {
    QFETCH(bool, select);
    QFETCH(QString, theme);
    // First among the locals, so that both lists are gone before the sheet is taken off. Its
    // destructor clears whichever sheet is on by then, including one set by the theme case below.
    const SheetOn sheet;
    Rows rows = recs({1, 2, 3, 4});
    // A row without an id, so that the comparison also covers an action cell with nothing in it.
    rows.append(QVariantMap{{u"name"_s, u"numarasız"_s}});
    auto table = item_table(rows);
    ListFixture f(rows);
    table->resize(600, 300);
    table->show();
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    if (select) {
        table->selectRow(1);
        f.view.selectRow(1);
    }
    if (!theme.isEmpty()) {
        // Without this paint the theme case would prove nothing: anything the painter keeps from a
        // sheet has to be filled under the first one before the switch can show whether it is
        // renewed.
        shot(f.view); // painted once under the first sheet
        qApp->setStyleSheet(themes::build_qss(theme) + themes::build_platform_qss(theme));
    }
    // Only one of the two windows can hold the keyboard focus, and a focus mark in one picture
    // alone would count as a difference.
    table->clearFocus();
    f.view.clearFocus();
    // Checked ahead of the pictures because a wrong column width shifts a large part of the
    // picture; here it fails with the two widths instead of a mere pixel count.
    for (int c = 0; c < 3; ++c)
        QCOMPARE(f.view.columnWidth(c), table->columnWidth(c));
    const QImage a = shot(*table);
    const QImage b = shot(f.view);
    const int diff = differing_pixels(a, b);
    // The pictures are saved before the check because a failing QCOMPARE leaves the function at
    // once. A size mismatch, reported as -1, saves them too.
    if (diff != 0) {
        a.save(u"/tmp/records_view_items.png"_s);
        b.save(u"/tmp/records_view_model.png"_s);
    }
    QCOMPARE(diff, 0);
}

// A width of 0 asks for the cell's own size hint. In the narrow case, 40 less two margins of 2 and
// two gaps of 3 leaves 30 for three buttons, so each has to shrink; a height of 14 leaves 10
// inside the margins.
void RecordsViewTest::button_rects_follow_a_box_layout_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("buttons");
    QTest::newRow("as_wide_as_needed") << 0 << 34 << 3;
    QTest::newRow("wider_cell_spreads_buttons") << 300 << 34 << 2;
    QTest::newRow("odd_extra_space") << 181 << 34 << 3;
    QTest::newRow("narrower_than_needed") << 40 << 34 << 3;
    QTest::newRow("shorter_than_a_button") << 0 << 14 << 1;
}

void RecordsViewTest::button_rects_follow_a_box_layout() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, buttons);
    const SheetOn sheet;
    QWidget host;
    host.resize(400, 100);
    QWidget& cell = *new QWidget(&host); // a cell widget is no window: its layout may run short
    auto* lay = new QHBoxLayout(&cell);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->setSpacing(3);
    QList<QPushButton*> real;
    QList<QSize> sizes;
    for (int i = 0; i < buttons; ++i) {
        widgets::BtnOpts o;
        o.variant = BUTTONS[i].variant;
        o.size = BUTTONS[i].size;
        real.append(widgets::styled_btn(BUTTONS[i].text, o));
        lay->addWidget(real.last());
    }
    host.show();
    for (auto* b : real)
        sizes.append(b->sizeHint());
    // The cell is placed away from the origin on purpose. A button's geometry() is relative to its
    // cell, so row_button_rects() is given a rectangle of the same size at (0,0) and the two can
    // be compared directly.
    const QRect area(5, 7, width > 0 ? width : cell.sizeHint().width(), height);
    cell.setGeometry(area);
    // Has the layout place the buttons now; otherwise that could wait for a posted layout request,
    // and the geometries read below would be old ones.
    lay->activate();
    const QList<QRect> rects = widgets::row_button_rects(QRect(QPoint(0, 0), area.size()), sizes);
    QCOMPARE(rects.size(), buttons);
    for (int i = 0; i < buttons; ++i)
        QCOMPARE(rects[i], real[i]->geometry());
}

// The rectangles from shown_buttons() are in viewport coordinates, so their centres can be clicked
// directly. The hit count is compared after each gesture, which shows that the gestures meant to
// do nothing really emitted nothing.
void RecordsViewTest::painted_buttons_click_like_buttons() {
    ListFixture f(recs({1, 2, 3}));
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QSignalSpy hits(f.actions, &widgets::RowActions::triggered);
    const QList<widgets::ShownRowButton> shown = f.actions->shown_buttons(1);
    QCOMPARE(shown.size(), 3);
    QVERIFY(!shown[0].widget);
    QWidget* vp = f.view.viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, shown[2].rect.center());
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0][0].toInt(), 1);
    QCOMPARE(hits[0][1].toString(), u"del"_s);
    QVERIFY(!f.view.selectionModel()->hasSelection()); // a button press does not select the row

    // Pressed on one button, released elsewhere: nothing, as with a real button.
    QTest::mousePress(vp, Qt::LeftButton, {}, shown[0].rect.center());
    QTest::mouseRelease(vp, Qt::LeftButton, {}, shown[1].rect.center());
    QCOMPARE(hits.size(), 1);
    // The right button does not click; a click beside the buttons selects the row.
    QTest::mouseClick(vp, Qt::RightButton, {}, shown[0].rect.center());
    QCOMPARE(hits.size(), 1);
    QTest::mouseClick(vp, Qt::LeftButton, {}, f.view.visualRect(f.model.index(2, 0)).center());
    // value(0) gives an invalid index when no row is selected; its row is -1, so a missing
    // selection fails the comparison instead of reading past the end of the list.
    QCOMPARE(f.view.selectionModel()->selectedRows().value(0).row(), 2);
    QCOMPARE(hits.size(), 1);
    // A row without buttons answers none.
    f.model.set_rows({rec(1), QVariantMap{{u"name"_s, u"numarasız"_s}}});
    QVERIFY(f.actions->shown_buttons(1).isEmpty());
}

// The click on row 2 replaces three rows by two while the signal is still being delivered, so the
// row that was clicked no longer exists when the handler returns. One recorded hit proves that the
// rest of the click doesn't act on whatever has taken its place.
void RecordsViewTest::painted_button_handler_may_rebuild_the_list() {
    ListFixture f(recs({1, 2, 3}));
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QList<QPair<int, QString>> seen;
    connect(f.actions, &widgets::RowActions::triggered, &f.model, [&](int row, const QString& key) {
        seen.append({row, key});
        f.model.set_rows(recs({7, 8})); // the shell re-renders inside the click
    });
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.actions->shown_buttons(2)[1].rect.center());
    QCOMPARE(seen, (QList<QPair<int, QString>>{{2, u"edit"_s}}));
    QCOMPARE(f.model.rowCount(), 2);
    QCoreApplication::processEvents();
    // The second click shows that the buttons work on the rebuilt list. Its handler sets rows
    // equal to those already there, so this time the model has nothing to change.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.actions->shown_buttons(0)[0].rect.center());
    QCOMPARE(seen.size(), 2);
}

void RecordsViewTest::painted_button_shows_its_tooltip_and_a_hand_cursor_only_over_it() {
    ListFixture f(recs({1}));
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    const auto shown = f.actions->shown_buttons(0);
    QWidget* vp = f.view.viewport();
    QTest::mouseMove(vp, shown[2].rect.center());
    QCOMPARE(vp->cursor().shape(), Qt::PointingHandCursor);
    // The help event is sent by hand, which spares the test the hover delay. It needs both the
    // viewport position, which finds the button, and the global one, where the tip is placed.
    QHelpEvent help(QEvent::ToolTip, shown[2].rect.center(), vp->mapToGlobal(shown[2].rect.center()));
    QCoreApplication::sendEvent(vp, &help);
    QTRY_COMPARE(QToolTip::text(), u"Sil"_s);
    QTest::mouseMove(vp, f.view.visualRect(f.model.index(0, 1)).center());
    QCOMPARE(vp->cursor().shape(), Qt::ArrowCursor);
}

void RecordsViewTest::widgets_only_for_rows_on_screen() {
    Rows rows;
    for (qint64 i = 1; i <= 10'000; ++i)
        rows.append(rec(i));
    TestModel model;
    model.set_rows(rows);
    widgets::RecordsView view;
    view.setModel(&model);
    widgets::setup_records_view(&view, {0}, 38);
    int made = 0;
    // The pool is declared after the view and the model, so it is destroyed first, while both
    // still exist. The factory counts the widgets made, and the binder has to leave a widget fit
    // for its row whatever it showed before.
    widgets::OnScreenRowWidgets pool(
        &view, 1,
        [&made] {
            ++made;
            return new QComboBox();
        },
        [](QWidget* w, const QModelIndex& index) {
            auto* c = static_cast<QComboBox*>(w);
            // A reused combo box still holds the entry of its former row. Without clear() the new
            // text would be added below it and currentText() would go on showing the old row.
            c->clear();
            c->addItem(index.siblingAtColumn(0).data().toString());
            return true;
        });
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The whole rows that fit plus one cut off at each edge. A viewport 370 high gives 370 / 38 =
    // 9, so at most 11 rows can be seen at once.
    const int on_screen = view.viewport()->height() / 38 + 2;
    QVERIFY(pool.live_widgets().size() <= on_screen);
    QVERIFY(made <= on_screen);
    // Dereferences the result unchecked, so it may be asked just for rows scrolled into view; for
    // others widget_for_row() gives a null pointer.
    auto text_at = [&](int row) { return static_cast<QComboBox*>(pool.widget_for_row(row))->currentText(); };
    QCOMPARE(text_at(0), u"kayıt 1"_s);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    // The row at the top edge after the jump. Ids start at 1, so row r shows "kayıt r+1" at this
    // stage.
    const int top = view.rowAt(0);
    QVERIFY2(top >= 4900, qPrintable(QString::number(top)));
    QCOMPARE(text_at(top), u"kayıt %1"_s.arg(top + 1));
    QCOMPARE(pool.row_of(pool.widget_for_row(top)), top);
    QVERIFY(view.visualRect(model.index(top, 1)).contains(pool.widget_for_row(top)->geometry()));
    QVERIFY(made <= on_screen + 1); // reused as the view scrolled
    // A row inserted above keeps each widget with its record.
    rows.prepend(rec(0));
    model.set_rows(rows);
    // With record 0 put in front, row and id agree, so the top row r now shows "kayıt r". The row
    // is asked for again because the insertion above may have moved what stands at the top.
    QCOMPARE(text_at(view.rowAt(0)), u"kayıt %1"_s.arg(view.rowAt(0)));
    model.set_rows({});
    QCOMPARE(pool.live_widgets().size(), 0);
}

// A combo box sized to its entries resizes itself a moment after they change: the stock list's
// character choices stood narrower than their cells until the list was drawn again.
void RecordsViewTest::row_widget_that_resizes_itself_goes_back_to_its_cell() {
    ListFixture f({rec(1), rec(2), rec(3), rec(4)});
    widgets::RecordsView& view = f.view;
    // A fixed width keeps the column at 220 whatever the list's set-up chose, so the widths
    // checked below don't depend on the texts or on the size of the view.
    view.horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    view.setColumnWidth(1, 220);
    widgets::OnScreenRowWidgets pool(
        &view, 1,
        [] {
            auto* c = new QComboBox();
            c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            return c;
        },
        [](QWidget* w, const QModelIndex& index) {
            static_cast<QComboBox*>(w)->addItem(index.siblingAtColumn(0).data().toString());
            return true;
        });
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QWidget* w = pool.widget_for_row(2);
    QVERIFY(w);
    const QRect cell = w->geometry();
    QCOMPARE(cell.width(), 220);
    w->adjustSize(); // as the combo box does once its entries changed
    // Confirms that the box really did shrink, since otherwise the next check would pass with
    // nothing put back. The cell is restored only once control returns to the event loop, which is
    // why that check has to wait.
    QVERIFY(w->width() < 220);
    QTRY_COMPARE(w->geometry(), cell);
}

void RecordsViewTest::widget_in_its_own_signal_is_never_rebound() {
    TestModel model;
    model.set_rows(recs({1, 2, 3}));
    widgets::RecordsView view;
    view.setModel(&model);
    widgets::setup_records_view(&view, {0}, 38);
    // Declared before it is made because the factory's lambdas capture the variable by reference.
    // The handler reads it when the signal fires, and by then the pointer is set.
    widgets::OnScreenRowWidgets* pool = nullptr;
    QPointer<QComboBox> first;
    QString seen_after;
    pool = new widgets::OnScreenRowWidgets(
        &view, 1,
        [&] {
            auto* c = new QComboBox();
            // Filling an empty combo box moves its current index from -1 to 0 and emits the
            // change. The handler is connected afterwards, so making a widget doesn't set off a
            // rebuild of the list.
            c->addItems({u"a"_s, u"b"_s});
            QObject::connect(c, &QComboBox::currentIndexChanged, c, [&, c](int) {
                // Named, so that it lives to the end of the handler: the box is still read after
                // set_rows(), and a temporary would let go of it before the rebuild even started.
                const widgets::OnScreenRowWidgets::Delivering busy(pool, c);
                model.set_rows(recs({9, 8, 7})); // the handler rebuilds the list
                seen_after = c->currentText();   // its own widget is still whole
            });
            return c;
        },
        [](QWidget* w, const QModelIndex& index) {
            auto* c = static_cast<QComboBox*>(w);
            // Binding sets the index from code. Unblocked, that would run the handler as if the
            // user had chosen, and the handler would rebuild the list in the middle of the pool's
            // work.
            const QSignalBlocker block(c);
            c->setCurrentIndex(index.row() % 2);
            return true;
        });
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    first = static_cast<QComboBox*>(pool->widget_for_row(0));
    // The binder gave row 0 the index 0, so setting 1 is a real change and runs the handler;
    // setting 0 would emit nothing and the test would check nothing.
    first->setCurrentIndex(1);
    QCOMPARE(seen_after, u"b"_s);
    QVERIFY(!pool->live_widgets().contains(first.data())); // retired, not reused
    QVERIFY(first);
    // Carries out the pending deleteLater() requests without running the other events. The pointer
    // is checked on both sides of this call: the box must outlive its own signal and then really
    // be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    // Each of the three new rows has its widget, so the retired one has been replaced and its row
    // was not left empty.
    QCOMPARE(pool->live_widgets().size(), 3);
}

void RecordsViewTest::wheel_over_a_row_widget_scrolls_the_list() {
    Rows rows;
    for (qint64 i = 1; i <= 200; ++i)
        rows.append(rec(i));
    TestModel model;
    model.set_rows(rows);
    widgets::RecordsView view;
    view.setModel(&model);
    widgets::setup_records_view(&view, {0}, 38);
    widgets::OnScreenRowWidgets pool(
        &view, 1,
        [] {
            auto* c = new QComboBox();
            c->addItems({u"a"_s, u"b"_s, u"c"_s});
            return c;
        },
        [](QWidget*, const QModelIndex&) { return true; });
    pool.set_wheel_scrolls_list(true);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* combo = static_cast<QComboBox*>(pool.widget_for_row(1));
    // One notch of the wheel towards the user, sent straight to the combo box. Left to itself the
    // box could answer by moving from "a" to "b", so the index must still be 0 while the scroll
    // bar has moved.
    QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(combo, &wheel);
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(view.verticalScrollBar()->value() > 0);
}

void RecordsViewTest::widget_row_actions_are_real_buttons() {
    const SheetOn sheet;
    ListFixture f(recs({1, 2, 3}), false);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QSignalSpy hits(f.actions, &widgets::RowActions::triggered);
    const auto shown = f.actions->shown_buttons(2);
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown[2].widget);
    QCOMPARE(shown[2].widget->text(), u"🗑️"_s);
    QCOMPARE(shown[2].widget->property("variant").toString(), u"danger"_s);
    QCOMPARE(shown[2].widget->toolTip(), u"Sil"_s);
    // Where the painted ones would be.
    const QList<widgets::ShownRowButton> painted = [&] {
        // The same rows in a fixture of its own with painted buttons. It is gone when the lambda
        // returns, so what is used of the result afterwards is the rectangles, which are plain
        // values.
        ListFixture p(recs({1, 2, 3}));
        p.view.show();
        return p.actions->shown_buttons(2);
    }();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(shown[i].rect, painted[i].rect);
    QTest::mouseClick(shown[1].widget, Qt::LeftButton);
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits[0][0].toInt(), 2);
    QCOMPARE(hits[0][1].toString(), u"edit"_s);
    // Fewer buttons on a row: the others hidden, as if never added.
    f.model.buttons = BUTTONS.mid(0, 1);
    f.model.invalidate_all();
    QCOMPARE(f.actions->shown_buttons(2).size(), 1);
}

// The reads counter is the measure: each step states how many calls of the reader it should add to
// the total, and an unchanged total means the kept value was given back. The steps build on one
// another, so inserting one shifts the numbers after it.
void RecordsViewTest::memo_reads_each_record_data_once() {
    widgets::RecordMemo<QString> memo;
    int reads = 0;
    auto read = [&reads](core::RecordRef r) {
        ++reads;
        return r.value(u"name"_s).toString();
    };
    Rows first = recs({1, 2, 3});
    memo.next_round();
    for (const QVariant& r : first)
        memo.get(r, read);
    QCOMPARE(reads, 3);
    // The next state shares two records, changed one (another record data) and adds one.
    Rows second = first;
    second[1] = renamed(second[1], u"düzeltildi"_s);
    second.append(rec(4));
    memo.next_round();
    QStringList seen;
    for (const QVariant& r : second)
        seen << memo.get(r, read);
    // Two more than before: the renamed record and record 4. Records 1 and 3 share their data with
    // the first list and are answered from what the previous round read.
    QCOMPARE(reads, 5);
    QCOMPARE(seen, (QStringList{u"kayıt 1"_s, u"düzeltildi"_s, u"kayıt 3"_s, u"kayıt 4"_s}));
    // An equal record read anew from elsewhere is another record data: read again.
    memo.next_round();
    QCOMPARE(memo.get(rec(1), read), u"kayıt 1"_s);
    QCOMPARE(reads, 6);
    // Records without a field at all are read each time.
    memo.get(QVariant(QVariantMap()), read);
    memo.get(QVariant(QVariantMap()), read);
    QCOMPARE(reads, 8);
    // Compact records: a copy of one is the same data, read once; an equal one made anew is not.
    const Rows held = compact(recs({1, 2}));
    // Copying the list shares the record data, so the loop over the copy adds no reads: 8 before,
    // 2 for the first pass, and 10 after both.
    const Rows held_copy = held;
    memo.next_round();
    for (const QVariant& r : held)
        memo.get(r, read);
    for (const QVariant& r : held_copy)
        QCOMPARE(memo.get(r, read), core::text(r, u"name"_s));
    QCOMPARE(reads, 10);
    QCOMPARE(memo.get(core::CompactRecord::hold(rec(1)), read), u"kayıt 1"_s);
    QCOMPARE(reads, 11);
    // Values that are no record are read each time, never kept.
    memo.get(QVariant(7), read);
    QCOMPARE(reads, 12);
}

void RecordsViewTest::hidden_page_refreshes_when_shown() {
    QWidget page;
    int runs = 0;
    auto* lazy = new widgets::LazyRefresh(&page, [&runs] { ++runs; });
    lazy->request(); // never shown: waits
    lazy->request();
    QCOMPARE(runs, 0);
    QVERIFY(lazy->pending());
    page.show();
    // show() runs the refresh before it returns; no event loop has turned in between. The two
    // requests made while hidden have become one run.
    QCOMPARE(runs, 1); // once, before the page paints
    QVERIFY(!lazy->pending());
    lazy->request(); // in sight: at once
    QCOMPARE(runs, 2);
    page.hide();
    page.show(); // nothing asked meanwhile
    // Being shown again doesn't refresh by itself; it only carries out a request still waiting,
    // and the last one had already run.
    QCOMPARE(runs, 2);
}

// Under WhileBehindInWindow a hidden page waits just when its window is on screen. Otherwise the
// request runs at once, unlike in the test above, where a page that was never shown waits.
void RecordsViewTest::lazy_refresh_waits_only_behind_a_tab_of_a_shown_window_data() {
    QTest::addColumn<bool>("window_shown");
    QTest::addColumn<bool>("in_window");
    QTest::addColumn<int>("runs_while_hidden");
    QTest::newRow("page_on_its_own_runs_at_once") << false << false << 1;
    QTest::newRow("page_of_a_window_not_shown_yet_runs_at_once") << false << true << 1;
    QTest::newRow("page_behind_another_tab_of_a_shown_window_waits") << true << true << 0;
}

void RecordsViewTest::lazy_refresh_waits_only_behind_a_tab_of_a_shown_window() {
    QFETCH(bool, window_shown);
    QFETCH(bool, in_window);
    QFETCH(int, runs_while_hidden);
    QTabWidget window;
    window.addTab(new QWidget(), u"ön"_s);
    auto* page = new QWidget();
    // Owns the page when it stands alone. Once added as a tab it belongs to the tab widget, and
    // owning it here as well would delete it twice.
    std::unique_ptr<QWidget> alone;
    if (in_window)
        window.addTab(page, u"arka"_s);
    else
        alone.reset(page);
    if (window_shown) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    int runs = 0;
    auto* lazy = new widgets::LazyRefresh(
        page, [&runs] { ++runs; }, widgets::LazyRefresh::Waits::WhileBehindInWindow);
    lazy->request();
    QCOMPARE(runs, runs_while_hidden);
    // In the other two cases the refresh has already run and there is no hidden tab to bring
    // forward, so the rest applies to the waiting case alone.
    if (!in_window || !window_shown) return;
    window.setCurrentIndex(1); // comes in front: runs once, before it paints
    QCOMPARE(runs, 1);
    QVERIFY(!lazy->pending());
}

void RecordsViewTest::cells_model_makes_rows_when_shown() {
    Rows rows;
    for (qint64 i = 1; i <= 5'000; ++i)
        rows.append(rec(i));
    rows.append(QVariantMap{{u"name"_s, u"numarasız"_s}});
    uikit::CellsModel model({u"İTEM"_s, u"TUTAR"_s, u"İŞLEM"_s}, 2);
    int made = 0;
    // Hands over the records with a function that makes a row when one is first asked for. The
    // counter stays at 0 through rowCount(), which must not make a row.
    model.reset_rows(rows, [&made](core::RecordRef r) {
        ++made;
        uikit::CellRow row;
        uikit::Cell name;
        name.text = r.value(u"name"_s).toString();
        name.color = uikit::brush_of(u"#e0b84a"_s);
        name.bold = true;
        uikit::Cell amount;
        amount.text = QString::number(r.value(u"id"_s).toLongLong() * 1000);
        amount.align = int(Qt::AlignRight | Qt::AlignVCenter);
        amount.tooltip = u"tutar"_s;
        row.cells = {name, amount};
        row.has_buttons = r.contains(u"id"_s);
        // Set for the record without an id too; has_buttons alone decides whether the row shows
        // them, and the check on row 5000 relies on this.
        row.buttons = BUTTONS;
        return row;
    });
    QCOMPARE(model.rowCount(), 5001);
    QCOMPARE(made, 0);
    // Row 2 is the third record, whose id is 3. The checks that follow ask several cells and roles
    // of this one row, so that the counter can show it was made a single time.
    QCOMPARE(model.index(2, 0).data().toString(), u"kayıt 3"_s);
    QCOMPARE(model.index(2, 0).data(Qt::ForegroundRole).value<QBrush>().color().name(), u"#e0b84a"_s);
    QVERIFY(model.index(2, 0).data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(model.index(2, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(model.index(2, 1).data(Qt::ToolTipRole).toString(), u"tutar"_s);
    QVERIFY(!model.index(2, 1).data(Qt::ForegroundRole).isValid()); // the view's own colour
    // The record's id is answered under UserRole for a text column as well, and the last row,
    // which has none, gives an invalid value rather than 0.
    QCOMPARE(model.index(2, 1).data(Qt::UserRole).toLongLong(), 3LL);
    QCOMPARE(widgets::row_buttons_of(model.index(2, 2)), BUTTONS);
    QVERIFY(!model.index(2, 2).data(Qt::DisplayRole).isValid());
    QCOMPARE(made, 1); // one row, made once for all its cells
    QVERIFY(!widgets::has_row_cell(model.index(5000, 2)));
    QVERIFY(!model.index(5000, 0).data(Qt::UserRole).isValid());
    // A text that names no colour must not turn into a visible one. Either an invalid colour or a
    // brush that doesn't paint is accepted.
    QVERIFY(!uikit::brush_of(u"renk değil"_s).color().isValid() ||
            uikit::brush_of(u"renk değil"_s).style() == Qt::NoBrush);
    // A new set of rows starts over: nothing of the old rows is shown again.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.reset_rows(recs({7}), [](core::RecordRef) {
        return uikit::CellRow{{uikit::Cell{u"yeni"_s}}, {}, false};
    });
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), u"yeni"_s);
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

// Two buttons, 30 and 50 wide, in a cell 24 high, which leaves exactly their height of 20 between
// the margins. In both Shared cases the last button ends at the right margin: 52 + 66 = 118 of
// 120, and 27 + 35 = 62 of 64. Natural ends at 85 and leaves the rest empty.
void RecordsViewTest::row_buttons_share_spare_width_or_narrow_in_proportion_inside_the_cell_data() {
    using W = widgets::RowButtonsLook::Width;
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("cell_width");
    QTest::addColumn<QList<QRect>>("rects");
    const QList<QSize> sizes{{30, 20}, {50, 20}};
    // Natural: from the left at their own widths, whatever room is left.
    QTest::newRow("natural") << int(W::Natural) << 200 << QList<QRect>{{2, 2, 30, 20}, {35, 2, 50, 20}};
    // Shared: 116 wide inside margins 2; 33 spare, 16 and 17 more each (the first gets the odd one).
    QTest::newRow("shared_spare") << int(W::Shared) << 120 << QList<QRect>{{2, 2, 47, 20}, {52, 2, 66, 20}};
    // Shared, too narrow: 60 inside, 57 for the buttons, narrowed in proportion (21 and 35), and the
    // pixel left over to the first.
    QTest::newRow("shared_narrowed") << int(W::Shared) << 64 << QList<QRect>{{2, 2, 22, 20}, {27, 2, 35, 20}};
}

void RecordsViewTest::row_buttons_share_spare_width_or_narrow_in_proportion_inside_the_cell() {
    QFETCH(int, width);
    QFETCH(int, cell_width);
    QFETCH(QList<QRect>, rects);
    widgets::RowButtonsLook look;
    look.width = widgets::RowButtonsLook::Width(width);
    const QList<QRect> got =
        widgets::row_button_rects(QRect(0, 0, cell_width, 24), {{30, 20}, {50, 20}}, look);
    QCOMPARE(got, rects);
    // Holds for the narrowed case too: buttons that don't fit must shrink, not run over into the
    // next column.
    for (const QRect& r : got)
        QVERIFY(QRect(0, 0, cell_width, 24).contains(r));
}

void RecordsViewTest::painted_buttons_answer_the_keyboard() {
    Rows rows = recs({1, 2});
    rows.append(QVariantMap{{u"name"_s, u"numarasız"_s}});
    ListFixture f(rows);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    f.view.setFocus();
    auto* painted = static_cast<widgets::PaintedRowActions*>(f.actions);
    QSignalSpy hits(f.actions, &widgets::RowActions::triggered);
    // Starts in the first column of row 1, so the first Tab goes to the amount and the second into
    // the action cell.
    f.view.setCurrentIndex(f.model.index(1, 0));
    QTest::keyClick(&f.view, Qt::Key_Tab);
    QTest::keyClick(&f.view, Qt::Key_Tab); // into the action cell: on its first button
    const QModelIndex cell = f.model.index(1, 2);
    QCOMPARE(f.view.currentIndex(), cell);
    QCOMPARE(painted->key_button(cell), 0);
    QTest::keyClick(&f.view, Qt::Key_Right);
    QTest::keyClick(&f.view, Qt::Key_Tab);
    // Right and Tab both step between buttons inside the cell: from 0 to 1, then to 2. Return then
    // clicks "del", Left goes back to 1 and Space clicks "edit", the two hits checked below.
    QCOMPARE(painted->key_button(cell), 2);
    QTest::keyClick(&f.view, Qt::Key_Return);
    QTest::keyClick(&f.view, Qt::Key_Left);
    QTest::keyClick(&f.view, Qt::Key_Space);
    QCOMPARE(hits.size(), 2);
    QCOMPARE(hits[0][0].toInt(), 1);
    QCOMPARE(hits[0][1].toString(), u"del"_s);
    QCOMPARE(hits[1][1].toString(), u"edit"_s);
    // Past the first button the keyboard leaves the cell, as from any other cell.
    QTest::keyClick(&f.view, Qt::Key_Left);
    // The first Left moved from button 1 to 0; this one finds no button further left and makes the
    // amount cell current. From then on key_button() answers -1 for the action cell.
    QTest::keyClick(&f.view, Qt::Key_Left);
    QCOMPARE(f.view.currentIndex(), f.model.index(1, 1));
    QCOMPARE(painted->key_button(cell), -1);
    // Back from the right lands on the last button; a list without the focus shows none.
    QTest::keyClick(&f.view, Qt::Key_Right);
    QCOMPARE(painted->key_button(cell), 0);
    f.view.setCurrentIndex(f.model.index(0, 2));
    QTest::keyClick(&f.view, Qt::Key_Backtab);
    QCOMPARE(f.view.currentIndex(), f.model.index(0, 1));
    QTest::keyClick(&f.view, Qt::Key_Tab);
    QCOMPARE(painted->key_button(f.model.index(0, 2)), 0);
    f.view.clearFocus();
    // Without the keyboard focus no button is marked, although the current cell hasn't moved.
    QCOMPARE(painted->key_button(f.model.index(0, 2)), -1);
    // A row without buttons has nothing to click.
    f.view.setFocus();
    f.view.setCurrentIndex(f.model.index(2, 2));
    QCOMPARE(painted->key_button(f.model.index(2, 2)), -1);
    QTest::keyClick(&f.view, Qt::Key_Return);
    // Return on a row without buttons adds nothing to the two earlier hits.
    QCOMPARE(hits.size(), 2);
}

void RecordsViewTest::focused_row_widget_stays_with_its_row_data() {
    QTest::addColumn<bool>("keeps");
    QTest::newRow("kept_while_typed_in") << true;
    QTest::newRow("by_default_the_list_takes_the_focus") << false;
}

void RecordsViewTest::focused_row_widget_stays_with_its_row() {
    QFETCH(bool, keeps);
    Rows rows;
    for (qint64 i = 1; i <= 300; ++i)
        rows.append(rec(i));
    TestModel model;
    model.set_rows(rows);
    widgets::RecordsView view;
    view.setModel(&model);
    widgets::setup_records_view(&view, {0}, 38);
    widgets::OnScreenRowWidgets pool(
        &view, 1, [] { return new QLineEdit(); },
        [](QWidget* w, const QModelIndex& index) {
            static_cast<QLineEdit*>(w)->setText(index.siblingAtColumn(0).data().toString());
            return true;
        });
    pool.set_keeps_focused_row(keeps);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Row 1 holds the record with id 2, hence the text "kayıt 2" expected further down. Its focus
    // is verified before scrolling, because without it both cases would behave alike and the test
    // would tell nothing.
    QWidget* typed_in = pool.widget_for_row(1);
    typed_in->setFocus();
    QVERIFY(typed_in->hasFocus());
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    // Makes sure row 1 is far out of view, so that a widget still bound to it was kept on purpose
    // and not because its row is still showing.
    QVERIFY(view.rowAt(0) > 100);
    if (keeps) {
        QCOMPARE(pool.row_of(typed_in), 1);
        QVERIFY(typed_in->hasFocus());
        QCOMPARE(static_cast<QLineEdit*>(typed_in)->text(), u"kayıt 2"_s);
    } else {
        // Whatever row it now shows, the keys go to the list.
        QVERIFY(!typed_in->hasFocus());
        QVERIFY(view.hasFocus());
        // The widget may be waiting in the pool, where row_of() gives -1, or already serve another
        // row. Both are fine; only its former row is ruled out.
        QVERIFY(pool.row_of(typed_in) != 1);
    }
    // The remaining live widgets must belong to rows from the top visible one down, so keeping the
    // focused one doesn't hold back the others.
    for (QWidget* w : pool.live_widgets())
        if (w != typed_in || !keeps) QVERIFY(pool.row_of(w) >= view.rowAt(0));
}

// Under the style sheet a header text wider than its column was drawn whole, centred and cut at
// both ends ("DEF SATIŞ & NET K"); it is handed to the style cut short, ending in "…".
void RecordsViewTest::narrow_header_text_ends_in_an_ellipsis() {
    // Opens up the protected steps that fill a section's style option, so the test can read the
    // text handed to the style without judging a picture. The general part is filled first and the
    // section's own part after it.
    struct Probe : widgets::ElidingHeader {
        using ElidingHeader::ElidingHeader;
        QString shown(int section) const {
            QStyleOptionHeader opt;
            initStyleOption(&opt);
            initStyleOptionForIndex(&opt, section);
            return opt.text;
        }
    };
    SheetOn sheet;
    uikit::CellsModel model({u"HEDEF SATIŞ & NET KÂR"_s, u"ADET"_s});
    widgets::RecordsView view;
    auto* header = new Probe(Qt::Horizontal, &view);
    view.setHorizontalHeader(header);
    view.setModel(&model);
    widgets::setup_records_view(&view, {}, 38);
    // Stretching the last section or another resize mode would overrule the widths set below. They
    // come after setup_records_view(), so whatever it chose for the header doesn't win.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->resizeSection(0, 90);
    header->resizeSection(1, 200);
    view.resize(400, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString cut = header->shown(0);
    QVERIFY2(cut.endsWith(QChar(0x2026)) && cut.startsWith(u"HEDEF"_s), qPrintable(cut));
    // The shortened text has to fit the 90 of the section less the padding on both sides, measured
    // with the header's own font. A text cut for a narrower font would pass the ellipsis check and
    // still be clipped.
    QVERIFY(header->fontMetrics().horizontalAdvance(cut) <= 90 - 2 * widgets::ElidingHeader::HEADER_PADDING);
    QCOMPARE(header->shown(1), u"ADET"_s); // a text with room stays whole
    // The header measures with the font its sections are drawn in.
    QVERIFY(header->font().bold());
}

// Supplies main() with the application object and runs the test slots. The class is declared in a
// .cpp file, so its meta-object code has to be included after it; without that include the program
// would not link.
QTEST_MAIN(RecordsViewTest)
#include "test_records_view.moc"
