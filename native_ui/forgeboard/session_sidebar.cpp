/*
 * Shows the bulk sessions as a list of cards with filter buttons, and settles which session is the
 * current one. TabContext holds the filter and the current id; a rebuild reads both, moves the id
 * to a listed session where needed, and fills the list and a hidden combo with their signals
 * blocked. A user's pick or a new filter first goes through flush_before, and only when that
 * succeeds does the context change and session_chosen go out. A silent save takes a shorter path
 * that redraws one card and leaves the selection alone.
 */
#include "forgeboard/session_sidebar.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "forgeboard/logic.h"
#include "forgeboard/models.h"
#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"
#include "themes/themes.h"
#include "widgets/choice_combo.h"
#include "widgets/flow_layout.h"
#include "widgets/records_view.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

// One session of the sidebar, painted in the theme's colours: its three lines, each cut to the
// width with "…" (the tool tip has them whole), a separator under it, the chosen session in bold
// gold. Rows have one fixed height, so only the rows on screen are ever measured: texts with
// colour emoji cost a decoded glyph picture at each measurement.
class SessionDelegate : public QStyledItemDelegate {
public:
    // The theme key comes from a function asked at each paint, so a changed theme shows at the
    // next repaint without a new delegate.
    SessionDelegate(std::function<QString()> theme_key, QObject* parent)
        : QStyledItemDelegate(parent), m_theme_key(std::move(theme_key)) {}

    // Measured in bold, the font of the chosen row, so a row needs no new height when it is
    // selected. The 13 pixels are the 6 above and 6 below the text in paint() plus 1 for the
    // separator: a line spacing of 16 gives 3 * 16 + 13 = 61. Change it together with the margins
    // in paint().
    static int row_height(const QFont& font) {
        QFont f = font;
        f.setBold(true);
        return 3 * QFontMetrics(f).lineSpacing() + 13;
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const themes::ThemePalette& t = themes::get_theme(m_theme_key());
        const bool selected = option.state & QStyle::State_Selected;
        // The view uses one painter for its rows, so the pen and font set here are put back by
        // restore() at the end.
        p->save();
        if (selected) p->fillRect(option.rect, QColor::fromString(t[u"gold_dim"_s]));
        p->setPen(QColor::fromString(t[u"border_subtle"_s]));
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        QFont f = option.font;
        f.setBold(selected);
        p->setFont(f);
        p->setPen(QColor::fromString(selected ? t[u"gold_bright"_s] : t[u"text_primary"_s]));
        const QFontMetrics fm(f);
        const QRect area = option.rect.adjusted(8, 6, -8, -6);
        const QStringList lines = index.data(Qt::DisplayRole).toString().split(u'\n');
        int y = area.top();
        for (const QString& line : lines) {
            const QRect r(area.left(), y, area.width(), fm.lineSpacing());
            p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(line, Qt::ElideRight, area.width()));
            y += fm.lineSpacing();
        }
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), row_height(option.font));
    }

private:
    std::function<QString()> m_theme_key;
};

} // namespace

