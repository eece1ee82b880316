/*
 * Holds the tab's rules and wording without any widgets: it reads ids, works out free stock,
 * writes session rows and summaries, and builds the field maps for new session items. Functions
 * take records as variant maps and return new values, leaving their input unchanged. Session
 * figures come from the merchant metrics, either computed here for a row or passed in for the
 * finalisation summary. Ids pass through read_id nearly everywhere, so one rule decides which are
 * usable.
 */
#include "forgeboard/logic.h"

#include "core/keys.h"
#include "core/records.h"
#include "core/rules.h"
#include "core/text.h"
#include "merchant/amount_text.h"
#include "merchant/money.h"

#include <QHash>
#include <QTextDocument>

#include <climits>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace forgeboard {

// ---------------------------------------------------------------- reading records

std::optional<qint64> read_id(const QVariant& value) {
    // Accepts whole numbers from 1 up and gives nothing for the rest, so callers never meet a zero
    // or negative id. A double 12.0 gives 12, while 12.5, 0 and NaN give nothing.
    if (!core::is_number(value)) return std::nullopt;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // The 9e15 limit lies just under 2^53, up to which a double holds each whole number
        // exactly. Beyond that, two different ids could read as the same one.
        if (!std::isfinite(d) || d != std::trunc(d) || d < 1 || d > 9e15) return std::nullopt;
        return static_cast<qint64>(d);
    }
    // Such a value has no qint64 form, so it is refused before the conversion below.
    if (value.typeId() == QMetaType::ULongLong && value.toULongLong() > static_cast<quint64>(LLONG_MAX))
        return std::nullopt;
    const qint64 id = value.toLongLong();
    if (id < 1) return std::nullopt;
    return id;
}

// Doubles are compared as doubles because converting to an integer would lose the fraction, and
// 12.5 could then match a real id. Unlike read_id, this sets no lower limit on the value.
bool id_matches(const QVariant& value, qint64 id) {
    if (!core::is_number(value)) return false;
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return value.toDouble() == static_cast<double>(id);
    return value.toLongLong() == id;
}

// An item without a status counts as pending, whereas a session without one does not count as
// active.
QString item_status(const QVariantMap& item) {
    return core::text(item, core::keys::status, u"pending"_s);
}

bool is_active_session(const QVariantMap& sess) {
    return core::text(sess, core::keys::status) == u"active"_s;
}

qint64 field_coins(const QString& text, qint64 stored) {
    // The displayed text may carry fewer digits than the stored amount. If it still equals what
    // the stored amount formats to, the field was not changed, and returning the stored value
    // avoids saving a rounded one. Anything else is parsed as millions.
    if (stored > 0 && text == merchant::_fmt_m_input(stored)) return stored;
    return merchant::to_coins(text, u"M"_s);
}

// ---------------------------------------------------------------- texts

QString plain_tip(const QString& text) {
    // Qt tooltips switch to rich text when the text looks like markup, so a title containing "<b>"
    // would lose its tags. Only such text is escaped and wrapped; the rest passes through as it
    // is.
    if (text.isEmpty() || !Qt::mightBeRichText(text)) return text;
    QString html = text.toHtmlEscaped();
    // Line breaks are replaced after escaping, otherwise the inserted tags would be escaped too.
    html.replace(u'\n', u"<br>"_s);
    return u"<p style='white-space:pre'>"_s + html + u"</p>"_s;
}

QString fmt_fixed(double value, int decimals, bool sign) {
    char buf[64];
    // NaN and infinity print as zero, so no "nan" or "inf" reaches the page. With two decimals and
    // a sign, 3.14159 gives "+3.14" and NaN gives "+0.00".
    if (!std::isfinite(value)) value = 0.0;
    std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", decimals, value);
    return QString::fromLatin1(buf);
}

// ---------------------------------------------------------------- stock choices

