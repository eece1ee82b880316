#pragma once
// The farm window's two bars above its tabs: the top bar (status, clock, name and spot badges,
// the session's buttons) and the row of the four cards (time, coins, drops, value).
#include <QString>
#include <QWidget>

#include <tuple>

class QFrame;
class QLabel;
class QPushButton;

namespace harvestdesk {

class MainWindow;

// A card: its frame, its value label and its caption label.
std::tuple<QFrame*, QLabel*, QLabel*> make_card(const QString& title, const QString& val, const QString& sub,
                                                const QString& col = QStringLiteral("#ffffff"));

class TopBar : public QWidget {
    Q_OBJECT
public:
    // The buttons run the window's operations.
    explicit TopBar(MainWindow& window, QWidget* parent = nullptr);

    void show_running();
    void show_stopped();
    // Why a running scan reads nothing ("⏸ ..." when it paused, else the region is out of sight).
    void show_notice(const QString& text);
    void show_error(const QString& message);
    void show_time(const QString& text);
    void show_name(const QString& name);
    void show_slot(const QString& slot);

    QLabel* lbl_status = nullptr;
    QLabel* lbl_timer = nullptr;
    QLabel* lbl_char_badge = nullptr;
    QLabel* lbl_slot_badge = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_reset = nullptr;
    QPushButton* btn_roi = nullptr;
    QPushButton* btn_mini = nullptr;
    QPushButton* btn_web_share = nullptr;
};

class CardsRow : public QWidget {
    Q_OBJECT
public:
    explicit CardsRow(QWidget* parent = nullptr);

    // Coins, drops (trash included when `with_trash`) and their value of the window's counters.
    void show_totals(const MainWindow& window, bool with_trash);
    void show_time(const QString& text);
    // What a new session shows.
    void clear();

    QLabel* lbl_card_timer = nullptr;
    QLabel* lbl_sub_timer = nullptr;
    QLabel* lbl_card_coin = nullptr;
    QLabel* lbl_sub_coin = nullptr;
    QLabel* lbl_card_drops = nullptr;
    QLabel* lbl_sub_drops = nullptr;
    QLabel* lbl_card_val = nullptr;
    QLabel* lbl_sub_val = nullptr;
};

} // namespace harvestdesk
