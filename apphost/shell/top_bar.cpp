// The window's top bar: the work server, the view's server filter, the theme, the timer strips
// and the farm window.
#include "shell/shell.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "dealforms/helpers.h"
#include "harvestdesk/opener.h"
#include "merchant/servers.h"
#include "shell/prefs.h"
#include "spawnstrip/manager.h"
#include "themes/themes.h"
#include "uikit/messages.h"
#include "widgets/widgets.h"
#include "wire/paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include <exception>

using namespace Qt::StringLiterals;

namespace shell {
namespace keys = core::keys;
namespace paths = wire::paths;

namespace {

// The value that stands for "no filter": it is the data of the view combo's first entry, the value
// saved when that entry is picked, and the fallback when nothing else is known.
const QString ALL = u"ALL"_s;

} // namespace

namespace {
// Keeps the top bar within its width, so that the brand is never cut: while the bar is too narrow
// the captions, then the buttons, then the brand show a short form (the emoji), their full text
// in the tooltip. The decision comes from text measures, so applying it does not change it.
class TopBarFit : public QObject {
public:
    // One text of the bar that may be shortened. The order of the list is the order of giving way:
    // fit() shortens from the front and stops as soon as the rest has room.
    struct Entry {
        Entry(QWidget* w, QString short_form) : widget(w), compact(std::move(short_form)) {}
        QWidget* widget;
        QString compact; // empty: the text up to its first space
        QString full{};
        QString tooltip{};
        // Which of the two texts the widget was last given here; fit() needs it to tell its own
        // shortening from a text set elsewhere.
        bool shown_compact = false;
    };
    // Reads the full texts and tool tips once, here, so the widgets must have theirs before this
    // object is made. The bar is the parent and so deletes it.
    TopBarFit(QWidget* bar, QList<Entry> entries) : QObject(bar), m_bar(bar), m_entries(std::move(entries)) {
        for (Entry& p : m_entries) {
            p.full = text_of(p.widget);
            p.tooltip = p.widget->toolTip();
        }
        bar->installEventFilter(this);
    }

    // A changed text makes the layout post a LayoutRequest, so a button renamed while the window
    // keeps its size is measured too. Returning false lets the bar handle the event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_bar && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
                                 event->type() == QEvent::Show))
            fit();
        return false;
    }

private:
    static QString text_of(QWidget* w) {
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
        return QString();
    }
    static void set_text(QWidget* w, const QString& text) {
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(text);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(text);
    }
    // "🌾 Farm" gives "🌾". A text with no space, or with one at its very start, stays whole and
    // then saves nothing.
    static QString short_of(const Entry& p) {
        if (!p.compact.isEmpty()) return p.compact;
        const qsizetype space = p.full.indexOf(u' ');
        return space > 0 ? p.full.left(space) : p.full;
    }
    // The pixels won by shortening, measured in the widget's own font; never negative, so a short
    // form wider than the full text cannot raise the need.
    static int saving(const Entry& p) {
        const QFontMetrics fm = p.widget->fontMetrics();
        return qMax(0, fm.horizontalAdvance(p.full) - fm.horizontalAdvance(short_of(p)));
    }

    // Works out the width the bar would need with every text in full, then shortens entries from
    // the front until it fits. With a minimum of 900 while the first caption is short and saves
    // 80, the full need is 980; in a room of 940 that caption stays short, the need falls to 900
    // and the others stay full.
    void fit() {
        QLayout* layout = m_bar->layout();
        if (!layout || !m_bar->isVisible()) return; // a bar not laid out yet has no width to go by
        // A text set from outside (a button that names its next action) is the new full text.
        for (Entry& p : m_entries) {
            const QString now = text_of(p.widget);
            // on_strips_visibility() renames btn_strips this way. Anything but the text last shown
            // here counts as new, and is shortened again below if room is still lacking.
            if (now != (p.shown_compact ? short_of(p) : p.full)) {
                p.full = now;
                p.shown_compact = false;
            }
        }
        // The layout measures the texts as they are now, so what the shortened ones save is added
        // back; otherwise the bar would switch between both forms on each pass.
        int need = layout->minimumSize().width();
        for (const Entry& p : std::as_const(m_entries))
            if (p.shown_compact) need += saving(p);
        const int room = m_bar->width();
        for (Entry& p : m_entries) {
            const bool compact = need > room && p.widget->isVisibleTo(m_bar);
            if (compact) need -= saving(p);
            // Setting a text asks for another layout, which ends up here again; skipping entries
            // that need no change lets that chain end.
            if (compact == p.shown_compact) continue;
            p.shown_compact = compact;
            set_text(p.widget, compact ? short_of(p) : p.full);
            p.widget->setToolTip(compact ? (p.tooltip.isEmpty() ? p.full : p.full + u"\n"_s + p.tooltip)
                                         : p.tooltip);
        }
    }

    QWidget* m_bar;
    QList<Entry> m_entries;
};
} // namespace

