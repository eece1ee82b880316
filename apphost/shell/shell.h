#pragma once
// The merchant desk's main window: it holds the data state, builds the tabs, opens the record
// forms, saves their results through the data client and re-renders every tab after each change.
// The openers and deleters of the record kinds follow the registry of record kinds (record_kinds.h).
#include "appapi/app.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <initializer_list>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScreen;
class QTimer;

namespace app {
struct FormWrite;
}
namespace spawnstrip {
class SpawnstripManager;
}

namespace shell {

struct RecordForm;

struct WindowOptions {
    QString data_dir;             // this PC's files (theme choice, timer strips); empty: nothing kept
    bool with_strips = true;      // create the timer strips
    bool with_module_tabs = true; // build the tabs of the merchant modules in start()
    int poll_interval_ms = 3000;  // sync poll of the data version; 0: no timer
};

class MerchantWindow : public QMainWindow, public app::App {
    Q_OBJECT
public:
    // Builds the top bar and the trading tabs, empty and disabled until the state is there ("Veriler
    // yükleniyor…"); `api` may come later, before start().
    MerchantWindow(datadesk::Datadesk* api, const WindowOptions& options, QWidget* parent = nullptr);
    ~MerchantWindow() override;

    // Loads the state and this PC's LAN summary, fills the tabs (after the first paint) and starts
    // the sync poll. A client PC whose host does not answer starts all the same, without a state:
    // the LAN banner says why, the tabs stay disabled, the network dialog can be opened, and the
    // poll loads the host's state once the host answers. False, with a Turkish message in *error,
    // when the service does not answer otherwise.
    bool start(QString* error);
    // The LAN runtime's start-up message, shown in the banner while the host does not answer.
    void set_lan_note(const QString& note) { m_lan_note = note; }
    bool has_state() const { return m_have_state; }
    bool waiting_for_host() const { return m_started && !m_have_state; }
    bool is_shut_down() const { return m_shut_down; }
    // Every tab is built (the later ones come a piece per pass after the filled trading tabs).
    bool all_tabs_built() const { return !m_later_tabs_pending; }

    // Adds a page to `tabs` with its refresh; the shell calls it on every re-render.
    // `shows`: the state's lists the tab shows; a change that touches none of them (and not the
    // settings) leaves the tab as it is. Empty: it shows everything.
    void add_tab(QWidget* page, const QString& title, std::function<void()> refresh, QStringList shows = {});

    // --- services of the tabs
    QWidget* window_widget() override { return this; }
    void apply_new_state(const QVariantMap& new_state, const QString& message = QString()) override;
    quint64 state_stamp() const override;
    std::optional<datadesk::StateChange> changes_since(quint64 stamp) const override;
    void report_error(const QString& where, const QString& message) override;
    QString get_work_server() override;
    QString get_server_filter() override;

    void assign_inventory_char(qint64 inv_id, const QVariantMap& char_assign_payload) override;
    void update_merchant_char(qint64 char_id, const QVariantMap& changes) override;
    void send_stock_to_upgrade(const QVariantMap& inventory_entry) override;
    void jump_to_price_history(const QString& item_name, const QString& upgrade_level) override;

    // The openers and deleters of every record kind, as the registry and the shell's table of its
    // forms say (record_kinds.cpp). A record without the ids its request needs is refused before
    // any form opens.
    void open_add(merchant::Kind kind, const QVariantMap& prefill) override;
    void open_edit(merchant::Kind kind, const QVariantMap& record, const QVariantMap& owner) override;
    void delete_record(merchant::Kind kind, qint64 id, const QString& label) override;

    // --- the window's own operations
    // Applies the theme's style sheet to the application, refreshes every tab and, with `store`,
    // keeps the choice in this PC's file.
    void set_theme(const QString& key, bool store = true);
    // One sync round: when the service's data version differs from `last_synced_version` (and no
    // form is open and the upgrade tab holds no unsaved in-place edit), reloads and re-renders.
    void poll_state_version();
    // Saves what is pending before the window goes: in-place edits, the timer strips. Idempotent.
    void prepare_shutdown();
    // Sizes and places the window for a screen: 1480 x 860 where its available area holds that with
    // a window frame, else what the area holds, never below 980 x 600. The constructor fits the
    // screen the window opens on.
    void fit_to_screen(const QScreen* screen);

    // The system dialogs of the top bar; each applies what its dialog got back from the service,
    // whichever way the dialog was closed. The reset dialog is also reached from the other two.
    void open_settings_dialog();
    void open_network_dialog();
    void open_reset_dialog();

    // Links to the tabs of other modules; a link is empty when no such tab is in the window. The
    // window makes them as it builds its tabs; a test may put its own in their place.
    struct TabLinks {
        std::function<bool()> has_unsaved_inplace_edits; // the upgrade tab's unsaved in-place edits
        std::function<void()> flush_pending_edits;       // saves them
        std::function<void(const QVariantMap&)> upgrade_from_stock; // shows the upgrade tab prefilled
        std::function<void(const QString&, const QString&)> show_price_history; // shows that price group
    };
    const TabLinks& tab_links() const { return m_links; }
    void set_tab_links(TabLinks links) { m_links = std::move(links); }