QList<OfferedLot> offered_stock(const QVariantList& inventory, const QVariantList& sessions,
                                const QString& srv_f) {
    // Counts, per stock lot, the items in active sessions that came from it. Each item counts as
    // one unit whatever its own status is, and a session that is no longer active holds nothing.
    QHash<qint64, qint64> held;
    for (const QVariant& s : sessions) {
        const QVariantMap sess = s.toMap();
        if (!is_active_session(sess)) continue;
        for (const QVariant& it : core::list(sess, core::keys::items))
            if (const auto src = read_id(it.toMap().value(u"source_inventory_id"_s))) ++held[*src];
    }
    QList<OfferedLot> out;
    for (const QVariant& v : inventory) {
        const core::RecordRef inv(v);
        const std::optional<qint64> id = read_id(inv.value(core::keys::id));
        // A lot with 5 remaining and 2 items in active sessions offers 3. A lot without a readable
        // id cannot be matched to items, so it offers its full remainder.
        const qint64 free = core::integer(inv, core::keys::remaining_qty) - (id ? held.value(*id) : 0);
        // The test also drops lots where more items are held than remain, so a negative count is
        // never offered.
        if (free <= 0) continue;
        if (srv_f != u"ALL"_s) {
            // Lots without a server name are offered under "ALL" only.
            if (core::is_missing(inv, core::keys::server_name)) continue;
            if (core::text(inv, core::keys::server_name) != srv_f) continue;
        }
        out.append({v, free});
    }
    return out;
}

// Shows the free count from offered_stock, not the lot's stored remainder, so the number agrees
// with what can still be pulled.
QString stock_choice_text(core::RecordRef inv, qint64 free, const QString& unit) {
    return u"["_s + core::text(inv, core::keys::server_name) + u"] "_s +
           core::text(inv, core::keys::upgrade_level) + u' ' + core::text(inv, core::keys::item_name) +
           u" ("_s + merchant::format_count(free) + u" Adet • "_s +
           merchant::format_money(core::integer(inv, core::keys::buy_unit_coins), unit) + u')';
}

// ---------------------------------------------------------------- sidebar

SidebarCounts count_sessions(const QList<QVariantMap>& server_sessions) {
    SidebarCounts c;
    c.all = static_cast<int>(server_sessions.size());
    // A session with another status is counted in `all` only, so `all` can be larger than the
    // other two together.
    for (const QVariantMap& s : server_sessions) {
        const QString st = core::text(s, core::keys::status);
        if (st == u"active"_s)
            ++c.active;
        else if (st == u"completed"_s)
            ++c.completed;
    }
    return c;
}

