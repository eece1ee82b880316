// The open bulk session: header, bag rows with their in-place editors, the closing panel with its
// debounced save, the live closing preview and the finalisation.
#include "forgeboard/upgrade_tab.h"

#include "appapi/save.h"
#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "datadesk/datadesk.h"
#include "datadesk/paths.h"
#include "dealforms/helpers.h"
#include "forgeboard/core/amount_text.h"
#include "forgeboard/logic.h"
#include "forgeboard/models.h"
#include "icons/icons.h"
#include "themes/themes.h"
#include "widgets/fields.h"
#include "uikit/messages.h"
#include "widgets/row_widgets.h"
#include "widgets/widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

namespace paths = datadesk::paths;
constexpr int RIGHT = (Qt::AlignRight | Qt::AlignVCenter).toInt();

// A row's combo box takes wheel turns only once the user has put the focus in it; otherwise the
// turn scrolls the table. Its size is set, not measured from its entries (a character list of
// names with colour emoji is slow to measure, and every row on screen has one).
class RowCombo : public QComboBox {
public:
    // A popup_min_width of 0 leaves the pop-up list at the width Qt gives it; a larger value
    // widens only the list, not the box in the row.
    RowCombo(QSize hint, int popup_min_width, QWidget* parent)
        : QComboBox(parent), m_hint(hint), m_popup_min_width(popup_min_width) {
        widgets::uniform_rows(this);
    }
    QSize sizeHint() const override { return m_hint; }
    // The width is the smaller of the hint and the widget's own minimum, so a layout may shrink
    // the box down to what setMinimumWidth or setFixedSize asked for, without measuring the
    // entries.
    QSize minimumSizeHint() const override {
        return QSize(std::min(m_hint.width(), minimumWidth()), m_hint.height());
    }
    void showPopup() override {
        if (m_popup_min_width > 0) view()->setMinimumWidth(m_popup_min_width);
        QComboBox::showPopup();
    }

protected:
    void wheelEvent(QWheelEvent* e) override {
        if (!hasFocus()) {
            e->ignore();
            return;
        }
        QComboBox::wheelEvent(e);
    }

private:
    QSize m_hint;
    int m_popup_min_width;
};

// Made inside the view's viewport and filled with widgets made inside it, so no widget of the
// cell is moved to another parent (each move restyles the widget and everything in it).
QWidget* cell_box(QWidget* viewport, int spacing) {
    // Hidden at birth, so that a new cell does not appear at the viewport's corner before it has
    // been given a row. The side margins of 3 set below are counted again in char_disp_cell_width;
    // change both together.
    auto* w = new widgets::RowCell(viewport);
    w->hide();
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(3, 4, 3, 4);
    l->setSpacing(spacing);
    return w;
}

// Values compared as they are: numbers by value, texts exactly, no conversion between the two.
bool same_value(const QVariant& a, const QVariant& b) {
    // A missing value equals only another missing value, so null against 0 or against an empty
    // text counts as a change and is sent.
    const bool a_null = !a.isValid() || a.isNull();
    const bool b_null = !b.isValid() || b.isNull();
    if (a_null || b_null) return a_null == b_null;
    if (core::is_number(a) && core::is_number(b)) {
        // If either side is a real number both are compared as doubles, so 5 equals 5.0. Two
        // integers are compared as 64-bit values, because a double cannot hold every large integer
        // exactly.
        const bool a_real = a.typeId() == QMetaType::Double || a.typeId() == QMetaType::Float;
        const bool b_real = b.typeId() == QMetaType::Double || b.typeId() == QMetaType::Float;
        if (a_real || b_real) return a.toDouble() == b.toDouble();
        return a.toLongLong() == b.toLongLong();
    }
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return a.toString() == b.toString();
    // A number never equals a text, so 5 against "5" is a difference.
    if (core::is_number(a) != core::is_number(b)) return false;
    return a == b;
}

// Builds the suffix after the item's name, or nothing when no tag applies. An item drawn from
// stock with extra coins of 200 and no extra name gives "  [Stoktan, +Ek]". Both the render and
// the inline save use it, so the cell reads the same after either.
QString item_tags(const QVariantMap& it) {
    QStringList tags;
    if (!core::is_false(it.value(u"source_inventory_id"_s))) tags << u"Stoktan"_s;
    if (core::integer(it, u"item_extra_coins"_s) > 0)
        tags << u"+"_s + core::text_or(it, u"item_extra_name"_s, u"Ek"_s);
    return tags.isEmpty() ? QString() : u"  ["_s + tags.join(u", "_s) + u']';
}