// Order matters here: the widgets get their texts first, then TopBarFit reads them, and the combos
// are connected last, so that filling the theme list is not taken for a pick. The two server
// combos stay empty until sync_top_bar() fills them.
void MerchantWindow::build_top_bar() {
    top_bar = new QFrame(this);
    top_bar->setObjectName(u"TopBar"_s);
    auto* row = new QHBoxLayout(top_bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    lbl_brand = new QLabel(u"⚔️ Tolvane Tüccar Masası"_s, top_bar);
    lbl_brand->setObjectName(u"BrandTitle"_s);
    row->addWidget(lbl_brand);
    row->addSpacing(14);

    auto* lbl_work = new QLabel(u"🖥️ Çalışma Sunucusu:"_s, top_bar);
    lbl_work->setProperty("role", u"muted"_s);
    row->addWidget(lbl_work);
    cmb_work_server = new QComboBox(top_bar);
    cmb_work_server->setObjectName(u"ServerCombo"_s);
    cmb_work_server->setMinimumWidth(130);
    cmb_work_server->setToolTip(u"Yeni kayıtların ve TL değerlerinin sunucusu"_s);
    row->addWidget(cmb_work_server);

    auto* lbl_filter = new QLabel(u"🔎 Görünüm:"_s, top_bar);
    lbl_filter->setProperty("role", u"muted"_s);
    row->addWidget(lbl_filter);
    cmb_server_filter = new QComboBox(top_bar);
    cmb_server_filter->setObjectName(u"cmb_server_filter"_s);
    cmb_server_filter->setMinimumWidth(150);
    cmb_server_filter->setToolTip(u"Sekmelerde gösterilen sunucu"_s);
    row->addWidget(cmb_server_filter);

    row->addStretch(1);

    // A small button of the bar, found by its object name, that runs `on_click`.
    const auto bar_button = [&](const QString& text, const QString& name, const QString& tip,
                                void (MerchantWindow::*on_click)()) {
        widgets::BtnOpts opts;
        opts.size = u"sm"_s;
        opts.tooltip = tip;
        QPushButton* b = widgets::styled_btn(text, opts, top_bar);
        b->setObjectName(name);
        // `on_click` is captured by value because the parameter is gone once bar_button returns.
        // With `this` as context the connection ends with the window.
        connect(b, &QPushButton::clicked, this, [this, on_click] { (this->*on_click)(); });
        row->addWidget(b);
        return b;
    };
    btn_settings = bar_button(u"⚙️ Ayarlar"_s, u"btn_settings"_s,
                              u"Sunucu kurları, vergi, sermaye, yedekleme ve JSON yedekleri"_s,
                              &MerchantWindow::open_settings_dialog);
    btn_network = bar_button(u"🌐 Ağ / LAN"_s, u"btn_network"_s,
                             u"Bu bilgisayarın ağ (LAN) ayarları, veritabanı yedeği ve veri sıfırlama"_s,
                             &MerchantWindow::open_network_dialog);
    btn_strips =
        bar_button(u"⏱️ Zamanlayıcıları Aç"_s, u"btn_strips"_s,
                   u"Spawn zamanlayıcı şeritlerini göster / gizle"_s, &MerchantWindow::toggle_strips);
    btn_farm = bar_button(u"🌾 Farm"_s, u"btn_farm"_s,
                          u"Farm penceresini aç: chat okuma, droplar, parti payı ve canlı yayın"_s,
                          &MerchantWindow::open_farm_window);

    auto* lbl_theme = new QLabel(u"🎨 Tema:"_s, top_bar);
    lbl_theme->setProperty("role", u"muted"_s);
    row->addWidget(lbl_theme);
    cmb_theme = new QComboBox(top_bar);
    cmb_theme->setObjectName(u"cmb_theme"_s);
    // The label is only shown; on_theme_picked() and set_theme() go by the key kept as item data.
    for (const themes::Theme& t : themes::THEMES())
        cmb_theme->addItem(t.palette.label, t.key);
    row->addWidget(cmb_theme);

    // First to last: captions, buttons, brand. The brand has its own short form because the cut at
    // the first space would leave the emoji alone.
    new TopBarFit(top_bar, {{lbl_theme, {}},
                            {lbl_filter, {}},
                            {lbl_work, {}},
                            {btn_strips, {}},
                            {btn_network, {}},
                            {btn_settings, {}},
                            {btn_farm, {}},
                            {lbl_brand, u"⚔️ Tolvane"_s}});

    connect(cmb_work_server, &QComboBox::currentIndexChanged, this, [this](int) { on_work_server_picked(); });
    connect(cmb_server_filter, &QComboBox::currentIndexChanged, this,
            [this](int) { on_server_filter_picked(); });
    connect(cmb_theme, &QComboBox::currentIndexChanged, this, [this](int) { on_theme_picked(); });
}

// ---------------------------------------------------------------- top bar

void MerchantWindow::sync_top_bar() {
    // Fills both server combos from the settings in `state`. save_setting() also calls this after
    // a failed save, to undo the pick on screen.
    const QVariantMap settings = core::map(state, keys::settings);
    dealforms::_fill_servers(cmb_work_server, settings, core::text(settings, keys::default_server));

    const QString filter = core::text(settings, keys::active_server_filter, ALL);
    // Clearing, filling and selecting would each emit currentIndexChanged, and
    // on_server_filter_picked() would send the setting back as if the user had chosen it.
    const QSignalBlocker block(cmb_server_filter);
    cmb_server_filter->clear();
    cmb_server_filter->addItem(u"🌐 Tüm Sunucular"_s, ALL);
    for (const QString& name : merchant::get_all_server_names(settings))
        cmb_server_filter->addItem(name, name);
    // A stored filter whose server is no longer listed falls back to the first entry, all servers.
    const int at = cmb_server_filter->findData(filter);
    cmb_server_filter->setCurrentIndex(at >= 0 ? at : 0);
}

// The first non-empty answer wins: the combo's text, the stored default, the first known server,
// then a fixed name, so the result is never empty unless a listed name is.
QString MerchantWindow::get_work_server() {
    const QString shown = cmb_work_server->currentText();
    if (!shown.isEmpty()) return shown;
    const QVariantMap settings = core::map(state, keys::settings);
    const QString stored = core::text(settings, keys::default_server);
    if (!stored.isEmpty()) return stored;
    const QStringList names = merchant::get_all_server_names(settings);
    return names.isEmpty() ? u"Atlas"_s : names.first();
}

// An empty combo has no current data, so before the first sync_top_bar() this answers ALL.
QString MerchantWindow::get_server_filter() {
    const QString value = cmb_server_filter->currentData().toString();
    return value.isEmpty() ? ALL : value;
}

// Sends a single setting and tells whether it was stored. On failure the combos are filled again
// from `state`, as the user's pick is already on screen by then.
bool MerchantWindow::save_setting(const QString& key, const QString& value, const QString& message) {
    const bool ok = send_and_apply(u"Ayar Kaydetme Hatası"_s, u"POST"_s, paths::settings(),
                                   QVariantMap{{key, value}}, message);
    if (!ok) sync_top_bar(); // the choice shows what is stored
    return ok;
}

// The text is empty when the combo has no current entry, which is no choice to save.
void MerchantWindow::on_work_server_picked() {
    const QString name = cmb_work_server->currentText();
    if (name.isEmpty()) return;
    save_setting(keys::default_server, name, u"🖥️ Çalışma sunucusu: "_s + name);
}

void MerchantWindow::on_server_filter_picked() {
    const QString value = get_server_filter();
    save_setting(keys::active_server_filter, value,
                 value == ALL ? u"🔎 Tüm sunucular gösteriliyor"_s
                              : u"🔎 Yalnız "_s + value + u" gösteriliyor"_s);
}

void MerchantWindow::on_theme_picked() {
    const QString key = cmb_theme->currentData().toString();
    if (!key.isEmpty() && key != current_theme) set_theme(key, true);
}

// Applies a theme to the whole application; a key not in the list becomes the default theme.
// `store` is true for a user's pick: only then are the tabs redrawn and the choice written to
// disk.
void MerchantWindow::set_theme(const QString& key, bool store) {
    bool known = false;
    for (const themes::Theme& t : themes::THEMES())
        known = known || t.key == key;
    current_theme = known ? key : QString::fromLatin1(DEFAULT_THEME);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        // The platform rules go after the sheet: they only style parts the sheet leaves native.
        app->setStyleSheet(themes::build_qss(current_theme) + themes::build_platform_qss(current_theme));
    {
        // Keeps the combo in step with a theme set from code, without that counting as a pick.
        const QSignalBlocker block(cmb_theme);
        const int at = cmb_theme->findData(current_theme);
        if (at >= 0) cmb_theme->setCurrentIndex(at);
    }
    if (!store) return;
    refresh_all_tabs(); // cell colours come from the theme
    QString why;
    // A failed write does not take the theme back: it stays for this run, and the reason is shown
    // for 8 seconds instead of the usual 4.
    if (!save_ui_prefs(m_options.data_dir, UiPrefs{current_theme}, &why))
        statusBar()->showMessage(u"⚠️ "_s + why, 8000);
    else
        statusBar()->showMessage(u"🎨 Tema: "_s + themes::get_theme(current_theme).label, 4000);
}

void MerchantWindow::toggle_strips() {
    build_strips(); // asked for before the window's first paint made them
    if (m_strips) m_strips->toggle();
}

// Null until open_farm_window() has made the window, and again once it has been closed.
QMainWindow* MerchantWindow::farm_window() const {
    return m_farm.data();
}

// Keeps one farm window at a time: while it exists, another click only brings it to the front.
void MerchantWindow::open_farm_window() {
    if (!m_farm) {
        // The close callback may run after this window is gone, so it holds a guarded pointer that
        // turns null then, not a bare `this`.
        QPointer<MerchantWindow> self(this);
        try {
            m_farm = harvestdesk::make_farm_window(m_options.data_dir, [self] {
                // Called from the farm window's close: it goes once its close has returned.
                if (self && self->m_farm) self->m_farm.data()->deleteLater();
                // Cleared at once, though the deletion itself waits for the event loop, so that
                // opening again meanwhile makes a new window instead of showing the dying one.
                if (self) self->m_farm = nullptr;
            });
        } catch (const std::exception& e) {
            // m_farm is still null here, so the next click tries again.
            uikit::warning(this, u"Farm Penceresi Açılamadı"_s, app::box_text(QString::fromUtf8(e.what())));
            return;
        }
    }
    m_farm->show();
    m_farm->raise();
    m_farm->activateWindow();
}

// The button names what a click will do next, not the present state. TopBarFit takes the new text
// as the full one.
void MerchantWindow::on_strips_visibility(bool shown) {
    btn_strips->setText(shown ? u"⏱️ Zamanlayıcıları Gizle"_s : u"⏱️ Zamanlayıcıları Aç"_s);
}

} // namespace shell
