/*
 * Builds the small always-on-top bar and its item picker, and works out where the bar may stand so
 * that it does not hide the chat. The clock and drop figures are handed in as ready values, while
 * the pinned badges are pulled from the session's store through the main window, which also keeps
 * the list of pinned names. The bar's event handler never moves the bar itself: it decides whether
 * the last change calls for a new place and queues a call to the main window. The placement
 * functions at the end only compute on rectangles, in Qt's logical pixels, and leave the moving to
 * their caller.
 */
#include "harvestdesk/mini.h"

#include "chatreader/capture.h"

#include "core/records.h"
#include "core/text.h"
#include "database/database.h"
#include "harvestdesk/badges.h"
#include "harvestdesk/farm_session.h"
#include "harvestdesk/format.h"
#include "harvestdesk/mainwindow.h"
#include "harvestdesk/table_view.h"
#include "harvestdesk/ui_util.h"
#include "itemindex/itemindex.h"
#include "uikit/messages.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace harvestdesk {

// The limit counts code points, not UTF-16 units, so an emoji is never cut in half. A longer text
// keeps limit - 2 code points plus two dots: with a limit of 10, a text of 11 becomes 8 and "..".
// A limit below 2 still yields the two dots.
QString shorten(const QString& text, int limit) {
    const QList<uint> p = text.toUcs4();
    if (p.size() <= limit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(p.constData()), std::max(0, limit - 2)) +
           u".."_s;
}

// The bar has no Qt parent, so it is a window of its own that the main window does not delete as a
// child. The main window pointer is used later without a null check and must outlive the bar.
MiniWidget::MiniWidget(MainWindow* main_win) : QWidget(nullptr), m_main_win(main_win) {
    setObjectName(u"mini_window"_s);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setWindowTitle(u"📌 Mini Bar"_s); // not shown; names the bar where the scan says it covers the chat
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* frame = new QFrame();
    // The rule names the frame by its object name because QLabel is itself a QFrame: a bare QFrame
    // selector would draw this border around each label and pill too.
    frame->setStyleSheet(
        u"QFrame#mini_main_frame { background-color: rgba(18, 19, 26, 245); border: 1px solid #38bdf8; "
        u"border-radius: 8px; } QLabel { color: #ffffff; font-family: 'Segoe UI', Arial; "
        u"font-size: 12px; }"_s);
    frame->setObjectName(u"mini_main_frame"_s);
    auto* frame_layout = new QHBoxLayout(frame);
    frame_layout->setContentsMargins(8, 4, 8, 4);
    frame_layout->setSpacing(8);

    const auto pill = [&](const QString& name, const QString& text, const QString& col,
                          const QString& border) {
        QFrame* member = _create_pill(text, col, border);
        // The pill's layout has already made the label a child of the pill, so it can be found
        // here before the pill joins the bar. The object name goes on the label, since that is
        // what gets new text later.
        auto* label = member->findChild<QLabel*>();
        label->setObjectName(name);
        frame_layout->addWidget(member);
        return label;
    };
    m_timer = pill(u"lbl_timer"_s, u"⏱️ 00:00:00"_s, u"#38bdf8"_s, u"#0284c7"_s);
    m_coins = pill(u"lbl_coins"_s, u"💰 0 Coins"_s, u"#10b981"_s, u"#059669"_s);
    m_my = pill(u"lbl_my"_s, u"🟢 Ben: 0"_s, u"#38bdf8"_s, u"#0284c7"_s);
    m_party = pill(u"lbl_party"_s, u"🟠 Parti: 0"_s, u"#f59e0b"_s, u"#d97706"_s);
    m_last_drop = pill(u"lbl_last_drop"_s, u"📦 -"_s, u"#a855f7"_s, u"#7c3aed"_s);

    // The badges get a container and layout of their own, so update_pinned_drops can empty it
    // without touching the fixed pills or the pin button.
    auto* pinned_container = new QWidget();
    pinned_container->setObjectName(u"pinned_container"_s);
    m_pinned_layout = new QHBoxLayout(pinned_container);
    m_pinned_layout->setContentsMargins(0, 0, 0, 0);
    m_pinned_layout->setSpacing(6);
    frame_layout->addWidget(pinned_container);

    auto* btn_pin = new QPushButton(u"📌"_s);
    btn_pin->setObjectName(u"btn_pin"_s);
    btn_pin->setToolTip(u"Mini ekranda takip edilecek dropları seç"_s);
    btn_pin->setStyleSheet(
        u"background: #1e293b; color: #38bdf8; border: 1px solid #0284c7; border-radius: 4px; "
        u"padding: 3px 6px; font-size: 11px;"_s);
    connect(btn_pin, &QPushButton::clicked, this, [this] { open_pin_dialog(); });
    frame_layout->addWidget(btn_pin);
    outer->addWidget(frame);
}