// A box with buttons of its own, run through the dialog seam; the index of the button clicked,
// or -1 when the box was closed otherwise.
int ask_buttons(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                const QString& informative, const QList<QPair<QString, QMessageBox::ButtonRole>>& buttons,
                int default_index) {
    QMessageBox box(parent);
    box.setIcon(icon);
    box.setWindowTitle(title);
    // Titles and item names go into this text as typed; as plain text, a "<" in a name shows as
    // itself and the line breaks stay.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (!informative.isEmpty()) box.setInformativeText(informative);
    QList<QPushButton*> made;
    for (const auto& [label, role] : buttons)
        made << box.addButton(label, role);
    // An index outside the list sets no default button, and Qt then chooses one itself.
    if (default_index >= 0 && default_index < made.size()) box.setDefaultButton(made.at(default_index));
    widgets::fit_title(box);
    widgets::exec_dialog(&box);
    // A button that is not in the list gives -1. Callers go ahead only on the exact index they
    // want, so a cancel button and -1 both count as a refusal.
    return static_cast<int>(made.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

} // namespace

// ---------------------------------------------------------------- render

void UpgradeTab::_render_current_session() {
    // Draws the whole session view from the cached state: header, banner, closing panel, then
    // rows, and last the preview that fills the metric cells. What the user typed but no save took
    // is carried over from the old rows, so those are copied before the table is emptied. Any
    // order that resets the model first loses them.
    ++m_render_count;
    const bool was_rendering = m_rendering;
    m_rendering = true;
    // Puts the flag back on each way out, the early return and an exception included. It restores
    // the earlier value and not false, so a render started inside another one does not end the
    // outer one's guard. While the flag is set, on_row_edit ignores editor signals.
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{m_rendering, was_rendering};

    const std::optional<QVariantMap> sess = _get_current_session();
    session_workspace->setVisible(sess.has_value());
    empty_state_frame->setVisible(!sess.has_value());

    // Rows drawn for the same session again keep what their editors held and no save took.
    const std::optional<qint64> sid = sess ? read_id(sess->value(core::keys::id)) : std::nullopt;
    // Only rows of the same, still active session are worth keeping: another session's rows belong
    // to other items, and a completed one has no editors. The copy must be taken before reset_rows
    // empties the model.
    QList<BagRow> previous;
    if (sid && m_rendered_sid == sid && m_rendered_active) previous = bag_model->rows();
    const bool same_session = sid && m_rendered_sid == sid;
    bag_model->reset_rows({});

    if (!sess) {
        m_rendered_sid.reset();
        m_rendered_sess.clear();
        m_rendered_active = false;
        // Tells "the filter hides them" from "there are none": the server has sessions but the
        // filter is not "all". Only then is the button that shows all sessions offered and the
        // filter named in the title.
        const bool hides = !_get_server_sessions().isEmpty() && _session_filter != u"all"_s;
        btn_empty_show_all->setVisible(hides);
        if (hides)
            lbl_empty_title->setText(u"<b>📭 '"_s +
                                     (_session_filter == u"active"_s ? u"Aktif"_s : u"Tamamlanan"_s) +
                                     u"' Filtresinde Seans Bulunamadı</b>"_s);
        else
            lbl_empty_title->setText(u"<b>📦 Henüz Toplu Upgrade Seansı Oluşturulmadı</b>"_s);
        return;
    }

    const QVariantMap& s = *sess;
    const QVariantMap settings = core::map(app->state, core::keys::settings);
    const QString u = core::rules::display_unit(settings);
    const themes::ThemePalette& t = themes::get_theme(app->current_theme);
    const bool is_active = is_active_session(s);
    // Keeps the first 16 characters; the badge and the banner use this short form, and an empty
    // text selects their wording without a time.
    const QString completed_at = core::text(s, u"completed_at"_s).left(16);

    // Header.
    if (is_active) {
        lbl_sess_badge->setText(u"🟢 AKTİF SEANS"_s);
        lbl_sess_badge->setProperty("role", u"gold"_s);
    } else {
        lbl_sess_badge->setText(completed_at.isEmpty() ? u"✅ TAMAMLANDI"_s
                                                       : u"✅ TAMAMLANDI ("_s + completed_at + u')');
        lbl_sess_badge->setProperty("role", u"profit"_s);
    }
    // The style sheet picks its rule by the "role" property, and Qt does not restyle a widget when
    // a dynamic property changes, so it is repolished by hand.
    widgets::repolish(lbl_sess_badge);
    lbl_sess_title->setText(core::text(s, u"title"_s, u"Toplu Upgrade Seansı"_s) + u"  ["_s +
                            core::text(s, core::keys::server_name) + u']');
    QString meta =
        u"📜 "_s + core::text(s, u"scroll_name"_s, u"BUS"_s) + u"  •  👤 Vars. Çar: "_s +
        core::text_or(s, u"default_target_char"_s, u"Genel Stok"_s) + u"  •  ⚙️ "_s +
        (core::text(s, u"cost_allocation_mode"_s, u"absorb_into_passed"_s) == u"absorb_into_passed"_s
             ? u"Toplam Maliyet Geçen İteme Yüklenir"_s
             : u"Yananlar Ayrı Zarar Yazılır"_s);
    if (core::integer(s, u"extra_material_qty"_s) > 0)
        meta += u"  •  Ek: "_s + core::text_or(s, u"extra_material_name"_s, u"Materyal"_s) + u" x"_s +
                core::text(s, u"extra_material_qty"_s);
    const QString notes = core::text(s, core::keys::notes);
    if (!notes.isEmpty()) meta += u"  •  📝 "_s + notes;
    lbl_sess_meta->setText(meta);
    btn_edit_sess->setEnabled(true);
    btn_clone_sess->setEnabled(true);
    btn_del_sess->setEnabled(true);
    btn_reopen_sess->setVisible(!is_active);
    completed_banner->setVisible(!is_active);

    // Completed banner.
    if (!is_active) {
        completed_banner->setStyleSheet(u"QFrame#Card { border: 2px solid "_s + t[u"profit"_s] +
                                        u"; background-color: "_s + t[u"profit_bg"_s] + u"; }"_s);
        // A completed session has no live editors, so its figures come from the stored values
        // alone.
        const SessionMetrics m_done = compute_session_metrics(s);
        QStringList descs;
        for (const QVariant& v : m_done.passed) {
            const QVariantMap it = v.toMap();
            // The character shown is the item's own, then the session's default, then the general
            // stock. The rows of a completed session resolve it in the same order further down.
            QString ch = core::text(it, u"target_merchant_char"_s);
            if (ch.isEmpty()) ch = core::text(s, u"default_target_char"_s);
            if (ch.isEmpty()) ch = u"Genel Stok"_s;
            const QString place =
                core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s ? u"Satıldı"_s : u"👤 "_s + ch;
            const qint64 iid = read_id(it.value(core::keys::id)).value_or(0);
            // The cost with the item's share of the session is preferred; an item without an entry
            // in that table shows its base cost.
            const qint64 loaded = m_done.loaded_cost_by_id.contains(iid)
                                      ? m_done.loaded_cost_by_id.value(iid)
                                      : core::integer(it, u"base_cost_coins"_s);
            // The banner label is given HTML, so names, levels and places are escaped; a "<" in an
            // item's name would otherwise be read as a tag.
            QString d = u"<b>"_s + core::text(it, u"to_level"_s).toHtmlEscaped() + u' ' +
                        core::text(it, core::keys::item_name).toHtmlEscaped() + u"</b> → "_s +
                        place.toHtmlEscaped() + u" (Maliyet: "_s + datadesk::format_money(loaded, u);
            if (core::integer(it, u"target_sell_coins"_s) != 0)
                d += u", Satış: "_s + datadesk::format_money(core::integer(it, u"target_sell_coins"_s), u);
            descs << d + u')';
        }
        // At most three items are written out. With five passed items the line lists three and
        // ends in " (+2 item daha)"; with none it is empty, and the sentence about burned items
        // takes its place.
        QString passed_line = QStringList(descs.mid(0, 3)).join(u" • "_s);
        if (descs.size() > 3) passed_line += u" (+"_s + QString::number(descs.size() - 3) + u" item daha)"_s;
        if (passed_line.isEmpty())
            passed_line = u"Geçen item yok — "_s + QString::number(m_done.burned.size()) +
                          u" yanan item zararlara işlendi."_s;
        lbl_completed_info->setText(
            u"<b>✅ Bu Seans Tamamlandı ve Sisteme İşlendi!</b> <span style='color:"_s + t[u"text_muted"_s] +
            u";'>("_s + (completed_at.isEmpty() ? u"Kaydedildi"_s : completed_at.toHtmlEscaped()) +
            u")</span><br>"_s + passed_line + u"<br><span style='color:"_s + t[u"text_secondary"_s] +
            u";'>Harcanan: <b>"_s + QString::number(m_done.used_bus) + u'/' +
            QString::number(m_done.bought_bus) + u" BUS</b> • Toplam Maliyet: <b>"_s +
            datadesk::format_money(m_done.total_cost, u) + u"</b> • Tahmini Net Kâr: <b>"_s +
            datadesk::format_money(m_done.est_net, u, true) + u"</b></span>"_s);
    }
    bag_add_frame->setVisible(is_active);

    // Closing panel: unsaved values of the same active session survive a render started elsewhere.
    load_closing_panel(s, is_active, same_session && is_active && _closing_dirty);

    // Rows.
    m_char_names.clear();
    // Collected once for each render; bind_char_disp_cell reads this list whenever a row's
    // character box is filled, so it has to be current before the rows go into the model.
    for (const QVariant& v : core::list(app->state, core::keys::merchant_chars))
        m_char_names << core::text(v.toMap(), core::keys::name);
    const QVariantList items = core::list(s, core::keys::items);
    QList<BagRow> rows;
    rows.reserve(items.size());
    const QBrush c_muted = widgets::brush_of(t[u"text_muted"_s]), c_profit = widgets::brush_of(t[u"profit"_s]),
                 c_loss = widgets::brush_of(t[u"loss"_s]), c_sec = widgets::brush_of(t[u"text_secondary"_s]);
    // Builds one row for each item. Columns: 0 number, 1 item, 2 cost, 3 status, 4 level and sale,
    // 5 character and disposition, 6 metrics, 7 actions. Where a row has an editor, the has_cost
    // or has_passed flag is set and the text goes into the live fields; otherwise the cell gets
    // fixed text.
    for (int r = 0; r < items.size(); ++r) {
        BagRow row;
        row.item = items.at(r).toMap();
        const QVariantMap& it = row.item;
        const std::optional<qint64> iid = read_id(it.value(core::keys::id));
        // Saves, live edits and metrics all find a row by its item id, so an item without one
        // cannot be shown as an editable row. The exception leaves the render, and Restore still
        // puts the flag back.
        if (!iid) throw std::runtime_error("bag item without a readable id");
        row.iid = *iid;
        row.status = item_status(it);
        const QString nm = core::text(it, core::keys::item_name), fr = core::text(it, u"from_level"_s),
                      to = core::text(it, u"to_level"_s), cat = core::text(it, core::keys::category),
                      cimg = core::text(it, core::keys::custom_image);
        const QString st = row.status;

        row.cells[0] =
            Cell{u"#"_s + QString::number(r + 1), c_muted, false, Qt::AlignCenter, QString(), QIcon()};
        Cell& c1 = row.cells[1];
        c1.text = fr + u" → "_s + to + u"  "_s + nm + item_tags(it);
        c1.bold = true;
        // A passed item is pictured at the level it reached, any other at the level it started
        // from.
        c1.icon = icons::get_item_icon(nm, cat, st == u"passed"_s ? to : fr, cimg, 30);
        const QString inotes = core::text(it, core::keys::notes);
        if (!inotes.isEmpty()) c1.tooltip = plain_tip(fr + u" → "_s + to + u' ' + nm + u"\nNot: "_s + inotes);

        if (is_active) {
            row.has_cost = true;
            const QString cost = _fmt_m_input(core::integer(it, u"base_cost_coins"_s));
            // An empty text from _fmt_m_input is shown as "0", so the cost box of an active
            // session is not blank when drawn from the stored value.
            row.cost_text = cost.isEmpty() ? u"0"_s : cost;
        } else {
            row.cells[2] = Cell{datadesk::format_money(core::integer(it, u"base_cost_coins"_s), u),
                                QBrush(),
                                false,
                                RIGHT,
                                QString(),
                                QIcon()};
            Cell& c3 = row.cells[3];
            if (st == u"passed"_s)
                c3 = Cell{u"✅ Geçti"_s, c_profit, true, 0, QString(), QIcon()};
            else if (st == u"burned"_s)
                c3 = Cell{u"💥 Yandı"_s, c_loss, true, 0, QString(), QIcon()};
            else if (st == u"skipped"_s)
                c3 = Cell{u"🚫 İptal"_s, c_sec, false, 0, QString(), QIcon()};
            else
                c3 = Cell{u"⏳ Bekliyor"_s, c_sec, false, 0, QString(), QIcon()};
            row.cells[7] = Cell{
                u"🔒"_s,
                QBrush(),
                false,
                Qt::AlignCenter,
                u"Tamamlanan seansı düzenlemek için yukarıdan '↩️ Geri Al' butonuna tıklayın."_s,
                QIcon()};
        }

        if (st == u"passed"_s && is_active) {
            // Only a passed item of an active session gets the editors of columns 4 and 5;
            // bind_level_sale_cell and bind_char_disp_cell test this flag.
            row.has_passed = true;
            row.level_text = to;
            row.sell_text = _fmt_m_input(core::integer(it, u"target_sell_coins"_s));
            // Kept raw, without the fallback to the session's default: an empty value stands for
            // "use the default", and resolving it here would make the row look edited and save the
            // default as the item's own character.
            row.char_data = core::text(it, u"target_merchant_char"_s);
            row.disp_data = core::text(it, u"sell_disposition"_s, u"list_on_market"_s);
        } else if (st == u"passed"_s) {
            QString ch = core::text(it, u"target_merchant_char"_s);
            if (ch.isEmpty()) ch = core::text(s, u"default_target_char"_s);
            if (ch.isEmpty()) ch = u"Genel Stok"_s;
            const QString disp = core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s
                                     ? u"Satıldı"_s
                                     : u"Stok / Tezgah"_s;
            row.cells[4] =
                Cell{to + u" • "_s + datadesk::format_money(core::integer(it, u"target_sell_coins"_s), u),
                     c_profit,
                     true,
                     0,
                     QString(),
                     QIcon()};
            row.cells[5] =
                Cell{u"👤 "_s + ch + u" • "_s + disp, c_profit, false, 0, QString(), QIcon()};
        } else if (st == u"burned"_s) {
            row.cells[4] = Cell{u"💥 Yandı"_s, c_loss, true, Qt::AlignCenter, QString(), QIcon()};
            row.cells[5] =
                Cell{u"Maliyet seansa / zarara işlenir"_s, c_loss, false, 0, QString(), QIcon()};
        } else if (st == u"skipped"_s) {
            row.cells[4] = Cell{u"🚫 İptal / Atlandı"_s, c_muted, false, Qt::AlignCenter, QString(), QIcon()};
            row.cells[5] =
                Cell{u"Seans hesabına dahil edilmez"_s, c_muted, false, 0, QString(), QIcon()};
        } else {
            row.cells[4] = Cell{u"⏳ Sonuç bekliyor"_s, c_muted, false, Qt::AlignCenter, QString(), QIcon()};
            row.cells[5] =
                Cell{u"Önce Geçti / Yandı işaretleyin"_s, c_muted, false, 0, QString(), QIcon()};
        }
        // A placeholder; _update_closing_preview at the end of the render writes the real text.
        row.cells[6] = Cell{u"—"_s, c_muted, false, RIGHT, QString(), QIcon()};

        // An edit that no save took stays, unless the stored value changed meanwhile.
        for (const BagRow& old : previous) {
            if (old.iid != row.iid) continue;
            // An edit is kept on two conditions: it differs from the value stored when it was
            // typed, and that stored value has not changed since. With 5 M stored and 7 M typed,
            // the box keeps 7 if the new state still says 5; if it now says 6, the box shows 6. An
            // unreadable amount differs as well and stays for the user to correct.
            auto coins_of = [](const QVariantMap& m, const QString& k) { return core::integer(m, k); };
            if (row.has_cost && old.has_cost) {
                const qint64 typed = datadesk::to_coins(old.cost_text, u"M"_s);
                if (typed != coins_of(old.item, u"base_cost_coins"_s) &&
                    coins_of(old.item, u"base_cost_coins"_s) == coins_of(it, u"base_cost_coins"_s))
                    row.cost_text = old.cost_text;
            }
            if (row.has_passed && old.has_passed) {
                const qint64 typed = datadesk::to_coins(old.sell_text, u"M"_s);
                if (typed != coins_of(old.item, u"target_sell_coins"_s) &&
                    coins_of(old.item, u"target_sell_coins"_s) == coins_of(it, u"target_sell_coins"_s))
                    row.sell_text = old.sell_text;
                // The same two conditions for texts. The default is applied on both sides, so an
                // absent key and a key holding the default count as equal, and the row is not
                // taken for an edited one.
                auto keep = [&](QString& fresh, const QString& was, const QString& key, const QString& def) {
                    if (was != core::text(old.item, key, def) &&
                        core::text(old.item, key, def) == core::text(it, key, def))
                        fresh = was;
                };
                keep(row.level_text, old.level_text, u"to_level"_s, QString());
                keep(row.char_data, old.char_data, u"target_merchant_char"_s, QString());
                keep(row.disp_data, old.disp_data, u"sell_disposition"_s, u"list_on_market"_s);
            }
            break;
        }
        rows.append(std::move(row));
    }
    // These three describe the rows now going into the model and must change with them. Editors
    // take the session id for their saves from here, and _collect_live_metrics trusts the panel
    // and rows only when the id matches.
    m_rendered_sid = sid;
    m_rendered_sess = s;
    m_rendered_active = is_active;
    bag_model->reset_rows(rows);

    _update_closing_preview();
}

// ---------------------------------------------------------------- in-place editors

void UpgradeTab::make_bag_editors() {
    // Each editor column has a pool of cells that are made once and bound to whichever rows are on
    // screen. A cell therefore has no fixed item: make builds the widgets, and bind loads a row's
    // live values into them.
    auto pool = [this](int column, std::function<QWidget*()> make,
                       std::function<bool(QWidget*, int)> bind) {
        auto* cells = new widgets::OnScreenRowWidgets(
            tbl_bag, column, std::move(make),
            [bind = std::move(bind)](QWidget* w, const QModelIndex& index) { return bind(w, index.row()); });
        // An editor being typed in stays with its row while the row scrolls away.
        cells->set_keeps_focused_row(true);
        return cells;
    };
    m_cost_cells = pool(2, [this] { return make_cost_cell(); },
                        [this](QWidget* w, int row) { return bind_cost_cell(w, row); });
    m_level_sale_cells = pool(4, [this] { return make_level_sale_cell(); },
                              [this](QWidget* w, int row) { return bind_level_sale_cell(w, row); });
    m_char_disp_cells = pool(5, [this] { return make_char_disp_cell(); },
                             [this](QWidget* w, int row) { return bind_char_disp_cell(w, row); });
}

// Asks the pool which row the editor stands on now. Since cells move between rows, an item id
// stored when the editor was made would point to the wrong item after scrolling. Returns nothing
// if no session is drawn or the row is no longer in the model.
std::optional<qint64> UpgradeTab::editor_item(int column, const QObject* editor) const {
    const widgets::OnScreenRowWidgets* cells =
        column == 2 ? m_cost_cells : column == 4 ? m_level_sale_cells : m_char_disp_cells;
    const int row = cells ? cells->row_of(editor) : -1;
    if (!m_rendered_sid || row < 0 || row >= bag_model->rows().size()) return std::nullopt;
    return bag_model->rows().at(row).iid;
}

// Common path of the row editors' signals: find the item, then run the work under guarded. Signals
// during a render are dropped, because they come from the program filling widgets and not from the
// user.
void UpgradeTab::on_row_edit(int column, QWidget* cell, const QObject* editor, const QString& where,
                             const std::function<void(qint64 sid, qint64 iid)>& work) {
    if (m_rendering) return;
    const std::optional<qint64> iid = editor_item(column, editor);
    if (!iid) return;
    // The ids are taken before the work runs, because the work may save and redraw. editor_item
    // gives an id only when m_rendered_sid is set, so the dereference has a value.
    const qint64 sid = *m_rendered_sid;
    widgets::OnScreenRowWidgets* cells =
        column == 2 ? m_cost_cells : column == 4 ? m_level_sale_cells : m_char_disp_cells;
    // Names the cell whose signal is being handled to the pool, and lives until the method ends,
    // so it covers the whole work, including a save and a warning box opened by it.
    const widgets::OnScreenRowWidgets::Delivering busy(cells, cell);
    guarded(where, [&] { work(sid, *iid); });
}

// Makes an amount box that works in two stages. Each keystroke goes into the row's live field,
// named by the member pointer, and refreshes the preview. Leaving the box or pressing Enter checks
// the amount and saves it. The row and not the widget holds the typed text, so it survives when
// the cell is bound to another row.
QLineEdit* UpgradeTab::amount_editor(QWidget* cell, int column, const QString& name, const QString& placeholder,
                                     QString BagRow::*typed, const QString& key, const QString& label,
                                     const QString& kept) {
    auto* ed = new QLineEdit(cell);
    ed->setObjectName(name);
    ed->setPlaceholderText(placeholder);
    ed->setFixedHeight(28);
    ed->setAlignment(Qt::AlignRight);
    connect(ed, &QLineEdit::textChanged, this, [this, cell, column, ed, typed](const QString& text) {
        on_row_edit(column, cell, ed, u"upgrade önizleme"_s, [&](qint64, qint64 iid) {
            // row_of may find nothing if the item has left the table, so the pointer is tested
            // before it is written through.
            if (BagRow* live = bag_model->row_of(iid)) live->*typed = text;
            _update_closing_preview();
        });
    });
    connect(ed, &QLineEdit::editingFinished, this, [this, cell, column, ed, key, label, kept] {
        // The flag is set while a row save runs and while its warning box is open. A second
        // editingFinished in that time is dropped, so one edit does not lead to two requests.
        if (m_in_row_save) return;
        on_row_edit(column, cell, ed, u"upgrade satır kaydı"_s, [&](qint64 sid, qint64 iid) {
            const qint64 coins = datadesk::to_coins(ed->text(), u"M"_s);
            // A bad amount is refused before any request. The text stays in the box and in the
            // row; the stored value is untouched.
            if (const QString problem = widgets::amount_problem(label, ed->text(), u"M"_s); !problem.isEmpty()) {
                widgets::warning(this, u"Geçersiz Tutar"_s, app::box_text(problem + u" "_s + kept + u" değiştirilmedi."_s));
                return;
            }
            // The save compares with the stored value itself, so leaving a box without a change
            // sends nothing.
            _save_bag_item_inline(sid, iid, {{key, coins}});
        });
    });
    return ed;
}

// The object name given here is how bind_cost_cell finds the box again; rename both together.
QWidget* UpgradeTab::make_cost_cell() {
    QWidget* box = cell_box(tbl_bag->viewport(), 6);
    box->layout()->addWidget(amount_editor(box, 2, u"ed_cost"_s, u"0 M"_s, &BagRow::cost_text,
                                           u"base_cost_coins"_s, u"Maliyet (M)"_s, u"Kayıtlı maliyet"_s));
    return box;
}

// False means that this row has no cost editor, as in a completed session, or that the row is out
// of range.
bool UpgradeTab::bind_cost_cell(QWidget* cell, int row) {
    if (row < 0 || row >= bag_model->rows().size() || !bag_model->rows().at(row).has_cost) return false;
    auto* ed = cell->findChild<QLineEdit*>(u"ed_cost"_s);
    // Loading a row's text is not an edit: without the blocker, textChanged would run the preview
    // for each cell that is bound.
    const QSignalBlocker block(ed);
    // Set only when different, because setText moves the cursor to the end and clears the undo
    // history, which would disturb a user typing in the box.
    if (ed->text() != bag_model->rows().at(row).cost_text) ed->setText(bag_model->rows().at(row).cost_text);
    return true;
}

QWidget* UpgradeTab::make_level_sale_cell() {
    QWidget* box = cell_box(tbl_bag->viewport(), 4);
    auto* cb_to = new RowCombo(QSize(64, 28), 0, box);
    cb_to->setObjectName(u"cb_to"_s);
    cb_to->setEditable(true);
    cb_to->addItems(icons::UPGRADE_LEVELS());
    cb_to->setFixedSize(64, 28);
    cb_to->setFocusPolicy(Qt::StrongFocus);
    // Runs both when an entry is picked and when typing ends. If both fire for one change, the
    // second finds the level stored already, and _save_bag_item_inline sends nothing.
    auto save_level = [this, box, cb_to] {
        if (m_in_row_save) return;
        on_row_edit(4, box, cb_to, u"upgrade satır kaydı"_s, [&](qint64 sid, qint64 iid) {
            const QString to = cb_to->currentText().trimmed();
            if (to.isEmpty()) {
                // A level is never saved empty: the stored one shows again.
                const std::optional<QVariantMap> cur = _find_cached_item(sid, iid);
                const QString stored = cur ? core::text(*cur, u"to_level"_s) : QString();
                // With the combo's signals blocked, the text handler below does not run, so the
                // row's live level has to be set by hand as well.
                const QSignalBlocker block(cb_to);
                cb_to->setCurrentText(stored);
                if (BagRow* live = bag_model->row_of(iid)) live->level_text = stored;
                return;
            }
            _save_bag_item_inline(sid, iid, {{u"to_level"_s, to}});
        });
    };
    connect(cb_to, &QComboBox::currentTextChanged, this, [this, box, cb_to](const QString& text) {
        // Only the live value is kept at each keystroke, with no preview: the level is not among
        // the values _collect_live_metrics takes from the rows.
        on_row_edit(4, box, cb_to, u"upgrade satır kaydı"_s, [&](qint64, qint64 iid) {
            if (BagRow* live = bag_model->row_of(iid)) live->level_text = text;
        });
    });
    connect(cb_to, &QComboBox::activated, this, [save_level](int) { save_level(); });
    if (QLineEdit* le = cb_to->lineEdit()) connect(le, &QLineEdit::editingFinished, this, save_level);
    box->layout()->addWidget(cb_to);
    // The cast is needed for the stretch argument, which QLayout::addWidget does not have. With
    // stretch 1 the sale box takes the width that the fixed level box leaves.
    static_cast<QHBoxLayout*>(box->layout())
        ->addWidget(amount_editor(box, 4, u"ed_sell"_s, u"Satış (M)"_s, &BagRow::sell_text, u"target_sell_coins"_s,
                                  u"Satış (M)"_s, u"Kayıtlı satış fiyatı"_s),
                    1);
    return box;
}

bool UpgradeTab::bind_level_sale_cell(QWidget* cell, int row) {
    if (row < 0 || row >= bag_model->rows().size() || !bag_model->rows().at(row).has_passed) return false;
    const BagRow& r = bag_model->rows().at(row);
    auto* cb_to = cell->findChild<QComboBox*>(u"cb_to"_s);
    auto* ed_sell = cell->findChild<QLineEdit*>(u"ed_sell"_s);
    {
        // An editable combo hands its text on to its line edit, so both are silenced while the
        // row's level is loaded; neither a live write nor a save may start from here.
        const QSignalBlocker block(cb_to);
        const QSignalBlocker block_edit(cb_to->lineEdit());
        if (cb_to->currentText() != r.level_text) cb_to->setCurrentText(r.level_text);
    }
    const QSignalBlocker block(ed_sell);
    if (ed_sell->text() != r.sell_text) ed_sell->setText(r.sell_text);
    return true;
}

namespace {
// Narrow enough that the market column holds both editors at the desk's own size; the pop-up
// list is wider.
constexpr int CHAR_COMBO_MIN = 90;
} // namespace

// Wide enough for the longer of the two entries plus 36, and at least 72. Texts of 30 and 44
// pixels give 44 + 36 = 80; if the longer were 30, the sum of 66 would be raised to 72.
int UpgradeTab::disp_combo_width(const QFontMetrics& fm) {
    // The longer entry, the padding and the arrow.
    return std::max(72, std::max(fm.horizontalAdvance(u"Stoka"_s), fm.horizontalAdvance(u"Satıldı"_s)) + 36);
}

// Adds up what make_char_disp_cell lays out: the left margin 3, the character box 90, the spacing
// 4, the disposition box and the right margin 3, with 4 pixels more at the end. A disposition box
// of 80 gives 184. Changed margins or spacing there must be followed here.
int UpgradeTab::char_disp_cell_width(const QFontMetrics& fm) {
    return 3 + CHAR_COMBO_MIN + 4 + disp_combo_width(fm) + 3 + 4;
}

QWidget* UpgradeTab::make_char_disp_cell() {
    QWidget* box = cell_box(tbl_bag->viewport(), 4);
    auto* cb_ch = new RowCombo(QSize(CHAR_COMBO_MIN, 28), 235, box);
    cb_ch->setObjectName(u"cb_ch"_s);
    cb_ch->setFixedHeight(28);
    cb_ch->setMinimumWidth(CHAR_COMBO_MIN);
    cb_ch->setFocusPolicy(Qt::StrongFocus);
    // Polishing applies the style sheet's font first; measured before that, the disposition box
    // could get a width for the wrong font.
    box->ensurePolished();
    const int disp_w = disp_combo_width(box->fontMetrics());
    auto* cb_disp = new RowCombo(QSize(disp_w, 28), 0, box);
    cb_disp->setObjectName(u"cb_disp"_s);
    cb_disp->setFixedSize(disp_w, 28);
    cb_disp->setFocusPolicy(Qt::StrongFocus);
    // The shown text is only a label. The item data is the value that is stored, compared and
    // sent.
    cb_disp->addItem(u"Stoka"_s, u"list_on_market"_s);
    cb_disp->addItem(u"Satıldı"_s, u"sold_immediately"_s);

    // A pick is the row's live value and is saved at once.
    auto saves = [this, box](QComboBox* cb, QString BagRow::*picked, const QString& key, const QString& none) {
        connect(cb, &QComboBox::currentIndexChanged, this, [=, this](int) {
            on_row_edit(5, box, cb, u"upgrade satır kaydı"_s, [&](qint64 sid, qint64 iid) {
                QString value = cb->currentData().toString();
                if (value.isEmpty()) value = none;
                // The live value is written first, even when a save is running and this pick is
                // not sent. The row then differs from the stored item, and
                // _collect_dirty_row_patch finds it at the next flush.
                if (BagRow* live = bag_model->row_of(iid)) live->*picked = value;
                if (!m_in_row_save) _save_bag_item_inline(sid, iid, {{key, value}});
            });
        });
    };
    saves(cb_ch, &BagRow::char_data, u"target_merchant_char"_s, QString());
    saves(cb_disp, &BagRow::disp_data, u"sell_disposition"_s, u"list_on_market"_s);
    static_cast<QHBoxLayout*>(box->layout())->addWidget(cb_ch, 1);
    box->layout()->addWidget(cb_disp);
    return box;
}

bool UpgradeTab::bind_char_disp_cell(QWidget* cell, int row) {
    if (row < 0 || row >= bag_model->rows().size() || !bag_model->rows().at(row).has_passed) return false;
    const BagRow& r = bag_model->rows().at(row);
    auto* cb_ch = cell->findChild<QComboBox*>(u"cb_ch"_s);
    auto* cb_disp = cell->findChild<QComboBox*>(u"cb_disp"_s);
    // Refilling and selecting below would otherwise fire currentIndexChanged and save values the
    // user never picked, perhaps to the row the cell has just moved to.
    const QSignalBlocker block_ch(cb_ch);
    const QSignalBlocker block_disp(cb_disp);
    // The general entry, the merchant characters, and the item's own character when it is none
    // of them; refilled only when that list changed.
    QStringList names = m_char_names;
    // A character that is no longer among the merchants is added for this row. Without its entry
    // the box would fall back to the default and show something other than what is stored.
    const QString own = core::text(r.item, u"target_merchant_char"_s);
    if (!own.isEmpty() && !names.contains(own)) names << own;
    // The count is tested too because, with no characters at all, the names and the unset property
    // are both empty lists: they would compare equal and a new box would never get its first
    // entry.
    if (cb_ch->count() == 0 || cb_ch->property("char_names").toStringList() != names) {
        cb_ch->clear();
        cb_ch->addItem(u"Vars. Çar"_s, QString());
        for (const QString& name : names)
            cb_ch->addItem(u"👤 "_s + name, name);
        cb_ch->setProperty("char_names", names);
    }
    // Entry 0 has empty data and stands for the default character, so an empty or unknown value
    // lands there.
    int at = 0;
    for (int i = 0; i < cb_ch->count(); ++i)
        if (cb_ch->itemData(i).toString() == r.char_data) {
            at = i;
            break;
        }
    cb_ch->setCurrentIndex(at);
    const int d = cb_disp->findData(r.disp_data);
    // A disposition the box does not know shows as the first entry, "Stoka".
    cb_disp->setCurrentIndex(d >= 0 ? d : 0);
    return true;
}

// Routes a click on a row's buttons. In column 3 the key is the new status itself; elsewhere it
// names an action, and an unknown key does nothing.
void UpgradeTab::on_bag_action(int column, int row, const QString& key) {
    if (!m_rendered_sid || row < 0 || row >= bag_model->rows().size()) return;
    // Copies: the answer of what runs now re-renders the table.
    const BagRow bag_row = bag_model->rows().at(row);
    const qint64 sid = *m_rendered_sid;
    const QVariantMap sess = m_rendered_sess;
    if (column == 3) {
        guarded(u"upgrade durum değişikliği"_s, [&] { _set_bag_item_status(sid, bag_row.iid, key); });
    } else if (key == u"edit"_s) {
        guarded(u"upgrade item düzenleme"_s, [&] { _open_edit_bag_item(sess, bag_row.item); });
    } else if (key == u"copy"_s) {
        guarded(u"upgrade item kopyalama"_s, [&] { _duplicate_bag_item(sid, bag_row.item); });
    } else if (key == u"delete"_s) {
        guarded(u"upgrade item çıkarma"_s, [&] { _delete_bag_item(sid, bag_row.iid); });
    }
}

// The pointer leads to the model's own live row, or is null for an unknown id. Do not hold it
// across a render, which replaces the rows.
BagRow* UpgradeTab::row_editors(qint64 iid) const {
    return bag_model->row_of(iid);
}

// ---------------------------------------------------------------- cache and inline saves

void UpgradeTab::_sync_state_silently(const QVariantMap& new_state) {
    // An answer without settings is not taken for a full state, and the cached one stays. The new
    // state replaces the old without a render, so the editors keep their focus and their typed
    // text.
    if (!new_state.contains(core::keys::settings)) return;
    app->state = new_state;
    if (new_state.contains(core::keys::state_version)) {
        const QVariant v = new_state.value(core::keys::state_version);
        // The version moves only when the answer carries a usable one; otherwise the last synced
        // number stays.
        if (!core::is_false(v)) app->last_synced_version = core::to_int(v, app->last_synced_version);
    }
    // The saved change is the shown session's: its sidebar card shows what is stored now.
    if (m_rendered_sid) update_session_card(*m_rendered_sid);
}

// Returns a copy of the stored item, not the row's live values. Comparing the two is how unsaved
// edits are found.
std::optional<QVariantMap> UpgradeTab::_find_cached_item(qint64 sid, qint64 iid) const {
    for (const QVariant& sv : core::list(app->state, core::keys::upgrade_sessions)) {
        const QVariantMap s = sv.toMap();
        if (!id_matches(s.value(core::keys::id), sid)) continue;
        for (const QVariant& iv : core::list(s, core::keys::items)) {
            const QVariantMap it = iv.toMap();
            if (id_matches(it.value(core::keys::id), iid)) return it;
        }
    }
    return std::nullopt;
}

// Collects what the row holds and the stored item does not. With 5 M stored and 7 M in the cost
// box, the patch holds only the cost of 7 M in coins; an untouched row gives an empty patch. Rows
// of a session other than the drawn one give nothing, since their live values belong elsewhere.
QVariantMap UpgradeTab::_collect_dirty_row_patch(qint64 sid, qint64 iid) const {
    if (!m_rendered_sid || *m_rendered_sid != sid) return {};
    const BagRow* row = bag_model->row_of(iid);
    if (!row || (!row->has_cost && !row->has_passed)) return {};
    const std::optional<QVariantMap> cur = _find_cached_item(sid, iid);
    if (!cur || cur->isEmpty()) return {};
    QVariantMap patch;
    // Unreadable or negative amounts are never sent: the stored value stays.
    if (row->has_cost) {
        const qint64 c = datadesk::to_coins(row->cost_text, u"M"_s);
        if (c >= 0 && c != core::integer(*cur, u"base_cost_coins"_s)) patch.insert(u"base_cost_coins"_s, c);
    }
    if (row->has_passed) {
        const qint64 sc = datadesk::to_coins(row->sell_text, u"M"_s);
        if (sc >= 0 && sc != core::integer(*cur, u"target_sell_coins"_s))
            patch.insert(u"target_sell_coins"_s, sc);
        const QString to = row->level_text.trimmed();
        // A blank level is left out, in line with the level editor, which puts the stored one
        // back.
        if (!to.isEmpty() && to != core::text(*cur, u"to_level"_s)) patch.insert(u"to_level"_s, to);
        if (row->char_data != core::text(*cur, u"target_merchant_char"_s))
            patch.insert(u"target_merchant_char"_s, row->char_data);
        // An empty disposition and a missing stored one are both read as "list_on_market", so a
        // row nobody touched does not look edited.
        const QString d = row->disp_data.isEmpty() ? u"list_on_market"_s : row->disp_data;
        if (d != core::text(*cur, u"sell_disposition"_s, u"list_on_market"_s))
            patch.insert(u"sell_disposition"_s, d);
    }
    return patch;
}

// Sends the changed fields of one item and takes the answer into the cache without redrawing the
// table. True means nothing is left to save: saved, unchanged, or the item is no longer cached.
// False means the request failed and the user was told; the row keeps the typed value for a later
// try.
bool UpgradeTab::_save_bag_item_inline(qint64 sid, qint64 iid, const QVariantMap& patch) {
    const std::optional<QVariantMap> cur = _find_cached_item(sid, iid);
    if (!cur || cur->isEmpty()) return true;
    QVariantMap changed;
    // Drops fields that equal the stored ones; if none is left, no request is made. Editors may
    // therefore call this whenever they lose the focus.
    for (auto p = patch.constBegin(); p != patch.constEnd(); ++p)
        if (!same_value(p.value(), cur->value(p.key()))) changed.insert(p.key(), p.value());
    if (changed.isEmpty()) return true;

    QVariantMap answer;
    m_in_row_save = true;
    try {
        if (!app->api) throw datadesk::ApiError(u"Veri servisine bağlantı yok."_s);
        answer = app->api->put(paths::session_item(sid, iid), changed);
    } catch (const datadesk::ApiError& e) {
        widgets::warning(this, u"Güncelleme Hatası"_s, app::box_text(e.message()));
        // Cleared only after the warning box has closed, so signals from editors while it is open
        // do not start another save.
        m_in_row_save = false;
        return false;
    } catch (const std::exception& e) {
        widgets::warning(this, u"Güncelleme Hatası"_s, app::box_text(QString::fromUtf8(e.what())));
        m_in_row_save = false;
        return false;
    }
    m_in_row_save = false;
    // Saved: what follows only redraws, and a failure there is not a refused save.
    try {
        _sync_state_silently(answer);
        // Of the fields edited in the row, only the level is also drawn outside its editor, in the
        // item's text and icon, so that cell alone is rebuilt.
        if (changed.contains(u"to_level"_s)) {
            // The row is looked up again after the request, by id; a negative index means the item
            // has left the table, and nothing is drawn.
            const int r = bag_model->index_of(iid);
            if (r >= 0) {
                const std::optional<QVariantMap> fresh = _find_cached_item(sid, iid);
                const QVariantMap updated = fresh ? *fresh : *cur;
                const QString to = changed.value(u"to_level"_s).toString();
                Cell& c1 = bag_model->cell_at(r, 1);
                const QString nm = core::text(updated, core::keys::item_name);
                c1.text =
                    core::text(updated, u"from_level"_s) + u" → "_s + to + u"  "_s + nm + item_tags(updated);
                c1.icon = icons::get_item_icon(nm, core::text(updated, core::keys::category), to,
                                               core::text(updated, core::keys::custom_image), 30);
                bag_model->item_cell_changed(r);
            }
        }
        _update_closing_preview();
    } catch (const std::exception& e) {
        // The service has taken the change at this point, so the error is reported as a redraw
        // problem and the method still returns true. Returning false would make a caller hold back
        // as if the edit were lost.
        app->report_error(u"upgrade satır kaydı"_s, QString::fromUtf8(e.what()));
    }
    return true;
}

void UpgradeTab::_set_bag_item_status(qint64 sid, qint64 iid, const QString& new_status) {
    // This row's unsaved edits travel in the same request as the status, so that the render after
    // the answer does not lose them. That is why save_other_edits is told to skip this item.
    QVariantMap patch = _collect_dirty_row_patch(sid, iid);
    patch.insert(u"status"_s, new_status);
    // The answer re-renders every row: an edit that could not be saved must not be drawn over.
    if (!save_other_edits(sid, iid, u"Güncelleme Hatası"_s)) return;
    const std::optional<QVariantMap> answer =
        send_request(u"Güncelleme Hatası"_s, u"PUT"_s, paths::session_item(sid, iid), patch);
    if (!answer) return;
    hand_to_shell(*answer, QString());
}

// Saves the closing panel first, then each changed row except iid. A failed row does not end the
// loop: the rest are still tried, so as little as possible stays unsaved, and one message follows
// at the end. rows_failed replaces the general warning when it is given.
bool UpgradeTab::save_other_edits(qint64 sid, qint64 iid, const QString& title, const QString& rows_failed) {
    if (!_flush_closing_if_dirty()) {
        warn_unsaved(title);
        return false;
    }
    bool ok = true;
    for (qint64 other : bag_model->ids()) {
        if (other == iid) continue;
        const QVariantMap op = _collect_dirty_row_patch(sid, other);
        if (!op.isEmpty() && !_save_bag_item_inline(sid, other, op)) ok = false;
    }
    if (ok) return true;
    if (rows_failed.isEmpty())
        warn_unsaved(title);
    else
        widgets::warning(this, title, rows_failed);
    return false;
}

// ---------------------------------------------------------------- closing panel

void UpgradeTab::fill_close_chars(const QString& selected) {
    // Refilled only when its entries would change: the combo sizes itself to its entries, and
    // measuring names with colour emoji at every render is slow.
    QStringList entries;
    // Holds the known names, to see whether the selected character needs an entry of its own.
    QSet<QString> names;
    for (const QVariant& v : core::list(app->state, core::keys::merchant_chars)) {
        const QVariantMap c = v.toMap();
        // The separator character keeps name and server apart; without it, "ab" on "c" and "a" on
        // "bc" would give the same entry.
        entries << core::text(c, core::keys::name) + u'\x1f' + core::text(c, core::keys::server_name);
        names.insert(core::text(c, core::keys::name));
    }
    // The last entry is the selected character if it is not in the list, else empty. Moving
    // between listed characters thus leaves the entries equal and needs no refill, while an
    // unlisted one forces it.
    entries << (!selected.isEmpty() && !names.contains(selected) ? selected : QString());
    if (entries == m_close_char_entries && cmb_close_char->count() > 0) {
        const QSignalBlocker block(cmb_close_char);
        const int at = cmb_close_char->findData(selected);
        // A value that is not found leaves the current entry as it is.
        if (at >= 0) cmb_close_char->setCurrentIndex(at);
        return;
    }
    // This refill does not block the combo's signals. load_closing_panel calls it with
    // _loading_closing set, and the edit handlers return at once while that is so.
    dealforms::_fill_chars(cmb_close_char, app->state, selected);
    m_close_char_entries = entries;
}

// Fills the closing panel from the session, or with keep_edits leaves the user's values and the
// running save timer alone and only refreshes the characters and the enabled state.
// _loading_closing is set for the whole time, so filling the fields does not count as an edit.
void UpgradeTab::load_closing_panel(const QVariantMap& sess, bool is_active, bool keep_edits) {
    _loading_closing = true;
    QList<QWidget*> panel{spn_close_bought, spn_close_left,  edt_close_bus_m, spn_close_extra_left,
                          spn_close_tax,    cmb_close_alloc, cmb_close_char};
    if (keep_edits) {
        // The panel keeps what the user typed (and its pending save); only the character list
        // follows the state.
        fill_close_chars(cmb_close_char->currentData().toString());
        for (QWidget* w : panel)
            w->setEnabled(is_active);
        _loading_closing = false;
        return;
    }
    // The panel is about to show stored values, so the mark for unsaved edits, the last error and
    // the waiting save all go. A timer left running would belong to fields that are no longer
    // there.
    _closing_dirty = false;
    m_closing_error.clear();
    _closing_save_timer->stop();
    lbl_close_saved->setText(is_active ? QString() : u"🔒 Tamamlandı"_s);
    fill_close_chars(core::text(sess, u"default_target_char"_s));

    const qint64 bought = core::integer(sess, u"scroll_bought_qty"_s);
    // A leftover above the bought count is cut to it: 12 left of 10 bought shows as 10. The extra
    // material follows the same rule.
    const qint64 leftover = std::min(core::integer(sess, u"scroll_leftover_qty"_s), bought);
    const qint64 extra_qty = core::integer(sess, u"extra_material_qty"_s);
    const qint64 extra_left = std::min(core::integer(sess, u"extra_material_leftover_qty"_s), extra_qty);
    const double tax =
        core::is_missing(sess, core::keys::tax_rate) ? 3.0 : core::real(sess, core::keys::tax_rate, 3.0);

    // Each widget's former blocking state is remembered and put back, not simply switched off, so
    // a caller that had blocked one finds it still blocked.
    QList<bool> was_blocked;
    for (QWidget* w : panel)
        was_blocked << w->blockSignals(true);
    // Spin boxes hold an int while the stored counts are 64-bit; a plain cast of a larger number
    // could come out as a wrong or negative count.
    auto clamp_int = [](qint64 v) { return static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX)); };
    spn_close_bought->setValue(clamp_int(bought));
    // The maximum has to be set before the value, because a spin box cuts a value to its current
    // limit. Going from a session with 10 bought to one with 50 bought and 20 left, the old limit
    // would turn 20 into 10.
    spn_close_left->setMaximum(std::max(0, clamp_int(bought)));
    spn_close_left->setValue(clamp_int(leftover));
    const QString bus = _fmt_m_input(core::integer(sess, u"scroll_unit_coins"_s));
    edt_close_bus_m->setText(bus.isEmpty() ? u"0"_s : bus);
    spn_close_tax->setValue(tax);
    extra_close_widget->setVisible(extra_qty > 0);
    if (extra_qty > 0) {
        lbl_close_extra->setText(u"Kalan "_s + core::text_or(sess, u"extra_material_name"_s, u"Ek"_s) +
                                 u" (/"_s + QString::number(extra_qty) + u"):"_s);
        spn_close_extra_left->setMaximum(clamp_int(extra_qty));
        spn_close_extra_left->setValue(clamp_int(extra_left));
    }
    const int a =
        cmb_close_alloc->findData(core::text(sess, u"cost_allocation_mode"_s, u"absorb_into_passed"_s));
    // A stored mode or character without an entry selects the first one, so neither box stays
    // without a selection.
    cmb_close_alloc->setCurrentIndex(a >= 0 ? a : 0);
    const int c = cmb_close_char->findData(core::text(sess, u"default_target_char"_s));
    cmb_close_char->setCurrentIndex(c >= 0 ? c : 0);
    for (int i = 0; i < panel.size(); ++i) {
        panel.at(i)->setEnabled(is_active);
        panel.at(i)->blockSignals(was_blocked.at(i));
    }
    _loading_closing = false;
}