SessionRow session_row(const QVariantMap& sess, const QString& unit) {
    SessionRow row;
    // read_id never returns 0, so 0 marks a row whose session has no usable id.
    row.id = read_id(sess.value(core::keys::id)).value_or(0);
    row.active = is_active_session(sess);
    const QString icon = row.active ? u"🟢"_s : u"✅"_s;
    const merchant::SessionMetrics m = merchant::compute_session_metrics(sess);
    const qsizetype n_items = core::list(sess, core::keys::items).size();
    const qsizetype p = m.passed.size(), b = m.burned.size(), w = m.pending.size();

    // With nothing bought, a plain "0 BUS" replaces the used/bought pair.
    const QString scroll =
        m.bought_bus == 0 ? u"0 BUS"_s
                          : QString::number(m.used_bus) + u'/' + QString::number(m.bought_bus) + u" BUS"_s;
    QStringList parts{QString::number(n_items) + u" item"_s};
    // Zero counts are left out, and skipped items are not listed. Six items with 3 passed, 1
    // burned, 1 pending and 1 skipped read "6 item (3✅ 1💥 1⏳)".
    if (p || b || w) {
        QStringList counts;
        if (p) counts << QString::number(p) + u"✅"_s;
        if (b) counts << QString::number(b) + u"💥"_s;
        if (w) counts << QString::number(w) + u"⏳"_s;
        parts << u"("_s + counts.join(u' ') + u')';
    }
    QString money;
    // The order matters: a profit is shown only when something passed and has a sale value, then
    // the cost if there is any. A session with neither is shown as being prepared.
    if (p > 0 && m.gross_sell > 0)
        money = u"Net: "_s + merchant::format_money(m.est_net, unit, true);
    else if (m.total_cost > 0)
        money = u"Maliyet: "_s + merchant::format_money(m.total_cost, unit);
    else
        money = u"Hazırlanıyor"_s;

    const QString title_line = core::text(sess, u"title"_s, u"Seans"_s);
    const QString server = core::text(sess, core::keys::server_name);
    const QString completed_at = core::text(sess, u"completed_at"_s);
    QString line3 = u"   "_s + money;
    // Only a session that is not active shows its completion time, cut to 16 characters.
    if (!row.active && !completed_at.isEmpty()) line3 += u" • "_s + completed_at.left(16);
    row.cell.text = icon + u' ' + title_line + u"  ["_s + server + u"]\n"_s + u"   "_s + parts.join(u' ') +
                    u" • "_s + scroll + u'\n' + line3;

    const QString title = core::text(sess, u"title"_s);
    const QString status_text = row.active ? u"Aktif"_s : u"Tamamlandı ("_s + completed_at + u')';
    // The title is free text, so the whole tooltip goes through plain_tip to be shown literally.
    row.cell.tooltip = plain_tip(title + u" ["_s + server + u"]\nDurum: "_s + status_text +
                                 u"\nToplam Maliyet: "_s + merchant::format_money(m.total_cost, unit) +
                                 u" • Net Satış: "_s + merchant::format_money(m.net_sell, unit) +
                                 u"\nTahmini Net Kâr: "_s + merchant::format_money(m.est_net, unit, true));
    row.combo_text =
        icon + u' ' + title + u" ["_s + server + u"] ("_s + QString::number(n_items) + u" item)"_s;
    return row;
}

QString sidebar_hint(const SidebarCounts& c) {
    if (c.active > 0)
        return u"🟢 "_s + QString::number(c.active) +
               u" aktif seans var. Bitince 'Seansı Tamamla'ya bas."_s;
    if (c.completed > 0) return u"✅ Tüm seanslar tamamlandı. Yeni seans açabilir veya kopyalayabilirsin."_s;
    return u"💡 İlk toplu upgrade seansını yukarıdan başlat."_s;
}

// ---------------------------------------------------------------- bodies

QString pull_from_level(const QVariantMap& inv) {
    // pull_body takes its starting level from here, so a lot without a level is pulled as +6.
    return core::text_or(inv, core::keys::upgrade_level, u"+6"_s);
}

std::optional<QString> auto_target_level(const QString& from) {
    // Gives nothing when the suggestion does not rank above the starting level, as when the next
    // level comes back unchanged. If the starting level has no rank, the comparison means nothing
    // and the suggestion is kept.
    const QString to = merchant::_suggest_next_level(from);
    const int f = core::rules::level_rank(from);
    if (f >= 0 && core::rules::level_rank(to) <= f) return std::nullopt;
    return to;
}

QVariantMap pull_body(const QVariantMap& inv, const QString& chosen_to, const QString& panel_char) {
    // Builds the fields for moving a single unit from a lot into a session, so the quantity is 1
    // and the base cost is the lot's unit price. An explicitly chosen target level goes in as
    // given; an empty one is replaced by the suggested next level.
    const QString from = pull_from_level(inv);
    const QString to = chosen_to.isEmpty() ? merchant::_suggest_next_level(from) : chosen_to;
    // The lot's own character comes first, and the panel's choice fills in only when the lot has
    // none.
    QString ch = core::text(inv, core::keys::merchant_char);
    if (ch.isEmpty()) ch = panel_char;
    return QVariantMap{{u"source_inventory_id"_s, read_id(inv.value(core::keys::id)).value_or(0)},
                       {u"item_name"_s, core::text(inv, core::keys::item_name)},
                       {u"category"_s, core::text(inv, core::keys::category, u"Silah"_s)},
                       {u"from_level"_s, from},
                       {u"to_level"_s, to},
                       {u"qty"_s, 1},
                       {u"base_cost_coins"_s, core::integer(inv, core::keys::buy_unit_coins)},
                       {u"target_merchant_char"_s, ch},
                       {u"custom_image"_s, core::text(inv, core::keys::custom_image)},
                       {u"notes"_s, core::text_or(inv, core::keys::notes, u"Stoktan aktarıldı"_s)}};
}