void MiniWidget::show_figures(qint64 coins, qint64 my_drops, qint64 party_drops, const QString& last_drop) {
    m_coins->setText(u"💰 "_s + coins_text(coins));
    m_my->setText(u"🟢 Ben: "_s + QString::number(my_drops));
    m_party->setText(u"🟠 Parti: "_s + QString::number(party_drops));
    // Only this figure is free text of open length, so it alone is shortened. A new text can still
    // widen the bar, which event() then checks against the chat region.
    m_last_drop->setText(u"📦 "_s + shorten(last_drop));
}

void MiniWidget::show_time(const QString& clock) {
    m_timer->setText(u"⏱️ "_s + clock);
}

// The pill comes back without a parent. The caller must put it into a layout, which hands it to
// the widget that owns the layout. Both colours are pasted into style sheet text, so they must be
// written as the style sheet syntax expects.
QFrame* MiniWidget::_create_pill(const QString& text, const QString& text_col, const QString& border_col) {
    auto* pill = new QFrame();
    pill->setStyleSheet(u"QFrame { background-color: rgba(30, 41, 59, 210); border: 1px solid "_s +
                        border_col + u"; border-radius: 6px; padding: 2px 8px; } QLabel { color: "_s +
                        text_col + u"; font-weight: bold; font-size: 12px; }"_s);
    auto* l = new QHBoxLayout(pill);
    l->setContentsMargins(4, 2, 4, 2);
    l->addWidget(plain_label(text));
    return pill;
}

// Totals the session's drops by lower-cased item name, then rebuilds the badges from scratch. Rows
// of 2 "Shard" and 3 "shard" count as 5 for either spelling. A pinned item without drops, a
// missing session or a failed read shows 0, so the badge itself stays.
void MiniWidget::update_pinned_drops() {
    QHash<QString, qint64> quantities;
    try {
        const FarmSession& session = m_main_win->session();
        if (session.has_session()) {
            database::DropQuery all;
            all.filter_mode = u"ALL"_s;
            for (const database::FarmDropRow& row :
                 session.db().get_session_drops(*session.session_id(), all)) {
                // A name seen for the first time is created here with 0, so its first row starts
                // the sum.
                qint64& sum = quantities[core::lower(row.item_name)];
                sum = core::sat_add(sum, row.quantity);
            }
        }
    } catch (const std::exception&) {
        // The badges are drawn from what was read.
    }
    // takeAt gives up ownership of the layout item but not of its widget, so both need releasing.
    // The widget is read before the item is deleted, and deleteLater leaves its destruction to the
    // event loop.
    while (QLayoutItem* item = m_pinned_layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const QString& name : m_main_win->mini_pinned_items()) {
        const ItemBadge badge = get_item_badge_info(name);
        const qint64 qty = quantities.value(core::lower(name), 0);
        m_pinned_layout->addWidget(_create_pill(
            badge.symbol + u" "_s + badge.short_ + u": "_s + QString::number(qty), badge.color, badge.color));
    }
}

void MiniWidget::open_pin_dialog() {
    MiniPinDialog dialog(m_main_win);
    uikit::exec_dialog(&dialog);
}