void UpgradeTab::_on_close_bought_changed(int val) {
    if (_loading_closing) return;
    {
        // The leftover may not exceed the bought count: lowering bought from 50 to 30 with 40 left
        // gives a limit and a value of 30. Its signal is blocked so that the change counts as one
        // edit, made by the call at the end.
        const QSignalBlocker block(spn_close_left);
        spn_close_left->setMaximum(std::max(0, val));
        if (spn_close_left->value() > val) spn_close_left->setValue(std::max(0, val));
    }
    _on_close_field_edited();
}

// Marks the panel as unsaved and refreshes the preview at once, but saves only after 450 ms
// without another edit: each start() begins the wait anew, so quick typing leads to one request.
void UpgradeTab::_on_close_field_edited() {
    if (_loading_closing) return;
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess || !is_active_session(*sess)) return;
    _closing_dirty = true;
    lbl_close_saved->setText(u"⏳ Kaydediliyor..."_s);
    _update_closing_preview();
    _closing_save_timer->start(450);
}

// Reads the panel into the fields of a session update. The extra quantity comes from the session
// because the panel edits only its leftover. _finalize_session builds the same fields for its own
// request; a new closing field belongs in both.
QVariantMap UpgradeTab::_build_closing_patch(const QVariantMap& sess) const {
    const qint64 bought = spn_close_bought->value();
    const qint64 extra_qty = core::integer(sess, u"extra_material_qty"_s);
    qint64 bus = datadesk::to_coins(edt_close_bus_m->text(), u"M"_s);
    // An unreadable or negative unit price keeps the stored one and is not sent.
    if (bus < 0) bus = core::integer(sess, u"scroll_unit_coins"_s);
    QString alloc = cmb_close_alloc->currentData().toString();
    if (alloc.isEmpty()) alloc = u"absorb_into_passed"_s;
    return QVariantMap{{u"scroll_bought_qty"_s, bought},
                       {u"scroll_leftover_qty"_s, std::min<qint64>(spn_close_left->value(), bought)},
                       {u"scroll_unit_coins"_s, bus},
                       {u"extra_material_qty"_s, extra_qty},
                       {u"extra_material_leftover_qty"_s,
                        extra_qty > 0 ? std::min<qint64>(spn_close_extra_left->value(), extra_qty) : 0},
                       {u"tax_rate"_s, spn_close_tax->value()},
                       {u"cost_allocation_mode"_s, alloc},
                       {u"default_target_char"_s, cmb_close_char->currentData().toString()}};
}