QVariantMap copy_body(const QVariantMap& src) {
    // Defaults apply only when the key is absent. A category stored as an empty text is copied as
    // empty and does not become "Silah".
    auto text = [&](const QString& k, const QString& def) {
        return src.contains(k) ? core::text(src, k) : def;
    };
    // The copy is a single unit whatever quantity the source had. It carries no
    // source_inventory_id, so offered_stock does not count it against a lot, and no status or
    // outcome comes along.
    return QVariantMap{{u"item_name"_s, text(u"item_name"_s, QString())},
                       {u"category"_s, text(u"category"_s, u"Silah"_s)},
                       {u"from_level"_s, text(u"from_level"_s, u"+3"_s)},
                       {u"to_level"_s, text(u"to_level"_s, u"+7"_s)},
                       {u"qty"_s, 1},
                       {u"base_cost_coins"_s, core::integer(src, u"base_cost_coins"_s)},
                       {u"target_sell_coins"_s, core::integer(src, u"target_sell_coins"_s)},
                       {u"item_extra_name"_s, text(u"item_extra_name"_s, QString())},
                       {u"item_extra_coins"_s, core::integer(src, u"item_extra_coins"_s)},
                       {u"target_merchant_char"_s, text(u"target_merchant_char"_s, QString())},
                       {u"custom_image"_s, text(u"custom_image"_s, QString())},
                       {u"notes"_s, text(u"notes"_s, QString())}};
}

// ---------------------------------------------------------------- finalisation

QVariantMap session_with_closing(const QVariantMap& sess, const QVariantMap& body) {
    // Works on a copy with the body's values laid over the stored ones, so the caller's session
    // stays as it was. The sync_char_cash key is not taken over from the body.
    QVariantMap s = sess;
    for (auto it = body.constBegin(); it != body.constEnd(); ++it)
        if (it.key() != u"sync_char_cash"_s) s.insert(it.key(), it.value());
    return s;
}