// Watches show, move, resize and expose, and collects in one flag the reasons to place the bar
// again. QWidget handles the event first, and the replacement is only queued at the end.
bool MiniWidget::event(QEvent* e) {
    const QEvent::Type type = e->type();
    if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize && type != QEvent::Expose)
        return QWidget::event(e);
    // Where the bar was before it grew: a bar that was clear of the chat region and grew over it
    // goes off it again (a longer last drop, more pinned items, its style applied at first show).
    QRect before = frameGeometry();
    // The geometry already holds the new size here, so the old one is rebuilt with the frame's
    // share kept: a frame of 410x40 around a 400x36 bar that was 300 wide gives 310x40. The
    // position is the current one.
    if (type == QEvent::Resize)
        before.setSize(before.size() - size() + static_cast<QResizeEvent*>(e)->oldSize());
    const bool handled = QWidget::event(e);
    if (type == QEvent::Show) {
        // Each show opens a new placement phase. The clock stays invalid until the first expose,
        // so a slow appearance does not use up the time allowed.
        m_placing = true;
        m_mapped_at.invalidate();
        return handled;
    }
    // While the user drags, nothing may pull the bar away. The frame size is not stored either, so
    // a change during the drag is still noticed at the first event after it.
    if (m_dragging) return handled;
    bool place = false;
    if (m_placing) {
        // A window manager places the bar when it maps it, wherever it was put before: until a
        // little after it is on the screen it is moved off the chat region whenever it moves.
        if (type == QEvent::Expose && !m_mapped_at.isValid()) m_mapped_at.start();
        // A clock that has not started counts as still placing. Once it has run past kPlacementMs
        // the phase is over until the next show, and later moves alone no longer cause a
        // replacement.
        m_placing = !m_mapped_at.isValid() || m_mapped_at.elapsed() <= kPlacementMs;
        place = m_placing;
    }
    // A frame that arrives late (a busy window manager) makes the bar larger where it stands: it
    // is placed again then, so its frame stays on the screen and off the chat.
    const QSize extra = frameGeometry().size() - size();
    if (extra != m_frame_extra) {
        m_frame_extra = extra;
        place = true;
    }
    if (type == QEvent::Resize) {
        // A bar placed at a size the window manager reported late, that then grows out of the
        // screen's free area, goes back inside it.
        const QRect free = free_area_under(before, screen());
        // The bar must have been wholly inside before and not be so now. One that the user left
        // partly off the screen is therefore not pulled back just because it grew.
        place = place || (free.contains(before) && !free.contains(frameGeometry()));
        if (m_main_win->roi()) {
            const std::optional<QRect> region = logical_region(*m_main_win->roi());
            // Only growth onto the region counts. With a region starting at x 500 on the same
            // height, a bar at x 100 growing from 380 to 420 wide now ends at 519 and is moved;
            // one that overlapped already is left alone.
            place = place || (region && !before.intersects(*region) && frameGeometry().intersects(*region));
        }
    }
    // Moving the bar from inside its own event would start nested move events, so the call waits
    // for the event loop. The main window is both the context and the captured pointer: the call
    // is dropped if that window goes first, and does not touch this bar's pointer.
    if (place) QTimer::singleShot(0, m_main_win, [w = m_main_win] { w->keep_mini_bar_off_region(); });
    return handled;
}

void MiniWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Keeps the pointer's offset from the frame's corner, in global coordinates because local
        // ones shift as the bar moves. A press at (1010, 205) on a bar at (1000, 200) stores (10,
        // 5), and a pointer at (1110, 305) then puts the bar at (1100, 300).
        m_drag_position = event->globalPosition().toPoint() - frameGeometry().topLeft();
        m_dragging = true;
        event->accept();
    }
}

void MiniWidget::mouseMoveEvent(QMouseEvent* event) {
    // The offset outlives the release, so the button test is what ends the drag. It asks for the
    // left button alone: holding a second one pauses the movement.
    if (event->buttons() == Qt::LeftButton && m_drag_position) {
        move(event->globalPosition().toPoint() - *m_drag_position);
        m_moved_by_user = true;
        event->accept();
    }
}

void MiniWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Where the user leaves the bar it stays; it is moved off the chat again only when it grows
    // over it later.
    if (event->button() == Qt::LeftButton) m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

// Ticks live only in the table's model until the save button is pressed; closing the dialog any
// other way leaves the pinned items as they were. The model must exist before populate_items fills
// it, which is why that call comes last.
MiniPinDialog::MiniPinDialog(MainWindow* main_win) : QDialog(main_win), m_main_win(main_win) {
    setWindowTitle(u"📌 Mini Ekran Drop Takibi"_s);
    resize(460, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    QLabel* head = plain_label(u"📌 Mini Ekranda Canlı Takip Edilecek Droplar"_s);
    head->setStyleSheet(u"font-size: 14px; font-weight: bold; color: #38bdf8;"_s);
    layout->addWidget(head);
    m_search = new QLineEdit();
    m_search->setObjectName(u"txt_search"_s);
    m_search->setPlaceholderText(u"🔍 İtem ara (BUS, TS, MS, Shard, Raptor)..."_s);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString&) { filter_items(); });
    layout->addWidget(m_search);
    m_model = new uikit::CellsModel({u"Takip [☑️]"_s, u"Sembol"_s, u"İtem Adı"_s}, -1, this);
    m_table = make_table_view(m_model, u"table"_s, true, nullptr);
    // Item names are read back from the table when saving, so they must not be editable. Check
    // boxes do not depend on edit triggers.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(m_table);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* save = new QPushButton(u"💾 Kaydet ve Uygula"_s);
    save->setStyleSheet(u"background-color: #0284c7; color: white; font-weight: bold; padding: 6px 16px;"_s);
    connect(save, &QPushButton::clicked, this, [this] { save_and_apply(); });
    row->addWidget(save);
    layout->addLayout(row);
    populate_items();
}