// Called directly or through a flush. True means no edit is waiting any more; false keeps
// _closing_dirty set, so the next flush tries again, and leaves the reason in m_closing_error and
// in the label's tool tip.
bool UpgradeTab::_save_closing_fields_now() {
    _closing_save_timer->stop();
    if (!_closing_dirty) return true;
    const std::optional<QVariantMap> sess = _get_current_session();
    const std::optional<qint64> sid = sess ? read_id(sess->value(core::keys::id)) : std::nullopt;
    // The panel's values belong to the session that was drawn. If the current one is another, or
    // is completed or gone, saving them would write them to the wrong session, so the mark is
    // dropped instead.
    if (!sess || !is_active_session(*sess) || !sid || m_rendered_sid != sid) {
        _closing_dirty = false;
        return true;
    }
    // Checked before the request because _build_closing_patch would quietly replace a bad price by
    // the stored one, and the panel would then report it as saved.
    if (const QString problem = widgets::amount_problem(u"BUS (M) fiyatı"_s, edt_close_bus_m->text(), u"M"_s);
        !problem.isEmpty()) {
        m_closing_error = problem;
        lbl_close_saved->setText(u"⚠️ Kayıt hatası"_s);
        lbl_close_saved->setToolTip(plain_tip(m_closing_error));
        return false;
    }
    QVariantMap answer;
    try {
        if (!app->api) throw datadesk::ApiError(u"Veri servisine bağlantı yok."_s);
        answer = app->api->put(paths::upgrade_session(*sid), _build_closing_patch(*sess));
    } catch (const datadesk::ApiError& e) {
        m_closing_error = e.message();
        lbl_close_saved->setText(u"⚠️ Kayıt hatası"_s);
        lbl_close_saved->setToolTip(plain_tip(m_closing_error));
        return false;
    }
    // The cache takes the answer without a render, so the panel and its cursor stay as the user
    // left them.
    _sync_state_silently(answer);
    _closing_dirty = false;
    m_closing_error.clear();
    lbl_close_saved->setText(u"💾 Kaydedildi"_s);
    lbl_close_saved->setToolTip(QString());
    return true;
}