    spawnstrip::SpawnstripManager* strips() const { return m_strips.get(); }
    // Opens the farm window on this PC's data folder, or raises the one already open.
    void open_farm_window();
    QMainWindow* farm_window() const;
    const QString& data_dir() const { return m_options.data_dir; }

Q_SIGNALS:
    void closing(); // the user closed the window; everything pending is saved

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TabLinks m_links;
    // Found by objectName from outside: "TopBar", "BrandTitle", "ServerCombo" (the work server) and
    // "LanBanner" (the style sheet's names), the others by their own names.
    QFrame* top_bar = nullptr;
    QLabel* lbl_brand = nullptr;
    QComboBox* cmb_work_server = nullptr;
    QComboBox* cmb_server_filter = nullptr;
    QComboBox* cmb_theme = nullptr;
    QPushButton* btn_strips = nullptr;
    QPushButton* btn_settings = nullptr;
    QPushButton* btn_network = nullptr;
    QPushButton* btn_farm = nullptr;
    QTimer* sync_timer = nullptr;
    QFrame* lan_banner = nullptr; // shown while a client PC waits for its host
    QLabel* lbl_lan_banner = nullptr;

    struct TabEntry {
        QPointer<QWidget> page;
        std::function<void()> refresh;
        QStringList shows;
        quint64 stamp = 0; // api->state_stamp() of the state it last showed
    };

    void build_top_bar();
    // The trading tabs, page 0 among them: cheap enough to stand in the first paint.
    void build_first_tabs();
    // The tabs of the other modules, in two pieces: the upgrade tab, then the analytics tabs.
    void build_upgrade_tab();
    void build_analytics_tabs();
    // The timer strips, made once the window has painted itself (or when first asked for).
    void build_strips();
    void sync_top_bar();
    // `changed_only`: the state just changed; a tab that shows none of what changed since it last
    // showed the state is left alone.
    void refresh_all_tabs(bool changed_only = false);
    void fill_after_first_paint();
    void on_first_paint();
    // Refreshes the tabs once both the state and the first paint are there.
    void fill_when_ready();
    // The other tabs, once the trading tabs show their state (or the start ended without one) on
    // screen: a piece per pass of the event loop, each after what is due on screen; all at once
    // when something asks for them earlier.
    void build_later_tabs_when_ready();
    void queue_later_tab_step();
    void build_later_tab_step();
    void build_later_piece();
    void ensure_later_tabs();
    // What may be clicked: the tabs and the state's controls only with a state, the network
    // dialog once there is a client.
    void update_ready_look();
    void refresh_local_info();
    void show_host_notice(const QString& why);
    // Without a state: knocks at the host's port without blocking and loads once it answers.
    void retry_host();
    bool try_load_state();
    void on_work_server_picked();
    void on_server_filter_picked();
    void on_theme_picked();
    void toggle_strips();
    void on_strips_visibility(bool shown);
    bool save_setting(const QString& key, const QString& value, const QString& message);
    // Gives malloc's free pages back to the system at the next pass of the event loop.
    void queue_trim();
    void on_tab_shown(int index);

    // Sends one request through app::send and applies its answer with `message`; a refusal is a
    // warning titled `fail_title` and the state stays as it was.
    bool send_and_apply(const QString& fail_title, const QString& method, const QString& path,
                        const QVariantMap& body, const QString& message);

    // Runs a form until the service takes `write` with the form's result, or the form is cancelled.
    void run_record_form(RecordForm& form, const app::FormWrite& write);
    QVariantMap find_record(const QString& list_key, qint64 id) const;
    // The record's id; a record without one gets a warning titled `fail_title` and false.
    bool has_id(const QVariantMap& record, const QString& fail_title, qint64* id);
    // The path of `route` with the ids of `records` in turn, as many as it has holes; false after
    // a warning titled `fail_title` when one of them has no id.
    bool route_path(const QString& route, std::initializer_list<const QVariantMap*> records,
                    const QString& fail_title, QString* path);

    // Depth of forms and requests in progress, so the sync poll never re-renders under an open form.
    class BusyGuard {
    public:
        explicit BusyGuard(int& depth) : m_depth(depth) { ++m_depth; }
        ~BusyGuard() { --m_depth; }
        BusyGuard(const BusyGuard&) = delete;
        BusyGuard& operator=(const BusyGuard&) = delete;

    private:
        int& m_depth;
    };

    WindowOptions m_options;
    QList<TabEntry> m_tabs;
    std::unique_ptr<spawnstrip::SpawnstripManager> m_strips;
    QPointer<QMainWindow> m_farm;
    int m_busy = 0; // depth of forms and requests in progress; the poll waits for 0
    bool m_started = false;
    bool m_have_state = false;
    bool m_painted = false;
    quint64 m_top_bar_stamp = 0; // api->state_stamp() of the settings the top bar shows
    bool m_fill_pending = false; // built tabs wait for their first fill (after the first paint)
    bool m_later_tabs_pending = false;
    bool m_later_tabs_queued = false;
    int m_later_built = 0;         // pieces of the later tabs built
    bool m_filled = false;         // the tabs have shown a state
    bool m_fill_unpainted = false; // the first fill is not on screen yet
    bool m_shut_down = false;
    bool m_offline_noted = false;
    bool m_trim_queued = false; // the memory of a state replaced whole goes back at the next pass
    // Tabs out of sight when a state was replaced whole: they let go of the old rows when shown.
    QList<QPointer<QWidget>> m_trim_when_shown;
    QString m_lan_note;
    QPointer<QObject> m_host_knock; // the knock at the host's port in flight
};

} // namespace shell