// Writes the summary line by line from ready-made figures. `m` must be computed from the same
// `sess`, because costs and prices are looked up by the items' ids.
QStringList finalize_summary(const QVariantMap& sess, const merchant::SessionMetrics& m,
                             const QVariantMap& settings, const QString& unit, const QString& default_char) {
    // The fallback name also feeds the TL conversion below, so the heading and the converted
    // amount refer to the same server.
    const QString server = core::text(sess, core::keys::server_name, u"Atlas"_s);
    QStringList lines;
    lines << u"Seans: "_s + core::text(sess, u"title"_s) + u" ["_s + server + u']';
    lines << u"Harcanan BUS: "_s + QString::number(m.used_bus) + u" / "_s + QString::number(m.bought_bus) +
                 u" ("_s + merchant::format_money(m.total_bus_coins, unit) + u')';
    lines << u"Toplam Seans Maliyeti: "_s + merchant::format_money(m.total_cost, unit) + u" ("_s +
                 merchant::format_tl(m.total_cost, settings, server) + u')';
    QString result = u"Sonuç: "_s + QString::number(m.passed.size()) + u" Geçti • "_s +
                     QString::number(m.burned.size()) + u" Yandı"_s;
    // Skipped items are mentioned only when there are some; pending ones do not appear in this
    // line.
    if (!m.skipped.isEmpty()) result += u" • "_s + QString::number(m.skipped.size()) + u" İptal"_s;
    lines << result << QString();
    if (!m.passed.isEmpty()) {
        lines << u"📦 Sisteme Eklenecek Geçen İtemler:"_s;
        // At most 8 items are written out, which keeps the text short. With 11 passed, 8 lines
        // follow and then a line saying 3 more.
        for (qsizetype i = 0; i < m.passed.size() && i < 8; ++i) {
            const QVariantMap it = m.passed.at(i).toMap();
            const qint64 iid = read_id(it.value(core::keys::id)).value_or(0);
            QString dest;
            if (core::text(it, u"sell_disposition"_s) == u"sold_immediately"_s) {
                dest = u"Satışlara"_s;
            } else {
                // The destination falls back from the item's own character to the default one,
                // then to the general stock. Items sold immediately skip this because they go to
                // the sales.
                QString ch = core::text(it, u"target_merchant_char"_s);
                if (ch.isEmpty()) ch = default_char;
                if (ch.isEmpty()) ch = u"Genel Stok"_s;
                dest = u"Stok ("_s + ch + u')';
            }
            // An item whose id cannot be read, or is not in the figures, is looked up with 0 as
            // fallback and does not stop the list.
            QString line = u"  • "_s + core::text(it, u"to_level"_s) + u' ' +
                           core::text(it, core::keys::item_name) + u" → "_s + dest + u" | Maliyet: "_s +
                           merchant::format_money(m.loaded_cost_by_id.value(iid, 0), unit);
            const qint64 sell = m.sell_by_id.value(iid, 0);
            if (sell > 0) line += u" | Satış: "_s + merchant::format_money(sell, unit);
            lines << line;
        }
        if (m.passed.size() > 8)
            lines << u"  ... ve "_s + QString::number(m.passed.size() - 8) + u" item daha"_s;
    } else {
        lines << u"💥 Geçen item yok — "_s + merchant::format_money(m.total_cost, unit) +
                     u" toplam zarar olarak işlenecek."_s;
    }
    // The sale line needs both a passed item and a sale value; without prices the summary ends at
    // the item list.
    if (!m.passed.isEmpty() && m.gross_sell > 0) {
        lines << QString();
        lines << u"Net Satış (%"_s + core::fmt_g(m.tax_rate) + u" vergi): "_s +
                     merchant::format_money(m.net_sell, unit) + u"  |  Tahmini Net Kâr: "_s +
                     merchant::format_money(m.est_net, unit, true);
    }
    return lines;
}

// ---------------------------------------------------------------- single page

qint64 single_total(const SinglePreviewInput& in) {
    // Saturating arithmetic keeps huge typed amounts at the limit of the type, where plain
    // arithmetic would overflow. A base of 100, 3 scrolls at 20 and an extra of 5 give 165.
    return core::sat_add(core::sat_add(in.base, core::sat_mul(in.scroll_qty, in.scroll_unit)), in.extra);
}

// Both outcomes start from single_total: a pass shows it as the cost, a burn as the loss. The
// result is rich text, so the TL part is escaped before it is joined in.
QString single_preview_text(const SinglePreviewInput& in) {
    const qint64 total = single_total(in);
    const QString money = merchant::format_money(total, in.unit);
    if (in.pass) {
        QString text = u"Toplam Maliyet: <b>"_s + money + u"</b> ("_s +
                       merchant::format_tl(total, in.settings, in.server).toHtmlEscaped() + u')';
        // Profit appears only once a sale price is entered. The full total is the cost of the one
        // unit sold, and the tax is applied in the sale preview.
        if (in.sell > 0) {
            const merchant::SalePreview sp = merchant::calc_sale_preview(total, in.sell, 1, in.tax);
            text += u" • Tahmini Net Kâr: <b>"_s + merchant::format_money(sp.net_profit, in.unit, true) +
                    u"</b>"_s;
        }
        return text;
    }
    // The whole total is lost on a burn, so the TL amount is converted from its negative: 165
    // becomes -165.
    return u"Yanma Zararı: <b>"_s + merchant::format_deduction(total, in.unit) + u"</b> ("_s +
           merchant::format_tl(core::sat_mul(total, -1), in.settings, in.server, true).toHtmlEscaped() + u')';
}

} // namespace forgeboard
