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
class QTableView;

namespace uikit {
class CellsModel;
}

namespace harvestdesk {

class MainWindow;

// Shows at most `limit` code points of `text`: a longer text becomes its first limit - 2 code
// points followed by "..".
QString shorten(const QString& text, int limit = 20);

// Where a window at `window` (logical pixels) goes so that it does not cover `region`: where it is
// when it does not; else just above the region, below it, left of it or right of it, the first that
// lies whole inside `available`; else the corner of `available` farthest from the region.
QPoint place_clear_of(const QRect& window, const QRect& region, const QRect& available);

// A chat region (physical pixels) in the logical pixels of the screen under its centre; no value
// for an absent region.
std::optional<QRect> logical_region(const QVariantMap& roi);

class MiniWidget : public QWidget {
    Q_OBJECT
public:
    explicit MiniWidget(MainWindow* main_win);

    QFrame* _create_pill(const QString& text, const QString& text_col, const QString& border_col);
    void update_pinned_drops();
    void open_pin_dialog();

    MainWindow* main_win;
    std::optional<QPoint> drag_position;
    QFrame* frame = nullptr;
    QHBoxLayout* frame_layout = nullptr;
    QFrame* pill_timer = nullptr;
    QFrame* pill_coins = nullptr;
    QFrame* pill_my = nullptr;
    QFrame* pill_party = nullptr;
    QFrame* pill_last = nullptr;
    QLabel* lbl_timer = nullptr;
    QLabel* lbl_coins = nullptr;
    QLabel* lbl_my = nullptr;
    QLabel* lbl_party = nullptr;
    QLabel* lbl_last_drop = nullptr;
    QWidget* pinned_container = nullptr;
    QHBoxLayout* pinned_layout = nullptr;
    QPushButton* btn_pin = nullptr;

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // How long after the bar is first on the screen its moves are the window manager's placement.
    static constexpr qint64 kPlacementMs = 600;
    bool m_placing = false;
    QElapsedTimer m_mapped_at;
};

class MiniPinDialog : public QDialog {
    Q_OBJECT
public:
    explicit MiniPinDialog(MainWindow* main_win);

    void populate_items();
    void filter_items();
    void save_and_apply();

    MainWindow* main_win;
    QLineEdit* txt_search = nullptr;
    QTableView* table = nullptr;
    uikit::CellsModel* model = nullptr;
};

} // namespace harvestdesk
