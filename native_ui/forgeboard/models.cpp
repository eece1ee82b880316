/*
 * Serves a bag table and a one-column session list to Qt views from typed rows. Each model keeps
 * its own rows beside the records it hands to the base model, and a reset replaces both in the
 * same order, so a row number means the same entry in each. What a view asks for comes from the
 * stored cells or, for the button role, is built from the row's status. Cells that callers change
 * in place reach the views only once the matching change method has been called.
 */
#include "forgeboard/models.h"

#include "widgets/row_actions.h"

using namespace Qt::StringLiterals;

namespace forgeboard {

namespace {

uikit::RowButton button(const QString& key, const QString& text, const QString& variant,
                        const QString& tooltip = QString()) {
    return uikit::RowButton{key, text, variant, u"xs"_s, tooltip};
}

// The status buttons of an active row: the item's own status in its colour.
QList<uikit::RowButton> status_buttons(const QString& status) {
    // At most one button gets a colour: "burned" gives "danger" to the second and an empty variant
    // to the other three, and a status outside the four colours none.
    auto variant = [&](const QString& st, const QString& v) { return status == st ? v : QString(); };
    return {button(u"passed"_s, u"✅ Geçti"_s, variant(u"passed"_s, u"profit"_s)),
            button(u"burned"_s, u"💥 Yandı"_s, variant(u"burned"_s, u"danger"_s)),
            button(u"pending"_s, u"⏳"_s, variant(u"pending"_s, u"gold"_s), u"Bekliyor"_s),
            button(u"skipped"_s, u"🚫"_s, variant(u"skipped"_s, u"cash"_s), u"İptal / Basılmadı (Atla)"_s)};
}

const QList<uikit::RowButton>& action_buttons() {
    // Built on the first call and shared by all rows, since these buttons, unlike the status ones,
    // don't depend on the row.
    static const QList<uikit::RowButton> buttons{
        button(u"edit"_s, u"✏️"_s, QString(), u"Detaylı Düzenle (Trina, Not, Seviye...)"_s),
        button(u"copy"_s, u"📋"_s, QString(), u"Bu İtemden +1 Adet Daha Ekle"_s),
        button(u"delete"_s, u"🗑️"_s, u"danger"_s, u"Çantadan Çıkar"_s)};
    return buttons;
}

} // namespace

widgets::RowButtonsLook row_buttons_look() {
    widgets::RowButtonsLook look;
    look.margins = QMargins(3, 4, 3, 4);
    look.width = widgets::RowButtonsLook::Width::Shared;
    look.cell_background = false;
    return look;
}

// ---------------------------------------------------------------- bag

BagModel::BagModel(QObject* parent)
    : RecordsModel({u"#"_s, u"İTEM"_s, u"MALİYET (M)"_s, u"ANVİL SONUCU"_s, u"HEDEF + / SATIŞ (M)"_s,
                    u"PAZAR ÇARI & İŞLEM"_s, u"YÜKLENEN MALİYET / KÂR"_s, u"İŞLEM"_s},
                   parent) {}

void BagModel::reset_rows(QList<BagRow> rows) {
    QVariantList items;
    items.reserve(rows.size());
    for (const BagRow& r : rows)
        items.append(QVariant(r.item));
    // The items are copied out above before the rows are moved away, and the rows are in place
    // before the base resets, so a cell asked for during the reset already comes from the new
    // list.
    m_rows = std::move(rows);
    RecordsModel::reset_rows(std::move(items));
}

QVariant BagModel::cell(int row, int column, int role) const {
    const BagRow& r = m_rows.at(row);
    if (role == uikit::ROW_BUTTONS_ROLE) {
        // Without an active session's editors a row gets no buttons in either column, only its
        // painted cells.
        if (!r.has_cost) return {};
        if (column == 3) return uikit::row_buttons_value(status_buttons(r.status));
        if (column == 7) return uikit::row_buttons_value(action_buttons());
        return {};
    }
    return r.cells[column].value(role);
}

int BagModel::index_of(qint64 iid) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).iid == iid) return i;
    return -1;
}

BagRow* BagModel::row_of(qint64 iid) {
    const int i = index_of(iid);
    // The pointer leads into the stored list, so it must not be kept past the next reset_rows.
    return i < 0 ? nullptr : &m_rows[i];
}

const BagRow* BagModel::row_of(qint64 iid) const {
    const int i = index_of(iid);
    return i < 0 ? nullptr : &m_rows.at(i);
}

QList<qint64> BagModel::ids() const {
    QList<qint64> out;
    out.reserve(m_rows.size());
    for (const BagRow& r : m_rows)
        out.append(r.iid);
    return out;
}

void BagModel::metrics_changed() {
    // In an empty table the last row would be -1, which gives no valid index to signal.
    if (m_rows.isEmpty()) return;
    Q_EMIT dataChanged(index(0, 6), index(static_cast<int>(m_rows.size()) - 1, 6));
}

void BagModel::item_cell_changed(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    Q_EMIT dataChanged(index(row, 1), index(row, 1));
}

// ---------------------------------------------------------------- sessions

SessionListModel::SessionListModel(QObject* parent) : RecordsModel({QString()}, parent) {}

void SessionListModel::reset_rows(QList<SessionRow> rows) {
    QVariantList records;
    records.reserve(rows.size());
    for (const SessionRow& r : rows)
        records.append(QVariantMap{{u"id"_s, r.id}});
    m_rows = std::move(rows);
    RecordsModel::reset_rows(std::move(records));
}

int SessionListModel::index_of(qint64 id) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).id == id) return i;
    return -1;
}

void SessionListModel::replace_row(int row, SessionRow r) {
    // The list may have been refilled since the caller looked up the row: if row 2 now holds id 9,
    // a new drawing of id 7 is dropped and no view is told.
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).id != r.id) return;
    m_rows[row] = std::move(r);
    Q_EMIT dataChanged(index(row, 0), index(row, 0));
}

QVariant SessionListModel::cell(int row, int column, int role) const {
    Q_UNUSED(column)
    if (role == Qt::UserRole) return m_rows.at(row).id;
    return m_rows.at(row).cell.value(role);
}

} // namespace forgeboard