// Lists the pinned items first, in their order and even if the catalog lacks them, so that saving
// does not lose them. Then come those of the first 80 catalog rows not listed yet: 3 pins, 2 of
// them among 80 distinct names, make 81 rows.
void MiniPinDialog::populate_items() {
    const QStringList& pinned = m_main_win->mini_pinned_items();
    QStringList names = pinned;
    const QList<itemindex::FarmCatalogRow>& catalog = itemindex::KO_ITEMS_DATA();
    for (qsizetype i = 0; i < std::min<qsizetype>(80, catalog.size()); ++i)
        if (!names.contains(catalog.at(i).name)) names.append(catalog.at(i).name);
    QList<QList<Cell>> rows;
    for (const QString& name : std::as_const(names)) {
        Cell check;
        check.check = pinned.contains(name) ? Qt::Checked : Qt::Unchecked;
        const ItemBadge badge = get_item_badge_info(name);
        Cell symbol{badge.symbol + u" "_s + badge.short_};
        symbol.color = QColor(badge.color);
        // The column order is relied on elsewhere: saving reads the tick from column 0, and both
        // saving and the search read the name from column 2.
        rows.append({check, symbol, Cell{name}});
    }
    m_model->reset_cells(std::move(rows));
}

// Hides rows in the view only. The model keeps them, so ticks on rows the search has hidden are
// still saved. Case is ignored, and an empty search shows all rows.
void MiniPinDialog::filter_items() {
    const QString query = core::lower(core::strip(m_search->text()));
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const bool shown = query.isEmpty() || core::lower(m_model->text(r, 2)).contains(query);
        m_table->setRowHidden(r, !shown);
    }
}

// Collects the ticked names from top to bottom, so items pinned before keep their order and new
// ones follow.
void MiniPinDialog::save_and_apply() {
    QStringList pinned;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const Cell* check = m_model->cell_at(r, 0);
        if (check && check->check == Qt::Checked) pinned.append(core::strip(m_model->text(r, 2)));
    }
    // When saving fails the dialog stays open with its ticks, so the user can try again.
    if (!m_main_win->set_mini_pinned_items(pinned)) return;
    accept();
}

// Pulls the window inside the free area, then looks for a spot beside the region, and as a last
// resort takes the corner farthest from it, which may still overlap.
QPoint place_clear_of(const QRect& window, const QRect& region, const QRect& available) {
    const int gap = 8;
    const int w = window.width(), h = window.height();
    // QRect::right() is the last pixel inside, hence the + 1: in an area of 0 to 1919 a window 400
    // wide stops at x 1520. The inner max keeps the upper bound from falling below the lower one
    // when the window is wider than the area, which std::clamp does not allow.
    const int x =
        std::clamp(window.x(), available.left(), std::max(available.left(), available.right() - w + 1));
    const int y =
        std::clamp(window.y(), available.top(), std::max(available.top(), available.bottom() - h + 1));
    // A null region intersects nothing, so the clamped place is then the answer.
    if (!QRect(QPoint(x, y), window.size()).intersects(region)) return {x, y};
    // Above, below, left, right, in order of preference, each changing one coordinate only. For a
    // region with top 700 and a window 40 high, above means y 652, which leaves rows 692 to 699 as
    // the gap.
    const QList<QPoint> tries{{x, region.top() - gap - h},
                              {x, region.bottom() + 1 + gap},
                              {region.left() - gap - w, y},
                              {region.right() + 1 + gap, y}};
    for (const QPoint& p : tries) {
        const QRect r(p, window.size());
        if (available.contains(r) && !r.intersects(region)) return p;
    }
    const QList<QPoint> corners{available.topLeft(),
                                {available.right() - w + 1, available.top()},
                                {available.left(), available.bottom() - h + 1},
                                {available.right() - w + 1, available.bottom() - h + 1}};
    QPoint best = corners.first();
    // Starting below zero lets the first corner win at once, and a tie keeps the earlier corner.
    // Squares are summed in 64 bits, as they can exceed an int.
    qint64 far = -1;
    for (const QPoint& c : corners) {
        const QPoint d = QRect(c, window.size()).center() - region.center();
        const qint64 dist = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (dist > far) {
            far = dist;
            best = c;
        }
    }
    return best;
}