SessionSidebar::SessionSidebar(TabContext& ctx, QWidget* parent) : QFrame(parent), m_ctx(ctx) {
    setObjectName(u"SubPanel"_s);
    setMinimumWidth(220);
    setMaximumWidth(350);
    cmb_sessions = new QComboBox(this);
    cmb_sessions->setObjectName(u"cmb_sessions"_s);
    cmb_sessions->hide();
    widgets::uniform_rows(cmb_sessions);

    auto* ll = new QVBoxLayout(this);
    ll->setContentsMargins(8, 8, 8, 8);
    ll->setSpacing(6);
    btn_toggle_new = named_button(u"btn_toggle_new"_s, u"➕ Yeni Toplu Seans Başlat"_s,
                                  widgets::btn_opts(u"gold"_s, u"sm"_s));
    btn_toggle_new->setMinimumHeight(32);
    connect(btn_toggle_new, &QPushButton::clicked, this, &SessionSidebar::new_form_toggled);
    ll->addWidget(btn_toggle_new);
    // The pills wrap when the sidebar is narrower than their counts.
    auto* flt_row = new widgets::FlowLayout();
    flt_row->setSpacing(4);
    btn_flt_all = named_button(u"btn_flt_all"_s, u"Tümü"_s, widgets::btn_opts(QString(), u"xs"_s));
    btn_flt_active =
        named_button(u"btn_flt_active"_s, u"🟢 Aktif"_s, widgets::btn_opts(QString(), u"xs"_s));
    btn_flt_completed =
        named_button(u"btn_flt_completed"_s, u"✅ Biten"_s, widgets::btn_opts(QString(), u"xs"_s));
    // The mode is captured by value because the lambda outlives this loop. The "all" pill starts
    // as the active one; later changes come through restyle_filter_pills.
    for (const auto& [b, mode] : {std::pair{btn_flt_all, u"all"_s}, std::pair{btn_flt_active, u"active"_s},
                                  std::pair{btn_flt_completed, u"completed"_s}}) {
        b->setProperty("pill", true);
        b->setProperty("active", mode == u"all"_s);
        connect(b, &QPushButton::clicked, this, [this, mode] {
            m_ctx.guarded(u"upgrade seans filtresi"_s, [&] { _set_session_filter(mode); });
        });
        flt_row->addWidget(b);
    }
    ll->addLayout(flt_row);
    lst_sessions = new widgets::RecordsView();
    lst_sessions->setObjectName(u"lst_sessions"_s);
    session_model = new SessionListModel(lst_sessions);
    session_model->setObjectName(u"session_model"_s);
    lst_sessions->setModel(session_model);
    widgets::setup_records_list(lst_sessions, SessionDelegate::row_height(lst_sessions->font()));
    lst_sessions->setItemDelegate(
        new SessionDelegate([this] { return m_ctx.app()->current_theme; }, lst_sessions));
    // Connected after setModel, because setModel gives the view a new selection model and a
    // connection to the earlier one would never fire for this list.
    connect(lst_sessions->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cur, const QModelIndex& prev) {
                m_ctx.guarded(u"upgrade seans seçimi"_s, [&] { _on_session_list_changed(cur, prev); });
            });
    ll->addWidget(lst_sessions, 1);
    lbl_sidebar_hint = new QLabel(u"💡 Bir seansı seç veya yeni seans aç."_s);
    lbl_sidebar_hint->setObjectName(u"lbl_sidebar_hint"_s);
    lbl_sidebar_hint->setProperty("role", u"small"_s);
    lbl_sidebar_hint->setWordWrap(true);
    ll->addWidget(lbl_sidebar_hint);

    connect(&m_ctx, &TabContext::filter_changed, this, [this] { restyle_filter_pills(); });
    // A silent save changed the shown session: its card shows what is stored now.
    connect(&m_ctx, &TabContext::state_synced, this, [this] {
        if (m_ctx.shown().sid) update_session_card(*m_ctx.shown().sid);
    });
}

SessionSidebar::~SessionSidebar() {
    drop_widgets(this);
}

void SessionSidebar::restyle_filter_pills() {
    set_pill(btn_flt_all, m_ctx._session_filter() == u"all"_s);
    set_pill(btn_flt_active, m_ctx._session_filter() == u"active"_s);
    set_pill(btn_flt_completed, m_ctx._session_filter() == u"completed"_s);
}

void SessionSidebar::show_form_shown(bool shown) {
    btn_toggle_new->setText(shown ? u"✖️ Yeni Seans Formunu Gizle"_s : u"➕ Yeni Toplu Seans Başlat"_s);
}

// The order matters: unsaved edits go out while the old session is still current, then the filter
// changes, then the rebuild picks a session the new filter lists, and only then do listeners hear
// of it. A failed flush leaves filter and list as they were.
void SessionSidebar::_set_session_filter(const QString& mode) {
    // The session shown under the old filter keeps what could not be saved.
    if (!m_ctx.flush_before(u"Filtre Değiştirilemedi"_s)) return;
    m_ctx.set_session_filter(mode);
    _rebuild_session_sidebar();
    Q_EMIT session_chosen();
}

// Takes the missing width from the splitter's other pane. With a need of 300 and sizes 250 and
// 700, the panes become 300 and 650. A sidebar outside a splitter, or one already wide enough,
// keeps its size.
void SessionSidebar::fit_sidebar() {
    auto* splitter = qobject_cast<QSplitter*>(parentWidget());
    if (!splitter) return;
    ensurePolished();
    // The pills' row keeps its measures until it is invalidated itself.
    for (QLayout* l : findChildren<QLayout*>())
        l->invalidate();
    const int need = minimumSizeHint().width();
    // The constructor's cap of 350 would otherwise stop the sidebar from reaching the width its
    // contents need.
    if (maximumWidth() < need) setMaximumWidth(need);
    QList<int> sizes = splitter->sizes();
    if (sizes.size() == 2 && sizes[0] < need) {
        sizes[1] = std::max(0, sizes[1] - (need - sizes[0]));
        sizes[0] = need;
        splitter->setSizes(sizes);
    }
}

