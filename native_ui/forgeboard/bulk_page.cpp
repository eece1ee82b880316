// The bulk page's widgets: session sidebar, new-session form, empty state, session header, KPI
// cards, bag entry, bag table and closing panel.
#include "forgeboard/upgrade_tab.h"

#include "core/keys.h"
#include "core/records.h"
#include "merchant/limits.h"
#include "forgeboard/models.h"
#include "icons/icons.h"
#include "themes/themes.h"
#include "widgets/fields.h"
#include "widgets/flow_layout.h"
#include "widgets/records_view.h"
#include "widgets/row_actions.h"
#include "widgets/widgets.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextOption>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

QPushButton* button(const QString& name, const QString& text, const widgets::BtnOpts& o) {
    QPushButton* b = widgets::styled_btn(text, o);
    b->setObjectName(name);
    return b;
}

// A count of an upgrade session in the range the data service accepts for `key`, wide enough for
// `digits` digits (a longer number scrolls inside the box). `label` names it in messages.
widgets::CountBox* session_count(const QString& name, const QString& label, const QString& key, int digits) {
    auto* b = new widgets::CountBox(label);
    b->setObjectName(name);
    const dataservice::WholeRange r = dataservice::whole_range(core::keys::upgrade_sessions, key);
    b->setRange(r.min, r.max);
    UpgradeTab::fit_number_box(b, QString(digits, u'0'));
    return b;
}

// One session of the sidebar, painted in the theme's colours: its three lines, each cut to the
// width with "…" (the tool tip has them whole), a separator under it, the chosen session in bold
// gold. Rows have one fixed height, so only the rows on screen are ever measured: texts with
// colour emoji cost a decoded glyph picture at each measurement.
class SessionDelegate : public QStyledItemDelegate {
public:
    SessionDelegate(std::function<QString()> theme_key, QObject* parent)
        : QStyledItemDelegate(parent), m_theme_key(std::move(theme_key)) {}