bool UpgradeTab::_flush_closing_if_dirty() {
    if (!_closing_dirty) return true;
    return _save_closing_fields_now();
}

// Run before steps that book or leave the session. A missing or completed session has nothing to
// save and counts as success. After a failure the remaining rows are still tried, each with its
// own request and its own warning, and the result is false if one of them failed.
bool UpgradeTab::_flush_all_pending_edits() {
    const std::optional<QVariantMap> sess = _get_current_session();
    if (!sess || !is_active_session(*sess)) return true;
    bool ok = _flush_closing_if_dirty();
    const std::optional<qint64> sid = read_id(sess->value(core::keys::id));
    if (!sid) return ok;
    // A list of ids is taken first because each save changes the cached state; the row and its
    // item are then looked up anew for each id.
    const QList<qint64> ids = bag_model->ids();
    for (qint64 iid : ids) {
        const QVariantMap patch = _collect_dirty_row_patch(*sid, iid);
        if (!patch.isEmpty() && !_save_bag_item_inline(*sid, iid, patch)) ok = false;
    }
    return ok;
}

SessionMetrics UpgradeTab::_collect_live_metrics(const QVariantMap& sess) const {
    const std::optional<qint64> sid = read_id(sess.value(core::keys::id));
    // The panel and the rows hold live values only for the active session that is drawn. For any
    // other, the stored values are used unchanged.
    if (!is_active_session(sess) || !sid || m_rendered_sid != sid) return compute_session_metrics(sess);
    MetricsOptions o;
    for (const QVariant& v : core::list(sess, core::keys::items)) {
        const std::optional<qint64> iid = read_id(v.toMap().value(core::keys::id));
        if (!iid) continue;
        const BagRow* row = bag_model->row_of(*iid);
        if (!row) continue;
        QVariantMap ov;
        // What cannot be saved does not count either: the preview shows what finalising books.
        if (row->has_cost) {
            const qint64 c = datadesk::to_coins(row->cost_text, u"M"_s);
            // An unreadable amount gives no override, so the stored one counts: with 5 M stored
            // and letters typed, the figures go on using 5 M.
            if (c >= 0) ov.insert(u"base_cost_coins"_s, c);
        }
        if (row->has_passed) {
            const qint64 c = datadesk::to_coins(row->sell_text, u"M"_s);
            if (c >= 0) ov.insert(u"target_sell_coins"_s, c);
        }
        if (!ov.isEmpty()) o.row_overrides.insert(*iid, ov);
    }
    const qint64 extra_qty = core::integer(sess, u"extra_material_qty"_s);
    o.bought_qty = spn_close_bought->value();
    o.leftover_qty = spn_close_left->value();
    const qint64 bus = datadesk::to_coins(edt_close_bus_m->text(), u"M"_s);
    // The same fallback as in _build_closing_patch, so that preview and save agree on the unit
    // price.
    o.bus_unit_coins = bus >= 0 ? bus : core::integer(sess, u"scroll_unit_coins"_s);
    o.extra_leftover_qty = extra_qty > 0 ? spn_close_extra_left->value() : 0;
    o.tax_rate = spn_close_tax->value();
    const QString mode = cmb_close_alloc->currentData().toString();
    o.cost_mode = mode.isEmpty() ? u"absorb_into_passed"_s : mode;
    return compute_session_metrics(sess, o);
}

