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

struct FarmCounters;

// A card: its frame, its value label and its caption label.
std::tuple<QFrame*, QLabel*, QLabel*> make_card(const QString& title, const QString& val, const QString& sub,
                                                const QString& col = QStringLiteral("#ffffff"));

// The session's status, its clock, the name and spot badges and the six buttons, each of which
// reports its click.
class TopBar : public QWidget {
    Q_OBJECT
public:
    TopBar(const QString& my_name, const QString& selected_slot, QWidget* parent = nullptr);

    void show_running();
    void show_stopped();
    // Why a running scan reads nothing ("⏸ ..." when it paused, else the region is out of sight).
    void show_notice(const QString& text);
    void show_error(const QString& message);
    void show_time(const QString& text);
    void show_name(const QString& name);
    void show_slot(const QString& slot);

Q_SIGNALS:
    void start_clicked();
    void stop_clicked();
    void reset_clicked();
    void region_clicked();
    void mini_bar_clicked();
    void web_share_clicked();

private:
    QLabel* m_status = nullptr;
    QLabel* m_timer = nullptr;
    QLabel* m_char_badge = nullptr;
    QLabel* m_slot_badge = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
};

// The four cards: farm time, the player's coins, the drops, their value.
class CardsRow : public QWidget {
    Q_OBJECT
public:
    enum class Card { timer, coin, drops, value };

    explicit CardsRow(QWidget* parent = nullptr);

    // Coins, drops (trash included when `with_trash`) and their value.
    void show_totals(const FarmCounters& counters, bool with_trash);
    void show_time(const QString& text);
    // What a new session shows.
    void clear();
    // What a card's value line and its caption line say.
    QString value_text(Card card) const;
    QString caption_text(Card card) const;

private:
    QLabel* label(Card card, bool value) const;

    struct Lines {
        QLabel* value = nullptr;
        QLabel* caption = nullptr;
    };
    Lines m_lines[4];
};

} // namespace harvestdesk