void SessionSidebar::_rebuild_session_sidebar() {
    const QList<QVariantMap> server = m_ctx._get_server_sessions();
    const SidebarCounts counts = count_sessions(server);
    btn_flt_all->setText(u"Tümü ("_s + QString::number(counts.all) + u')');
    btn_flt_active->setText(u"🟢 Aktif ("_s + QString::number(counts.active) + u')');
    btn_flt_completed->setText(u"✅ Biten ("_s + QString::number(counts.completed) + u')');
    Q_EMIT meta_changed(u"🟢 "_s + QString::number(counts.active) + u" Aktif Seans  •  ✅ "_s +
                        QString::number(counts.completed) + u" Tamamlanan Seans"_s);
    fit_sidebar();

    const QList<QVariantMap> listed = m_ctx._get_filtered_sessions();
    const QString unit = core::rules::display_unit(core::map(m_ctx.app()->state, core::keys::settings));

    // The current session stays if the filter lists it. Otherwise the first active listed session
    // is taken, else the first of the list, and an empty list clears the id. With 4 (completed), 7
    // and 9 (both active) listed and 2 current, 7 becomes current.
    std::optional<qint64> chosen = m_ctx.active_session_id();
    bool listed_has_id = false;
    if (chosen)
        for (const QVariantMap& s : listed)
            if (id_matches(s.value(core::keys::id), *chosen)) listed_has_id = true;
    if (listed.isEmpty()) {
        chosen.reset();
    } else if (!listed_has_id) {
        std::optional<qint64> pick;
        for (const QVariantMap& s : listed)
            if (is_active_session(s)) {
                pick = read_id(s.value(core::keys::id));
                break;
            }
        if (!pick) pick = read_id(listed.first().value(core::keys::id));
        chosen = pick;
    }
    m_ctx.set_active_session_id(chosen);

    QList<SessionRow> rows;
    rows.reserve(listed.size());
    for (const QVariantMap& s : listed)
        rows.append(session_row(s, unit));

    int selected = -1;
    {
        // Filling the list and selecting a row here is not a user's pick: with signals on,
        // _on_session_list_changed could run a flush and emit session_chosen in the middle of the
        // rebuild.
        const QSignalBlocker block_list(lst_sessions->selectionModel());
        const QSignalBlocker block_combo(cmb_sessions);
        session_model->reset_rows(rows);
        cmb_sessions->clear();
        for (int i = 0; i < rows.size(); ++i) {
            cmb_sessions->addItem(rows.at(i).combo_text, rows.at(i).id);
            if (chosen && rows.at(i).id == *chosen) selected = i;
        }
        if (selected >= 0) {
            lst_sessions->selectionModel()->setCurrentIndex(session_model->index(selected, 0),
                                                            QItemSelectionModel::ClearAndSelect);
            cmb_sessions->setCurrentIndex(selected);
        }
    }
    lbl_sidebar_hint->setText(sidebar_hint(counts));
}

// A session the current filter does not list has no row, and nothing happens. Otherwise the row is
// built anew from the stored session and replaced in place, so the list is not reset and the
// selection stays.
void SessionSidebar::update_session_card(qint64 sid) {
    const int at = session_model->index_of(sid);
    if (at < 0) return;
    for (const QVariantMap& s : m_ctx._get_server_sessions()) {
        if (!id_matches(s.value(core::keys::id), sid)) continue;
        const SessionRow row =
            session_row(s, core::rules::display_unit(core::map(m_ctx.app()->state, core::keys::settings)));
        const int combo_at = cmb_sessions->findData(sid);
        if (combo_at >= 0) cmb_sessions->setItemText(combo_at, row.combo_text);
        session_model->replace_row(at, row);
        return;
    }
}

void SessionSidebar::_on_session_list_changed(const QModelIndex& current, const QModelIndex& previous) {
    if (!current.isValid()) return;
    const std::optional<qint64> id = read_id(current.data(Qt::UserRole));
    // Without a readable id, or when the session is current already, there is nothing to switch,
    // so no flush is started and no signal goes out.
    if (!id || (m_ctx.active_session_id() && *id == *m_ctx.active_session_id())) return;
    if (!m_ctx.flush_before(u"Seans Değiştirilemedi"_s)) {
        // The session whose edits could not be saved stays shown.
        const QSignalBlocker block(lst_sessions->selectionModel());
        // The view has already moved to the new row when this runs, so the old row is selected
        // again by hand. The blocker keeps that step from calling this method a second time.
        if (previous.isValid())
            lst_sessions->selectionModel()->setCurrentIndex(previous, QItemSelectionModel::ClearAndSelect);
        return;
    }
    m_ctx.set_active_session_id(id);
    // The combo follows the list with its signals blocked. Its entries carry the same ids as item
    // data, which is why it is searched by id and not by row.
    const int at = cmb_sessions->findData(*id);
    if (at >= 0) {
        const QSignalBlocker block(cmb_sessions);
        cmb_sessions->setCurrentIndex(at);
    }
    Q_EMIT session_chosen();
}

} // namespace forgeboard