// ---------------------------------------------------------------- closing preview

void UpgradeTab::_update_closing_preview() {
    // Works out the figures once and spreads them: the used count, the four cards, the metric
    // cells, and the finalise button with its summary. It runs after a render, at each amount edit
    // and after each inline save, so it changes existing widgets and cells and does not rebuild
    // rows.
    const std::optional<QVariantMap> cur = _get_current_session();
    if (!cur || cur->isEmpty()) return;
    const QVariantMap& sess = *cur;
    const bool is_active = is_active_session(sess);
    const QVariantMap settings = core::map(app->state, core::keys::settings);
    const QString u = core::rules::display_unit(settings);
    // The server name is handed to format_tl for the lira figures; a session without one uses the
    // fallback name.
    const QString srv = core::text(sess, core::keys::server_name, u"Atlas"_s);
    const themes::ThemePalette& t = themes::get_theme(app->current_theme);
    const SessionMetrics m = _collect_live_metrics(sess);
    auto money = [&](qint64 x, bool profit = false) { return datadesk::format_money(x, u, profit); };
    auto lira = [&](qint64 x, bool profit = false) { return datadesk::format_tl(x, settings, srv, profit); };

    lbl_close_used->setText(u"Harcanan: "_s + QString::number(m.used_bus) + u" BUS ("_s +
                            datadesk::format_money(m.total_bus_coins, u"M"_s) + u')');

    QStringList cost_parts{u"İtem: "_s + money(m.items_cost_all),
                           QString::number(m.used_bus) + u" BUS: "_s + money(m.total_bus_coins)};
    if (m.total_extra_coins > 0) cost_parts << u"Ek: "_s + money(m.total_extra_coins);
    kpi_cost->set_data(money(m.total_cost), cost_parts.join(u" + "_s), lira(m.total_cost), u"gold"_s);

    const qsizetype p_cnt = m.passed.size(), b_cnt = m.burned.size(), w_cnt = m.pending.size(),
                    sk_cnt = m.skipped.size(), act_cnt = m.active_items.size();
    kpi_passed->set_data(money(m.net_sell),
                         p_cnt > 0 ? u"Geçen Başı: "_s + money(m.per_passed) + u" • %"_s +
                                         core::fmt_g(m.tax_rate) + u" vergili"_s
                                   : u"Geçen item işaretlenince satış & maliyet görünür"_s,
                         QString::number(p_cnt) + u" / "_s + QString::number(act_cnt) + u" Geçti"_s,
                         m.net_sell > 0 ? u"cash"_s : u"muted"_s);
    QString burned_sub = u"Yanan Taban: "_s + money(m.burned_base_sum);
    if (sk_cnt > 0) burned_sub += u" • "_s + QString::number(sk_cnt) + u" İptal"_s;
    // Without a passed or burned item there is no attempt to rate, so the card says so in place of
    // a percentage.
    kpi_burned->set_data(
        QString::number(b_cnt) + u" Yandı • "_s + QString::number(w_cnt) + u" Bekliyor"_s, burned_sub,
        m.attempted.isEmpty() ? u"Deneme Yok"_s : u"%"_s + fmt_fixed(m.success_rate, 0) + u" Başarı"_s,
        b_cnt > 0 ? u"loss"_s : u"muted"_s);
    // The return on cost is shown only when the total cost is above zero, since a ratio to nothing
    // has no meaning. A net of exactly zero takes the profit colour.
    kpi_profit->set_data(money(m.est_net, true),
                         lira(m.est_net, true) +
                             (m.use_absorb ? u" • Maliyet Geçene Yüklü"_s : u" • Ayrı Zarar Modu"_s),
                         m.total_cost > 0 ? u"ROI %"_s + fmt_fixed(m.roi_pct, 1, true) : u"—"_s,
                         m.est_net >= 0 ? u"profit"_s : u"loss"_s);

    // Metric cells of the rows drawn for this session.
    const bool rows_are_this = read_id(sess.value(core::keys::id)) == m_rendered_sid;
    // The current session may differ from the one the table was drawn for; its figures must not be
    // written into another session's rows.
    if (rows_are_this) {
        for (const QVariant& v : core::list(sess, core::keys::items)) {
            const QVariantMap it = v.toMap();
            const std::optional<qint64> iid = read_id(it.value(core::keys::id));
            if (!iid) continue;
            const int r = bag_model->index_of(*iid);
            if (r < 0) continue;
            // A reference into the model: the cells are changed in place, and metrics_changed is
            // called once after the loop instead of for each row.
            Cell& cell = bag_model->metric_cell(r);
            const QString st = item_status(it);
            if (st == u"passed"_s) {
                const qint64 lc = m.loaded_cost_by_id.value(*iid, 0), sh = m.share_by_id.value(*iid, 0),
                             bc = m.base_by_id.value(*iid, 0), sc = m.sell_by_id.value(*iid, 0),
                             ns = m.net_sell_by_id.value(*iid, 0);
                // An empty optional means that no net profit is known for the item, which is not
                // the same as a profit of 0; the cell then shows the cost alone and asks for a
                // sale price.
                const std::optional<qint64> np = m.net_profit_by_id.value(*iid, std::nullopt);
                if (np) {
                    cell.text = u"M:"_s + money(lc) + u" | "_s + money(*np, true);
                    cell.color = widgets::brush_of(*np >= 0 ? t[u"profit"_s] : t[u"loss"_s]);
                    cell.bold = true;
                    cell.tooltip = QStringList{u"Taban Maliyet: "_s + money(bc),
                                           u"Seans Payı (BUS/Yanan): +"_s + money(sh),
                                           u"Toplam Yüklenen Maliyet: "_s + money(lc),
                                           u"Brüt Satış: "_s + money(sc) + u" • Net (%"_s +
                                               core::fmt_g(m.tax_rate) + u"): "_s + money(ns),
                                           u"Tahmini Net Kâr: "_s + money(*np, true)}
                                   .join(u'\n');
                } else {
                    cell.text = u"Maliyet: "_s + money(lc);
                    cell.color = widgets::brush_of(t[u"gold_bright"_s]);
                    cell.tooltip = QStringList{u"Taban Maliyet: "_s + money(bc), u"Seans Payı: +"_s + money(sh),
                                           u"Toplam Yüklenen Maliyet: "_s + money(lc),
                                           u"Satış fiyatı girilince net kâr hesaplanır."_s}
                                   .join(u'\n');
                }
            } else if (st == u"burned"_s && m.use_absorb) {
                // In this mode the passed items carry the burned item's cost, so naming a loss
                // here too would count it twice for the reader.
                cell.text = u"Geçenlere aktarıldı"_s;
                cell.color = widgets::brush_of(t[u"text_muted"_s]);
                cell.tooltip = u"Maliyeti geçen itemlere eklendi — zarar tablosuna çift yazılmaz."_s;
            } else if (st == u"burned"_s) {
                // Prefers the cost that includes the item's share of the session, and falls back
                // to the base cost when there is no such entry.
                const qint64 lc = m.loaded_cost_by_id.contains(*iid) ? m.loaded_cost_by_id.value(*iid)
                                                                     : m.base_by_id.value(*iid, 0);
                cell.text = u"Zarar: "_s + datadesk::format_deduction(lc, u);
                cell.color = widgets::brush_of(t[u"loss"_s]);
                cell.tooltip = u"Seans bitince Yanma & Zararlar tablosuna işlenir."_s;
            } else if (st == u"skipped"_s) {
                cell.text = u"Hariç"_s;
                cell.color = widgets::brush_of(t[u"text_muted"_s]);
                cell.tooltip = u"İptal edilen item maliyete ve stoğa dahil edilmez."_s;
            } else {
                cell.text = u"—"_s;
                cell.color = widgets::brush_of(t[u"text_muted"_s]);
                cell.tooltip = u"Anvil sonucu işaretlenince hesaplanır."_s;
            }
        }
        bag_model->metrics_changed();
    }

    const qsizetype n_items = core::list(sess, core::keys::items).size();
    if (is_active) {
        btn_bulk_burn->setEnabled(w_cnt > 0);
        btn_bulk_pass->setEnabled(w_cnt > 0);
        btn_bulk_reset->setEnabled(n_items > 0);
        // Stays enabled in every case below, because _finalize_session checks the same conditions
        // itself and can tell the user what is missing or offer to close the pending items.
        btn_finalize->setEnabled(true);
        QString button = u"✅ Seansı Tamamla ve Sisteme İşle"_s;
        QString summary;
        // The first case that fits wins: an empty bag, then pending items, then a bag where
        // nothing was attempted. If none fits, the summary stays empty, which marks the session as
        // ready further down. Three items with one pending give "1 Bekleyen Var", even if the
        // other two have passed.
        if (n_items == 0) {
            button = u"📦 Önce Çantaya İtem Ekleyin"_s;
            summary = u"ℹ️ Yukarıdan item ara veya stoktan çekerek çantaya ekle."_s;
        } else if (w_cnt > 0) {
            // The doubled "&&" shows as one "&"; a single one in a button's text would be taken as
            // the mark of a shortcut key.
            button = u"⚡ "_s + QString::number(w_cnt) + u" Bekleyen Var — İşaretle && Tamamla"_s;
            summary = u"⏳ "_s + QString::number(w_cnt) +
                      u" bekleyen item var. İstersen tek tek işaretle, istersen '💥 Kalanları Yandı Yap' veya "
                      u"sağdaki "
                      u"butona tıklayıp bekleyenleri otomatik kapatarak seansı bitir."_s;
        } else if (m.attempted.isEmpty()) {
            button = u"⚠️ En Az 1 Geçen/Yanan İşaretle"_s;
            summary = u"⚠️ Tüm itemler İptal durumunda. En az 1 Geçen veya Yanan item seçin."_s;
        }
        btn_finalize->setText(button);
        if (summary.isEmpty()) {
            // An entry without data is the default one, shown here as the general stock.
            const QString ch_def = core::is_false(cmb_close_char->currentData())
                                       ? u"Genel Stok"_s
                                       : cmb_close_char->currentData().toString();
            if (p_cnt > 0 && m.use_absorb)
                summary = u"✅ Hazır! Tamamlayınca "_s + QString::number(p_cnt) + u" geçen item toplam "_s +
                          money(m.total_cost) + u" maliyetle (item başı ~"_s + money(m.per_passed) +
                          u") 👤 "_s + ch_def + u" / seçili çara işlenir. Yanan "_s + QString::number(b_cnt) +
                          u" item çift zarar yazılmaz."_s;
            else if (p_cnt > 0)
                summary = u"✅ Hazır! Tamamlayınca "_s + QString::number(p_cnt) +
                          u" geçen item stoka/satışa, "_s + QString::number(b_cnt) +
                          u" yanan item kendi BUS payıyla ayrı zarara işlenir."_s;
            else
                summary = u"⚠️ Geçen item yok — Tamamlayınca tüm seans maliyeti ("_s +
                          money(m.total_cost) + u") Yanma & Zararlar kısmına işlenir."_s;
        }
        lbl_close_summary->setText(summary);
    } else {
        // A completed session is read-only here: the button is off and the summary names the ways
        // to go on, reopening or copying.
        const QString done = core::text(sess, u"completed_at"_s).left(16);
        btn_finalize->setEnabled(false);
        btn_finalize->setText(done.isEmpty() ? u"✅ Bu Seans Tamamlandı"_s
                                             : u"✅ Tamamlandı ("_s + done + u')');
        lbl_close_summary->setText(
            u"🔒 Bu seans "_s + (done.isEmpty() ? u"daha önce"_s : done) +
            u" tamamlanıp sisteme işlendi. Değişiklik yapmak için yukarıdan '↩️ Geri Al' veya "
            u"aynı ayarlarla tekrar basmak için '🔄 Kopyala' kullanabilirsin."_s);
    }
}