namespace {

bool covers_none(const QRect& window, const QList<QRect>& keep_off) {
    return std::none_of(keep_off.begin(), keep_off.end(),
                        [&](const QRect& r) { return window.intersects(r); });
}

// The place inside `available` nearest to `from` that covers none of `keep_off`, tried along the
// edges of the area and of each rectangle kept off; none when there is no such place.
std::optional<QPoint> nearest_clear(const QPoint& from, const QSize& size, const QList<QRect>& keep_off,
                                    const QRect& available) {
    const int gap = 8;
    // Every x is paired with every y: two rectangles to keep off give 7 of each, so 49 places to
    // test. The starting point is among them and wins with distance 0 if it is clear.
    QList<int> xs{from.x(), available.left(), available.right() - size.width() + 1};
    QList<int> ys{from.y(), available.top(), available.bottom() - size.height() + 1};
    for (const QRect& r : keep_off) {
        // An empty rectangle covers nothing, and its edges would only add pointless candidates.
        if (r.isEmpty()) continue;
        xs << r.left() - gap - size.width() << r.right() + 1 + gap;
        ys << r.top() - gap - size.height() << r.bottom() + 1 + gap;
    }
    std::optional<QPoint> best;
    qint64 best_dist = 0;
    for (const int x : std::as_const(xs)) {
        for (const int y : std::as_const(ys)) {
            const QRect r(QPoint(x, y), size);
            if (!available.contains(r) || !covers_none(r, keep_off)) continue;
            const qint64 dx = x - from.x(), dy = y - from.y();
            const qint64 dist = dx * dx + dy * dy;
            if (!best || dist < best_dist) {
                best = QPoint(x, y);
                best_dist = dist;
            }
        }
    }
    return best;
}

} // namespace

// Staying off the chat comes first and the farm window second. It tries to clear the whole farm
// window, then only its head, since a large farm window may leave no room. If neither works, the
// place that considers the chat alone is used.
QPoint place_mini_bar(const QRect& window, const QRect& region, const QRect& farm, const QRect& farm_head,
                      const QRect& available) {
    const QPoint plain = place_clear_of(window, region, available);
    for (const QRect& farm_part : {farm, farm_head}) {
        const QList<QRect> keep_off{region, farm_part};
        if (covers_none(QRect(plain, window.size()), keep_off)) return plain;
        if (const std::optional<QPoint> p = nearest_clear(plain, window.size(), keep_off, available))
            return *p;
    }
    return plain;
}

// Judges by the frame's centre, so a bar across two screens belongs to the one holding its middle.
// The fallback serves a centre outside all screens; without one the result is a null rectangle,
// which contains nothing.
QRect free_area_under(const QRect& frame, const QScreen* fallback) {
    const QScreen* s = QGuiApplication::screenAt(frame.center());
    if (!s) s = fallback;
    return s ? s->availableGeometry() : QRect();
}

// Converts the captured region from physical to logical pixels, so it can be compared with widget
// geometry. A region that capture_rect rejects or leaves empty gives no rectangle.
std::optional<QRect> logical_region(const QVariantMap& roi) {
    std::optional<QRect> rect;
    try {
        rect = chatreader::capture_rect(roi);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!rect) return std::nullopt;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const qreal dpr = s->devicePixelRatio();
        // Qt scales a screen's size but leaves its top-left corner in native pixels, so only the
        // size is multiplied back here.
        const QRect native(g.topLeft(),
                           QSize(int(std::lround(g.width() * dpr)), int(std::lround(g.height() * dpr))));
        if (!native.contains(rect->center())) continue;
        // Only the distance from the screen's corner is scaled. On a screen starting at x 1920
        // with ratio 1.5, a region at x 2220 and 301 wide becomes x 2120 and 201 wide. The size is
        // rounded up so that it never falls short of the captured one.
        return QRect(QPoint(int(std::floor(g.x() + (rect->x() - g.x()) / dpr)),
                            int(std::floor(g.y() + (rect->y() - g.y()) / dpr))),
                     QSize(int(std::ceil(rect->width() / dpr)), int(std::ceil(rect->height() / dpr))));
    }
    // With its centre on no screen there is no ratio to apply, so the rectangle is returned
    // unscaled.
    return rect;
}

} // namespace harvestdesk