    static int row_height(const QFont& font) {
        QFont f = font;
        f.setBold(true);
        return 3 * QFontMetrics(f).lineSpacing() + 13;
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const themes::ThemePalette& t = themes::get_theme(m_theme_key());
        const bool selected = option.state & QStyle::State_Selected;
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

void UpgradeTab::fit_number_box(QWidget* box, const QString& widest) {
    // Padding, frame and step buttons around the text in the application's style, as the box
    // measures itself.
    constexpr int around = 36;
    widgets::width_from_text(box, widest, around);
}

QWidget* UpgradeTab::_build_bulk_page() {
    auto* page = new QWidget();
    auto* root_lay = new QVBoxLayout(page);
    root_lay->setContentsMargins(0, 0, 0, 0);
    root_lay->setSpacing(6);

    cmb_sessions = new QComboBox(this);
    cmb_sessions->setObjectName(u"cmb_sessions"_s);
    cmb_sessions->hide();
    widgets::uniform_rows(cmb_sessions);

    bulk_splitter = new QSplitter(Qt::Horizontal);
    bulk_splitter->setObjectName(u"bulk_splitter"_s);
    bulk_splitter->setChildrenCollapsible(false);

    // ---- sidebar
    auto* left_panel = new QFrame();
    left_panel->setObjectName(u"SubPanel"_s);
    left_panel->setMinimumWidth(220);
    left_panel->setMaximumWidth(350);
    auto* ll = new QVBoxLayout(left_panel);
    ll->setContentsMargins(8, 8, 8, 8);
    ll->setSpacing(6);
    btn_toggle_new = button(u"btn_toggle_new"_s, u"➕ Yeni Toplu Seans Başlat"_s, widgets::btn_opts(u"gold"_s, u"sm"_s));
    btn_toggle_new->setMinimumHeight(32);
    connect(btn_toggle_new, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade yeni seans formu"_s, [this] { _toggle_new_session_panel(); }); });
    ll->addWidget(btn_toggle_new);
    // The pills wrap when the sidebar is narrower than their counts.
    auto* flt_row = new widgets::FlowLayout();
    flt_row->setSpacing(4);
    btn_flt_all = button(u"btn_flt_all"_s, u"Tümü"_s, widgets::btn_opts(QString(), u"xs"_s));
    btn_flt_active = button(u"btn_flt_active"_s, u"🟢 Aktif"_s, widgets::btn_opts(QString(), u"xs"_s));
    btn_flt_completed = button(u"btn_flt_completed"_s, u"✅ Biten"_s, widgets::btn_opts(QString(), u"xs"_s));
    for (const auto& [b, mode] : {std::pair{btn_flt_all, u"all"_s}, std::pair{btn_flt_active, u"active"_s},
                                  std::pair{btn_flt_completed, u"completed"_s}}) {
        b->setProperty("pill", true);
        b->setProperty("active", mode == u"all"_s);
        connect(b, &QPushButton::clicked, this,
                [this, mode] { guarded(u"upgrade seans filtresi"_s, [&] { _set_session_filter(mode); }); });
        flt_row->addWidget(b);
    }
    ll->addLayout(flt_row);
    lst_sessions = new widgets::RecordsView();
    lst_sessions->setObjectName(u"lst_sessions"_s);
    session_model = new SessionListModel(lst_sessions);
    lst_sessions->setModel(session_model);
    widgets::setup_records_list(lst_sessions, SessionDelegate::row_height(lst_sessions->font()));
    lst_sessions->setItemDelegate(new SessionDelegate([this] { return app->current_theme; }, lst_sessions));
    connect(lst_sessions->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cur, const QModelIndex& prev) {
                guarded(u"upgrade seans seçimi"_s, [&] { _on_session_list_changed(cur, prev); });
            });
    ll->addWidget(lst_sessions, 1);
    lbl_sidebar_hint = new QLabel(u"💡 Bir seansı seç veya yeni seans aç."_s);
    lbl_sidebar_hint->setObjectName(u"lbl_sidebar_hint"_s);
    lbl_sidebar_hint->setProperty("role", u"small"_s);
    lbl_sidebar_hint->setWordWrap(true);
    ll->addWidget(lbl_sidebar_hint);
    bulk_splitter->addWidget(left_panel);

    // ---- right side
    auto* right_panel = new QWidget();
    auto* rl = new QVBoxLayout(right_panel);
    rl->setContentsMargins(6, 0, 0, 0);
    rl->setSpacing(6);

    // new-session form
    grp_new = new QGroupBox(u"➕ Yeni Toplu Upgrade Seansı Başlat"_s);
    grp_new->setObjectName(u"grp_new"_s);
    auto* gl = new QGridLayout(grp_new);
    gl->setContentsMargins(8, 10, 8, 8);
    gl->setSpacing(6);
    edt_bs_title = new QLineEdit();
    edt_bs_title->setObjectName(u"edt_bs_title"_s);
    edt_bs_title->setPlaceholderText(u"Seans adı (boş bırakılırsa otomatik tarihli ad)"_s);
    cmb_bs_srv = new QComboBox();
    cmb_bs_srv->setObjectName(u"cmb_bs_srv"_s);
    cmb_bs_char = new QComboBox();
    cmb_bs_char->setObjectName(u"cmb_bs_char"_s);
    cmb_bs_char->setMinimumWidth(165);
    cmb_bs_scroll = new QComboBox();
    cmb_bs_scroll->setObjectName(u"cmb_bs_scroll"_s);
    cmb_bs_scroll->setEditable(true);
    cmb_bs_scroll->addItems(icons::SCROLL_OPTIONS());
    cmb_bs_scroll->setCurrentIndex(0);
    spn_bs_qty = session_count(u"spn_bs_qty"_s, u"Alınan BUS"_s, u"scroll_bought_qty"_s, 5);
    spn_bs_qty->setValue(30);
    auto* bus_preset_w = new widgets::InlineRow();
    auto* bpl = new QHBoxLayout(bus_preset_w);
    bpl->setContentsMargins(0, 0, 0, 0);
    bpl->setSpacing(3);
    bpl->addWidget(spn_bs_qty);
    for (int n : {10, 30, 50, 100}) {
        QPushButton* pb = widgets::styled_btn(QString::number(n),
                                              widgets::btn_opts(QString(), u"xs"_s, QString::number(n) + u" BUS seç"_s));
        pb->setObjectName(u"btn_bus_preset_"_s + QString::number(n));
        connect(pb, &QPushButton::clicked, this, [this, n] { spn_bs_qty->setValue(n); });
        bpl->addWidget(pb);
    }
    edt_bs_unit_m = new QLineEdit(u"2.4"_s);
    edt_bs_unit_m->setObjectName(u"edt_bs_unit_m"_s);
    edt_bs_unit_m->setPlaceholderText(u"M"_s);
    edt_bs_unit_m->setMaximumWidth(74);
    cmb_bs_alloc = new QComboBox();
    cmb_bs_alloc->setObjectName(u"cmb_bs_alloc"_s);
    cmb_bs_alloc->addItem(u"Toplam Maliyeti Geçen İteme Yükle"_s, u"absorb_into_passed"_s);
    cmb_bs_alloc->addItem(u"Yananları Ayrı Zarar Yaz"_s, u"split_burn_to_loss"_s);
    cmb_bs_alloc->setCurrentIndex(0);
    edt_bs_extra_nm = new QLineEdit();
    edt_bs_extra_nm->setObjectName(u"edt_bs_extra_nm"_s);
    edt_bs_extra_nm->setPlaceholderText(u"Ek materyal (Ops: Trina, Karivdis...)"_s);
    spn_bs_extra_qty = session_count(u"spn_bs_extra_qty"_s, u"Ek Adet"_s, u"extra_material_qty"_s, 5);
    spn_bs_extra_qty->setValue(0);
    edt_bs_extra_m = new QLineEdit();
    edt_bs_extra_m->setObjectName(u"edt_bs_extra_m"_s);
    edt_bs_extra_m->setPlaceholderText(u"Ek (M)"_s);
    edt_bs_extra_m->setMaximumWidth(74);
    auto* ex_row = new widgets::InlineRow();
    auto* ex_l = new QHBoxLayout(ex_row);
    ex_l->setContentsMargins(0, 0, 0, 0);
    ex_l->setSpacing(5);
    btn_create = button(u"btn_create"_s, u"🚀 Seans Aç"_s, widgets::btn_opts(u"gold"_s, u"sm"_s));
    btn_cancel_new = button(u"btn_cancel_new"_s, u"✖️ Kapat"_s, widgets::btn_opts(QString(), u"sm"_s));
    ex_l->addWidget(edt_bs_extra_m);
    ex_l->addWidget(btn_create, 1);
    ex_l->addWidget(btn_cancel_new);
    auto create = [this] { guarded(u"upgrade seans açma"_s, [this] { _create_bulk_session(); }); };
    connect(btn_create, &QPushButton::clicked, this, create);
    connect(btn_cancel_new, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade yeni seans formu"_s, [this] { _hide_new_session_panel(); }); });
    connect(edt_bs_title, &QLineEdit::returnPressed, this, create);
    connect(edt_bs_unit_m, &QLineEdit::returnPressed, this, create);
    gl->addWidget(new QLabel(u"Başlık:"_s), 0, 0);
    gl->addWidget(edt_bs_title, 0, 1, 1, 2);
    gl->addWidget(new QLabel(u"Sunucu:"_s), 0, 3);
    gl->addWidget(cmb_bs_srv, 0, 4);
    gl->addWidget(new QLabel(u"Hedef Çar:"_s), 0, 5);
    gl->addWidget(cmb_bs_char, 0, 6);
    gl->addWidget(new QLabel(u"Scroll:"_s), 1, 0);
    gl->addWidget(cmb_bs_scroll, 1, 1);
    gl->addWidget(new QLabel(u"Alınan BUS:"_s), 1, 2);
    gl->addWidget(bus_preset_w, 1, 3);
    gl->addWidget(new QLabel(u"BUS (M):"_s), 1, 4);
    gl->addWidget(edt_bs_unit_m, 1, 5);
    gl->addWidget(cmb_bs_alloc, 1, 6);
    gl->addWidget(new QLabel(u"Ek Materyal:"_s), 2, 0);
    gl->addWidget(edt_bs_extra_nm, 2, 1, 1, 2);
    gl->addWidget(new QLabel(u"Ek Adet:"_s), 2, 3);
    gl->addWidget(spn_bs_extra_qty, 2, 4);
    gl->addWidget(new QLabel(u"Ek (M):"_s), 2, 5);
    gl->addWidget(ex_row, 2, 6);
    rl->addWidget(grp_new);

    // empty state
    empty_state_frame = new QFrame();
    empty_state_frame->setObjectName(u"Card"_s);
    auto* esl = new QVBoxLayout(empty_state_frame);
    esl->setContentsMargins(24, 24, 24, 24);
    esl->setSpacing(10);
    lbl_empty_title = new QLabel(u"<b>📦 Henüz Seçili Toplu Upgrade Seansı Yok</b>"_s);
    lbl_empty_title->setObjectName(u"lbl_empty_title"_s);
    lbl_empty_title->setTextFormat(Qt::RichText);
    lbl_empty_title->setAlignment(Qt::AlignCenter);
    lbl_empty_desc = new QLabel(QStringList{
        u"1) Sol üstten <b>➕ Yeni Toplu Seans Başlat</b> ile aldığın BUS ve hedef pazar çarını gir."_s,
        u"2) Upgrade yapacağın itemleri (veya eldeki stoktan çektiklerini) çantaya ekle."_s,
        u"3) Anvil sonucuna göre Geçti / Yandı işaretle, artan (kalan) BUS miktarını yaz ve Seansı Tamamla."_s,
        u"4) Geçen itemler toplam seans maliyetiyle otomatik Pazar Çarına/Stoka işlenir!"_s}
                                    .join(u'\n'));
    lbl_empty_desc->setObjectName(u"lbl_empty_desc"_s);
    lbl_empty_desc->setProperty("role", u"muted"_s);
    lbl_empty_desc->setAlignment(Qt::AlignCenter);
    lbl_empty_desc->setWordWrap(true);
    auto* empty_btn_row = new QHBoxLayout();
    btn_empty_new = button(u"btn_empty_new"_s, u"➕ Yeni Toplu Seans Başlat"_s, widgets::btn_opts(u"gold"_s, QString()));
    btn_empty_show_all =
        button(u"btn_empty_show_all"_s, u"📋 Tüm Seansları Göster"_s, widgets::btn_opts(QString(), QString()));
    connect(btn_empty_new, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade yeni seans formu"_s, [this] { _open_new_session_panel(); }); });
    connect(btn_empty_show_all, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade seans filtresi"_s, [this] { _set_session_filter(u"all"_s); }); });
    empty_btn_row->addStretch(1);
    empty_btn_row->addWidget(btn_empty_new);
    empty_btn_row->addWidget(btn_empty_show_all);
    empty_btn_row->addStretch(1);
    esl->addStretch(1);
    esl->addWidget(lbl_empty_title);
    esl->addWidget(lbl_empty_desc);
    esl->addLayout(empty_btn_row);
    esl->addStretch(1);
    rl->addWidget(empty_state_frame, 1);

    // session workspace: header
    session_workspace = new QWidget();
    session_workspace->setObjectName(u"session_workspace"_s);
    auto* swl = new QVBoxLayout(session_workspace);
    swl->setContentsMargins(0, 0, 0, 0);
    swl->setSpacing(6);
    sess_header_frame = new QFrame();
    sess_header_frame->setObjectName(u"SubPanel"_s);
    auto* hl = new QHBoxLayout(sess_header_frame);
    hl->setContentsMargins(10, 7, 10, 7);
    hl->setSpacing(8);
    auto* title_col = new QVBoxLayout();
    title_col->setSpacing(2);
    auto* title_top = new QHBoxLayout();
    title_top->setSpacing(8);
    lbl_sess_badge = new QLabel(u"🟢 AKTİF SEANS"_s);
    lbl_sess_badge->setObjectName(u"lbl_sess_badge"_s);
    lbl_sess_badge->setTextFormat(Qt::PlainText);
    lbl_sess_title = new QLabel(QString());
    lbl_sess_title->setObjectName(u"lbl_sess_title"_s);
    lbl_sess_title->setTextFormat(Qt::PlainText);
    lbl_sess_title->setStyleSheet(u"font-size: 14px; font-weight: 800;"_s);
    title_top->addWidget(lbl_sess_badge);
    title_top->addWidget(lbl_sess_title, 1);
    lbl_sess_meta = new QLabel(QString());
    lbl_sess_meta->setObjectName(u"lbl_sess_meta"_s);
    lbl_sess_meta->setTextFormat(Qt::PlainText);
    lbl_sess_meta->setProperty("role", u"small"_s);
    title_col->addLayout(title_top);
    title_col->addWidget(lbl_sess_meta);
    hl->addLayout(title_col, 1);
    btn_edit_sess =
        button(u"btn_edit_sess"_s, u"✏️ Düzenle"_s,
               widgets::btn_opts(QString(), u"sm"_s, u"Seans başlığı, BUS, ek materyal ve ayarlarını düzenle"_s));
    btn_clone_sess = button(u"btn_clone_sess"_s, u"🔄 Kopyala"_s,
                            widgets::btn_opts(QString(), u"sm"_s, u"Aynı BUS ve item listesiyle yeni aktif seans aç"_s));
    btn_reopen_sess =
        button(u"btn_reopen_sess"_s, u"↩️ Geri Al"_s,
               widgets::btn_opts(u"cash"_s, u"sm"_s, u"Tamamlanan seansı geri al ve tekrar düzenlemeye aç"_s));
    btn_del_sess =
        button(u"btn_del_sess"_s, u"🗑️ Sil"_s, widgets::btn_opts(u"danger"_s, u"sm"_s, u"Bu seansı sil"_s));
    connect(btn_edit_sess, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade seans düzenleme"_s, [this] { _edit_current_session(); }); });
    connect(btn_clone_sess, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade seans kopyalama"_s, [this] { _clone_current_session(); }); });
    connect(btn_reopen_sess, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade seans geri alma"_s, [this] { _reopen_current_session(true); }); });
    connect(btn_del_sess, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade seans silme"_s, [this] { _delete_current_session(); }); });
    for (QPushButton* b : {btn_edit_sess, btn_clone_sess, btn_reopen_sess, btn_del_sess})
        hl->addWidget(b);
    swl->addWidget(sess_header_frame);

    completed_banner = new QFrame();
    completed_banner->setObjectName(u"Card"_s);
    auto* cbl = new QHBoxLayout(completed_banner);
    cbl->setContentsMargins(12, 9, 12, 9);
    cbl->setSpacing(10);
    lbl_completed_info = new QLabel(QString());
    lbl_completed_info->setObjectName(u"lbl_completed_info"_s);
    lbl_completed_info->setTextFormat(Qt::RichText);
    lbl_completed_info->setWordWrap(true);
    cbl->addWidget(lbl_completed_info, 1);
    auto* cb_btns = new QHBoxLayout();
    cb_btns->setSpacing(6);
    btn_go_stock = button(u"btn_go_stock"_s, u"📦 Stokta / Tezgahta Gör"_s, widgets::btn_opts(u"profit"_s, u"sm"_s));
    btn_done_clone = button(u"btn_done_clone"_s, u"🔄 Aynı Kurulumla Yeni Seans"_s, widgets::btn_opts(u"gold"_s, u"sm"_s));
    btn_done_reopen = button(u"btn_done_reopen"_s, u"↩️ Geri Al && Düzenle"_s, widgets::btn_opts(QString(), u"sm"_s));
    connect(btn_go_stock, &QPushButton::clicked, this, [this] { _go_to_stock_tab(); });
    connect(btn_done_clone, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade seans kopyalama"_s, [this] { _clone_current_session(); }); });
    connect(btn_done_reopen, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade seans geri alma"_s, [this] { _reopen_current_session(true); }); });
    cb_btns->addWidget(btn_go_stock);
    cb_btns->addWidget(btn_done_clone);
    cb_btns->addWidget(btn_done_reopen);
    cbl->addLayout(cb_btns);
    completed_banner->hide();
    swl->addWidget(completed_banner);

    // KPI row
    auto* kpi_row = new QHBoxLayout();
    kpi_row->setSpacing(6);
    kpi_cost = new widgets::KpiCard(u"TOPLAM SEANS MALİYETİ"_s, QString(), u"gold"_s);
    kpi_passed = new widgets::KpiCard(u"GEÇENLER & NET SATIŞ"_s, QString(), u"cash"_s);
    kpi_burned = new widgets::KpiCard(u"YANAN & BEKLEYEN"_s, QString(), u"muted"_s);
    kpi_profit = new widgets::KpiCard(u"TAHMİNİ SEANS NET KÂR"_s, QString(), u"profit"_s);
    kpi_cost->setObjectName(u"kpi_cost"_s);
    kpi_passed->setObjectName(u"kpi_passed"_s);
    kpi_burned->setObjectName(u"kpi_burned"_s);
    kpi_profit->setObjectName(u"kpi_profit"_s);
    for (widgets::KpiCard* k : {kpi_cost, kpi_passed, kpi_burned, kpi_profit})
        kpi_row->addWidget(k, 1);
    swl->addLayout(kpi_row);

    // bag entry
    bag_add_frame = new QFrame();
    bag_add_frame->setObjectName(u"SubPanel"_s);
    auto* bal = new QVBoxLayout(bag_add_frame);
    bal->setContentsMargins(8, 6, 8, 6);
    bal->setSpacing(5);
    auto* entry_row = new QHBoxLayout();
    entry_row->setSpacing(5);
    bs_item_search =
        new widgets::ItemSearchInput([this] { return core::list(app->state, core::keys::custom_items); },
                                     u"Çantaya item ara veya yaz (Shard, Raptor, Iron Bow, Chitin...)"_s);
    bs_item_search->setObjectName(u"bs_item_search"_s);
    connect(bs_item_search, &widgets::ItemSearchInput::itemPicked, this, [this](const QVariantMap& entry) {
        guarded(u"upgrade item seçimi"_s, [&] { _on_bag_item_picked(entry); });
    });
    cmb_bs_from = new QComboBox();
    cmb_bs_from->setObjectName(u"cmb_bs_from"_s);
    cmb_bs_from->setEditable(true);
    cmb_bs_from->addItems(icons::UPGRADE_LEVELS());
    cmb_bs_from->setCurrentText(u"+3"_s);
    cmb_bs_from->setFixedWidth(70);
    cmb_bs_to = new QComboBox();
    cmb_bs_to->setObjectName(u"cmb_bs_to"_s);
    cmb_bs_to->setEditable(true);
    cmb_bs_to->addItems(icons::UPGRADE_LEVELS());
    cmb_bs_to->setCurrentText(u"+7"_s);
    cmb_bs_to->setFixedWidth(70);
    // Pieces added at once; "x" stands in front, as the box keeps what is typed after it.
    spn_bs_item_qty = new widgets::CountBox(u"Adet"_s);
    spn_bs_item_qty->setObjectName(u"spn_bs_item_qty"_s);
    spn_bs_item_qty->setRange(1, 50);
    spn_bs_item_qty->setValue(1);
    fit_number_box(spn_bs_item_qty, u"00"_s);
    auto* qty_x = new QLabel(u"x"_s);
    qty_x->setObjectName(u"lbl_bs_item_qty_x"_s);
    edt_bs_item_cost_m = new QLineEdit();
    edt_bs_item_cost_m->setObjectName(u"edt_bs_item_cost_m"_s);
    edt_bs_item_cost_m->setPlaceholderText(u"Maliyet (M)"_s);
    // Padding, frame and the line edit's own margins around the placeholder.
    widgets::width_from_text(edt_bs_item_cost_m, edt_bs_item_cost_m->placeholderText(), 26);
    btn_bs_add = button(u"btn_bs_add"_s, u"+ Çantaya Ekle"_s, widgets::btn_opts(u"gold"_s, u"sm"_s));
    auto add = [this] { guarded(u"upgrade çantaya ekleme"_s, [this] { _add_item_to_bag(); }); };
    connect(edt_bs_item_cost_m, &QLineEdit::returnPressed, this, add);
    connect(btn_bs_add, &QPushButton::clicked, this, add);
    entry_row->addWidget(bs_item_search, 2);
    entry_row->addWidget(cmb_bs_from);
    entry_row->addWidget(new QLabel(u"→"_s));
    entry_row->addWidget(cmb_bs_to);
    entry_row->addWidget(qty_x);
    entry_row->addWidget(spn_bs_item_qty);
    entry_row->addWidget(edt_bs_item_cost_m);
    entry_row->addWidget(btn_bs_add);
    auto* stock_row = new QHBoxLayout();
    stock_row->setSpacing(5);
    cmb_bs_stock_pull = new widgets::ChoiceCombo();
    cmb_bs_stock_pull->setObjectName(u"cmb_bs_stock_pull"_s);
    cmb_bs_pull_to = new QComboBox();
    cmb_bs_pull_to->setObjectName(u"cmb_bs_pull_to"_s);
    cmb_bs_pull_to->setEditable(true);
    cmb_bs_pull_to->addItem(u"Hedef + (Oto)"_s, QString(u""_s));
    for (const QString& lvl : icons::UPGRADE_LEVELS())
        if (!lvl.isEmpty()) cmb_bs_pull_to->addItem(lvl, lvl);
    // Room for the first entry, the padding and the arrow.
    widgets::width_from_text(cmb_bs_pull_to, cmb_bs_pull_to->itemText(0), 44);
    cmb_bs_pull_to->lineEdit()->setCursorPosition(0);
    btn_bs_pull = button(u"btn_bs_pull"_s, u"+ Stoktan Çek"_s, widgets::btn_opts(QString(), u"sm"_s));
    connect(btn_bs_pull, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade stoktan çekme"_s, [this] { _pull_stock_to_bag(); }); });
    btn_bulk_burn =
        button(u"btn_bulk_burn"_s, u"💥 Kalanları Yandı Yap"_s,
               widgets::btn_opts(u"danger"_s, u"sm"_s, u"Bekleyen tüm itemleri tek tıkla Yandı olarak işaretler"_s));
    btn_bulk_pass =
        button(u"btn_bulk_pass"_s, u"✅ Kalanları Geçti Yap"_s,
               widgets::btn_opts(u"profit"_s, u"sm"_s, u"Bekleyen tüm itemleri tek tıkla Geçti olarak işaretler"_s));
    btn_bulk_reset =
        button(u"btn_bulk_reset"_s, u"⏳ Sıfırla"_s,
               widgets::btn_opts(QString(), u"sm"_s, u"Çantadaki tüm itemlerin sonucunu Bekliyor durumuna geri alır"_s));
    for (const auto& [b, mode] :
         {std::pair{btn_bulk_burn, u"burn_pending"_s}, std::pair{btn_bulk_pass, u"pass_pending"_s},
          std::pair{btn_bulk_reset, u"reset_all"_s}})
        connect(b, &QPushButton::clicked, this,
                [this, mode] { guarded(u"upgrade toplu işaretleme"_s, [&] { _bulk_mark_items(mode); }); });
    stock_row->addWidget(new QLabel(u"📦 Stoktan:"_s));
    stock_row->addWidget(cmb_bs_stock_pull, 1);
    stock_row->addWidget(cmb_bs_pull_to);
    stock_row->addWidget(btn_bs_pull);
    stock_row->addWidget(btn_bulk_burn);
    stock_row->addWidget(btn_bulk_pass);
    stock_row->addWidget(btn_bulk_reset);
    bal->addLayout(entry_row);
    bal->addLayout(stock_row);
    swl->addWidget(bag_add_frame);

    // bag table
    tbl_bag = new widgets::RecordsView();
    tbl_bag->setObjectName(u"tbl_bag"_s);
    tbl_bag->setMinimumHeight(185);
    bag_model = new BagModel(tbl_bag);
    tbl_bag->setModel(bag_model);
    widgets::setup_records_view(tbl_bag, {5}, 44, widgets::RecordDelegate::Look::View);
    {
        QHeaderView* h = tbl_bag->horizontalHeader();
        const QHeaderView::ResizeMode modes[8] = {
            QHeaderView::Fixed, QHeaderView::Interactive, QHeaderView::Fixed,       QHeaderView::Fixed,
            QHeaderView::Fixed, QHeaderView::Stretch,     QHeaderView::Interactive, QHeaderView::Fixed};
        for (int c = 0; c < 8; ++c)
            h->setSectionResizeMode(c, modes[c]);
        // Each column as wide as written, or as its header text where that is wider and the room
        // allows; the market column takes what is left, never less than its two editors need.
        widgets::fit_columns(
            tbl_bag,
            [this] {
                return QList<int>{34,  200, 86, 214, 162, char_disp_cell_width(tbl_bag->fontMetrics()),
                                  168, 102};
            },
            5, 0);
    }
    // Status and action buttons are painted; the in-place editors are widgets for rows on screen.
    for (int column : {3, 7}) {
        auto* buttons = new widgets::PaintedRowActions(tbl_bag, column, row_buttons_look());
        connect(buttons, &widgets::RowActions::triggered, this,
                [this, column](int row, const QString& key) { on_bag_action(column, row, key); });
    }
    make_bag_editors();
    swl->addWidget(tbl_bag, 1);

    // closing panel
    closing_frame = new QFrame();
    closing_frame->setObjectName(u"Card"_s);
    auto* cfl = new QVBoxLayout(closing_frame);
    cfl->setContentsMargins(10, 8, 10, 8);
    cfl->setSpacing(6);
    // Row 1 wraps between its captioned boxes where the window is too narrow for the numbers it
    // holds, so the panel never pushes the page sideways.
    auto* row1_w = new widgets::InlineRow();
    auto* row1 = new widgets::FlowLayout(row1_w);
    row1->setContentsMargins(0, 0, 0, 0);
    row1->setSpacing(6);
    spn_close_bought = session_count(u"spn_close_bought"_s, u"Alınan BUS"_s, u"scroll_bought_qty"_s, 7);
    spn_close_left = session_count(u"spn_close_left"_s, u"Kalan BUS"_s, u"scroll_leftover_qty"_s, 7);
    edt_close_bus_m = new QLineEdit(u"2.4"_s);
    edt_close_bus_m->setObjectName(u"edt_close_bus_m"_s);
    edt_close_bus_m->setFixedWidth(64);
    edt_close_bus_m->setAlignment(Qt::AlignRight);
    lbl_close_used = new QLabel(u"Harcanan: 0 BUS"_s);
    lbl_close_used->setObjectName(u"lbl_close_used"_s);
    lbl_close_used->setProperty("role", u"gold"_s);
    extra_close_widget = new widgets::InlineRow();
    extra_close_widget->setObjectName(u"extra_close_widget"_s);
    auto* exl = new QHBoxLayout(extra_close_widget);
    exl->setContentsMargins(4, 0, 0, 0);
    exl->setSpacing(4);
    lbl_close_extra = new QLabel(u"Kalan Ek:"_s);
    lbl_close_extra->setObjectName(u"lbl_close_extra"_s);
    lbl_close_extra->setTextFormat(Qt::PlainText);
    spn_close_extra_left =
        session_count(u"spn_close_extra_left"_s, u"Kalan Ek"_s, u"extra_material_leftover_qty"_s, 6);
    exl->addWidget(lbl_close_extra);
    exl->addWidget(spn_close_extra_left);
    extra_close_widget->hide();
    // Two decimals, as the session form shows the rate; a stored rate is kept exactly either way.
    spn_close_tax = new widgets::RateBox(u"Vergi"_s, 2);
    spn_close_tax->setObjectName(u"spn_close_tax"_s);
    {
        const dataservice::RealRange r =
            dataservice::real_range(core::keys::upgrade_sessions, core::keys::tax_rate);
        spn_close_tax->setRange(r.min, r.max);
    }
    spn_close_tax->set_suffix(u"%"_s);
    fit_number_box(spn_close_tax, u"100.00%"_s);
    lbl_close_saved = new QLabel(QString());
    lbl_close_saved->setObjectName(u"lbl_close_saved"_s);
    lbl_close_saved->setProperty("role", u"small"_s);
    auto captioned = [](const QString& caption, QWidget* field) {
        auto* unit = new widgets::InlineRow();
        auto* l = new QHBoxLayout(unit);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        l->addWidget(new QLabel(caption));
        l->addWidget(field);
        return unit;
    };
    row1->addWidget(captioned(u"Alınan BUS:"_s, spn_close_bought));
    row1->addWidget(captioned(u"Kalan BUS:"_s, spn_close_left));
    row1->addWidget(captioned(u"BUS (M):"_s, edt_close_bus_m));
    row1->addWidget(lbl_close_used);
    row1->addWidget(extra_close_widget);
    row1->addWidget(captioned(u"Vergi:"_s, spn_close_tax));
    row1->addWidget(lbl_close_saved);
    // The lone labels as high as the boxes, their text in the middle like the captions'.
    for (QLabel* l : {lbl_close_used, lbl_close_saved}) {
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setMinimumHeight(spn_close_bought->sizeHint().height());
    }
    auto* row2 = new QHBoxLayout();
    row2->setSpacing(8);
    cmb_close_alloc = new QComboBox();
    cmb_close_alloc->setObjectName(u"cmb_close_alloc"_s);
    cmb_close_alloc->addItem(u"Toplam Maliyeti Geçen İteme Yükle (Önerilen)"_s, u"absorb_into_passed"_s);
    cmb_close_alloc->addItem(u"Yananları Ayrı Zarar Yaz"_s, u"split_burn_to_loss"_s);
    // It takes the row's spare width but asks for little, so that a laptop's window holds the row.
    cmb_close_alloc->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmb_close_alloc->setMinimumContentsLength(16);
    cmb_close_char = new QComboBox();
    cmb_close_char->setObjectName(u"cmb_close_char"_s);
    cmb_close_char->setMinimumWidth(185);
    cmb_close_char->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cmb_close_char->view()->setMinimumWidth(240);
    btn_finalize =
        button(u"btn_finalize"_s, u"✅ Seansı Tamamla ve Sisteme İşle"_s, widgets::btn_opts(u"gold"_s, QString()));
    btn_finalize->setMinimumWidth(250);
    btn_finalize->setMinimumHeight(34);
    row2->addWidget(new QLabel(u"Maliyet Modu:"_s));
    row2->addWidget(cmb_close_alloc, 1);
    row2->addWidget(new QLabel(u"Vars. Çar:"_s));
    row2->addWidget(cmb_close_char);
    row2->addWidget(btn_finalize);
    lbl_close_summary = new QLabel(QString());
    lbl_close_summary->setObjectName(u"lbl_close_summary"_s);
    lbl_close_summary->setTextFormat(Qt::PlainText);
    lbl_close_summary->setProperty("role", u"small"_s);
    lbl_close_summary->setWordWrap(true);
    cfl->addWidget(row1_w);
    cfl->addLayout(row2);
    cfl->addWidget(lbl_close_summary);
    swl->addWidget(closing_frame);

    // scroll area and splitter
    rl->addWidget(session_workspace, 1);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(right_panel);
    bulk_splitter->addWidget(scroll);
    bulk_splitter->setStretchFactor(0, 0);
    bulk_splitter->setStretchFactor(1, 1);
    bulk_splitter->setSizes({240, 960});
    root_lay->addWidget(bulk_splitter, 1);

    // The closing panel's signals last: building and loading never mark it unsaved.
    connect(btn_finalize, &QPushButton::clicked, this,
            [this] { guarded(u"upgrade seans tamamlama"_s, [this] { _finalize_session(true); }); });
    auto edited = [this] { guarded(u"upgrade kapanış paneli"_s, [this] { _on_close_field_edited(); }); };
    connect(spn_close_bought, &widgets::CountBox::valueChanged, this, [this] {
        guarded(u"upgrade kapanış paneli"_s, [this] { _on_close_bought_changed(spn_close_bought->value()); });
    });
    connect(spn_close_left, &widgets::CountBox::valueChanged, this, edited);
    connect(spn_close_extra_left, &widgets::CountBox::valueChanged, this, edited);
    connect(spn_close_tax, &widgets::RateBox::valueChanged, this, edited);
    connect(edt_close_bus_m, &QLineEdit::textChanged, this, [edited](const QString&) { edited(); });
    connect(cmb_close_alloc, &QComboBox::currentIndexChanged, this, [edited](int) { edited(); });
    connect(cmb_close_char, &QComboBox::currentIndexChanged, this, [edited](int) { edited(); });
    return page;
}

} // namespace forgeboard