// ---------------------------------------------------------------- finalisation

void UpgradeTab::_finalize_session(bool confirm) {
    // Books the session in fixed steps: save open edits, deal with pending items, check what is
    // left, ask, send, then show the result. The session is read again after each step that may
    // have changed the state, since sess is a copy. With confirm off no question, warning of its
    // own or closing message is shown, and a failed check just returns.
    std::optional<QVariantMap> sess = _get_current_session();
    if (!sess || !is_active_session(*sess)) return;
    // Finalising books the stored values: edits that could not be saved stop it.
    if (!_flush_all_pending_edits()) {
        if (confirm) warn_unsaved(u"Seans Kapatma Hatası"_s);
        return;
    }
    // The flush may have replaced app->state, and the copy taken above would still hold the old
    // amounts.
    sess = _get_current_session();
    if (!sess) return;
    QVariantList items = core::list(*sess, core::keys::items);
    if (items.isEmpty()) {
        if (confirm)
            widgets::warning(this, u"Boş Çanta"_s,
                             u"Seansı tamamlamadan önce çantaya en az 1 item ekleyin."_s);
        return;
    }
    // Pending as the preview counts it: any status but passed, burned and skipped.
    const qsizetype pending = compute_session_metrics(*sess).pending.size();
    if (pending > 0) {
        // Burning the pending items needs the user's consent, so without a dialog the session
        // stays open.
        if (!confirm) return;
        const int pick = ask_buttons(
            this, QMessageBox::Question, u"Bekleyen İtemler Var"_s,
            u"Çantada sonucu henüz işaretlenmemiş "_s + QString::number(pending) + u" item var."_s,
            u"Kalan tüm bekleyen itemleri tek tıkla '💥 Yandı' olarak işaretleyip seansı tamamlamaya devam etmek ister misin?"_s,
            {{u"💥 Kalanları Yandı Yap ve Devam Et"_s, QMessageBox::AcceptRole},
             {u"İptal (Kendim İşaretleyeceğim)"_s, QMessageBox::RejectRole}},
            0);
        if (pick != 0) return;
        const std::optional<qint64> sid = path_id(*sess, u"Toplu İşaretleme Hatası"_s);
        if (!sid) return;
        const std::optional<QVariantMap> burned =
            send_request(u"Toplu İşaretleme Hatası"_s, u"POST"_s, paths::session_bulk_status(*sid),
                         {{u"mode"_s, u"burn_pending"_s}});
        if (!burned) return;
        // The answer holds the items as burned. It goes to the shell first, and then sess and
        // items are read from the new state; the checks below would otherwise still see them as
        // pending.
        hand_to_shell(*burned, QString());
        sess = _get_current_session();
        if (!sess) return;
        items = core::list(*sess, core::keys::items);
    }
    // Skipped items are no attempt. A bag of three skipped items stops here, while one burned item
    // is enough to go on.
    bool attempted = false;
    for (const QVariant& v : items) {
        const QString st = core::text(v.toMap(), core::keys::status);
        if (st == u"passed"_s || st == u"burned"_s) attempted = true;
    }
    if (!attempted) {
        if (confirm)
            widgets::warning(this, u"Geçerli Deneme Yok"_s,
                             u"Seansı tamamlamak için en az 1 Geçen veya Yanan item olmalıdır."_s);
        return;
    }
    for (const QVariant& v : items) {
        const QVariantMap it = v.toMap();
        // An item marked as sold on the spot needs a price above zero, because the sale is booked
        // with it. One meant for the stock may be finalised without a price.
        if (core::text(it, core::keys::status) == u"passed"_s &&
            core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s &&
            core::integer(it, u"target_sell_coins"_s) <= 0) {
            if (confirm)
                widgets::warning(
                    this, u"Satış Fiyatı Eksik"_s,
                    app::box_text(u"'"_s + core::text(it, u"to_level"_s) + u' ' +
                                  core::text(it, core::keys::item_name) +
                                  u"' için 'Satıldı' seçilmiş ancak satış fiyatı girilmemiş.\nLütfen satış "
                                  u"fiyatını girin veya işlemi 'Stoka' olarak değiştirin."_s));
            return;
        }
    }

    const QVariantMap settings = core::map(app->state, core::keys::settings);
    const QString u = core::rules::display_unit(settings);
    const QString default_char = cmb_close_char->currentData().toString();

    // The closing figures as sent; the summary shows what the service books from them.
    const qint64 bought = spn_close_bought->value();
    const qint64 extra = core::integer(*sess, u"extra_material_qty"_s);
    qint64 bus = datadesk::to_coins(edt_close_bus_m->text(), u"M"_s);
    if (bus < 0) bus = core::integer(*sess, u"scroll_unit_coins"_s);
    QString alloc = cmb_close_alloc->currentData().toString();
    if (alloc.isEmpty()) alloc = u"absorb_into_passed"_s;
    // Carries the fields of _build_closing_patch with the same limits and fallbacks, and adds the
    // extra material's unit price and the cash flag. Leftovers are again cut to what was bought,
    // so 12 left of 10 goes out as 10.
    const QVariantMap payload{
        {u"scroll_bought_qty"_s, bought},
        {u"scroll_leftover_qty"_s, std::min<qint64>(spn_close_left->value(), bought)},
        {u"scroll_unit_coins"_s, bus},
        {u"extra_material_qty"_s, extra},
        {u"extra_material_leftover_qty"_s,
         extra > 0 ? std::min<qint64>(spn_close_extra_left->value(), extra) : 0},
        {u"extra_material_unit_coins"_s, core::integer(*sess, u"extra_material_unit_coins"_s)},
        {u"cost_allocation_mode"_s, alloc},
        {u"default_target_char"_s, default_char},
        {u"tax_rate"_s, spn_close_tax->value()},
        {u"sync_char_cash"_s, true}};
    // Computed from the session with this very payload laid over it, so the summary the user
    // confirms rests on the numbers that are sent.
    const SessionMetrics m = compute_session_metrics(session_with_closing(*sess, payload));
    const QString title = core::text(*sess, u"title"_s);

    if (confirm) {
        const QStringList lines = finalize_summary(*sess, m, settings, u, default_char);
        const int pick = ask_buttons(
            this, QMessageBox::Question, u"Seansı Tamamla ve Sisteme İşle"_s, lines.join(u'\n'), QString(),
            {{u"✅ Evet, Seansı Tamamla"_s, QMessageBox::AcceptRole}, {u"Vazgeç"_s, QMessageBox::RejectRole}},
            0);
        if (pick != 0) return;
    }

    const std::optional<qint64> sid = path_id(*sess, u"Seans Kapatma Hatası"_s);
    if (!sid) return;
    const std::optional<QVariantMap> answer =
        send_request(u"Seans Kapatma Hatası"_s, u"POST"_s, paths::session_finalize(*sid), payload);
    if (!answer) return;
    // Booked: nothing from here on is reported as a failed finalisation.
    _closing_dirty = false;
    // The session is completed now, and the "active" filter would hide it at the next render.
    // Switching to "all" before the hand-over keeps it on screen with its banner.
    if (_session_filter == u"active"_s) {
        _session_filter = u"all"_s;
        restyle_filter_pills();
    }
    hand_to_shell(*answer, u"✅ '"_s + title + u"' tamamlandı! "_s + QString::number(m.passed.size()) +
                               u" geçen item sisteme işlendi."_s);
    if (!confirm) return;
    // Title, unit and figures were taken before the request, so this text describes the session
    // just booked even though the cached state has been replaced since.
    const QString done_text =
        u"✅ '"_s + title + u"' seansı tamamlandı ve veritabanına işlendi!\n\n• Geçen: "_s +
        QString::number(m.passed.size()) + u" item  |  Yanan: "_s + QString::number(m.burned.size()) +
        u" item\n• Harcanan BUS: "_s + QString::number(m.used_bus) + u'/' + QString::number(m.bought_bus) +
        u"  |  Toplam Maliyet: "_s + datadesk::format_money(m.total_cost, u) +
        u"\n• Tahmini Seans Net Kârı: "_s + datadesk::format_money(m.est_net, u, true) +
        u"\n\nİstersen geçen itemleri hemen Stok & Tezgah sekmesinde görebilir veya aynı ayarlarla yeni seans açabilirsin."_s;
    const int pick =
        ask_buttons(this, QMessageBox::Information, u"Seans Başarıyla Tamamlandı!"_s, done_text, QString(),
                    {{u"📦 Stokta / Tezgahta Gör"_s, QMessageBox::ActionRole},
                     {u"🔄 Aynı Kurulumla Yeni Seans"_s, QMessageBox::ActionRole},
                     {u"Tamam"_s, QMessageBox::AcceptRole}},
                    2);
    // Index 2, the plain OK, and -1 need no branch: the session is booked already and the view
    // just stays.
    if (pick == 0)
        _go_to_stock_tab();
    else if (pick == 1)
        _clone_current_session();
}

} // namespace forgeboard
