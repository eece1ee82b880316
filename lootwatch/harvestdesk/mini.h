#pragma once
// The always-on-top mini bar that follows the farm session, and the dialog that picks the items
// it pins.
#include <QDialog>
#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScreen;
class QTableView;

namespace uikit {
class CellsModel;
}

namespace harvestdesk {

class MainWindow;

// Shows at most `limit` code points of `text`: a longer text becomes its first limit - 2 code
// points followed by "..".
QString shorten(const QString& text, int limit = 20);

// Where a window at `window` (logical pixels) goes so that it lies inside `available` and does not
// cover `region`: where it is when it does; else pushed the least way inside `available` when that
// keeps it off the region; else just above the region, below it, left of it or right of it, the
// first that lies whole inside `available`; else the corner of `available` farthest from the region.
// An empty region covers nothing.
QPoint place_clear_of(const QRect& window, const QRect& region, const QRect& available);

// Where the mini bar goes while it stands where the program put it: where place_clear_of puts it
// when that also leaves the farm window (`farm`, its frame) uncovered; else the nearest place inside
// `available` that covers neither the region nor the farm window; else one that covers neither the
// region nor the farm window's header (`farm_head`: its title and top bar, the controls a player
// uses while farming); else where place_clear_of puts it. Empty rectangles cover nothing.
QPoint place_mini_bar(const QRect& window, const QRect& region, const QRect& farm, const QRect& farm_head,
                      const QRect& available);

// How long after a window is first on the screen its moves are the window manager's placement (a
// busy manager places it well after mapping it).
inline constexpr qint64 kPlacementMs = 1500;

// The free area of the screen under the centre of `frame` (logical pixels), else of `fallback`;
// empty when there is neither.
QRect free_area_under(const QRect& frame, const QScreen* fallback);

// A chat region (physical pixels) in the logical pixels of the screen under its centre; no value
// for an absent region.
std::optional<QRect> logical_region(const QVariantMap& roi);

// The frameless, always-on-top mini bar: the session clock, the player's coins and drops, the
// party's drops, the last drop and the pinned items. Dragged with the left mouse button.
class MiniWidget : public QWidget {
    Q_OBJECT
public:
    explicit MiniWidget(MainWindow* main_win);

    QFrame* _create_pill(const QString& text, const QString& text_col, const QString& border_col);
    void update_pinned_drops();
    void open_pin_dialog();
    void show_figures(qint64 coins, qint64 my_drops, qint64 party_drops, const QString& last_drop);
    void show_time(const QString& clock);
    // Whether the user has dragged the bar since it was made: from then on it stands where they
    // left it, and is only moved off the chat region.
    bool moved_by_user() const { return m_moved_by_user; }

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MainWindow* m_main_win;
    // The cursor's offset from the bar's corner at the latest left press; kept after the drag.
    std::optional<QPoint> m_drag_position;
    bool m_dragging = false; // from a left press to its release
    bool m_moved_by_user = false;
    QLabel* m_timer = nullptr;
    QLabel* m_coins = nullptr;
    QLabel* m_my = nullptr;
    QLabel* m_party = nullptr;
    QLabel* m_last_drop = nullptr;
    QHBoxLayout* m_pinned_layout = nullptr;
    bool m_placing = false;
    QElapsedTimer m_mapped_at;
    QSize m_frame_extra; // what the window manager's frame adds to the bar, as last seen
};

// Picks the items the mini bar pins, from the catalog, with their badges.
class MiniPinDialog : public QDialog {
    Q_OBJECT
public:
    explicit MiniPinDialog(MainWindow* main_win);

    void populate_items();
    void filter_items();
    // Keeps the checked items and closes; stays open when they could not be saved.
    void save_and_apply();

private:
    MainWindow* m_main_win;
    QLineEdit* m_search = nullptr;
    QTableView* m_table = nullptr;
    uikit::CellsModel* m_model = nullptr;
};

} // namespace harvestdesk
