#pragma once
// What the upgrade tab shows and sends, computed from records alone (no widgets), so that texts,
// bodies and selections are tested without a window.
#include "forgeboard/models.h"
#include "merchant/session_metrics.h"

#include "core/records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace forgeboard {

// ---------------------------------------------------------------- reading records

// A positive whole-number id, as a request path needs it; nothing for anything else.
std::optional<qint64> read_id(const QVariant& value);
// True when the stored id is a number equal to `id` (its text form never matches).
bool id_matches(const QVariant& value, qint64 id);
// The item's status, "pending" when it has none.
QString item_status(const QVariantMap& item);
bool is_active_session(const QVariantMap& sess);
// The coins of an "M" field that was given `stored`: the stored amount exactly while the field
// shows the text written for it (that text may round it), else what the typed text reads.
qint64 field_coins(const QString& text, qint64 stored);

// ---------------------------------------------------------------- texts

// A tool tip that shows record text as written: text that Qt would take for markup is escaped.
QString plain_tip(const QString& text);
// printf-style fixed decimals ("%.0f", "%+.1f"); ties of the binary value go to even.
QString fmt_fixed(double value, int decimals, bool sign = false);

// ---------------------------------------------------------------- stock choices

struct OfferedLot {
    QVariant inv;    // the lot as the state's list holds it (read it through core::RecordRef)
    qint64 free = 0; // pieces left that no open session's bag holds
};
// Stock lots with free pieces, on the server filter ("ALL": every server), in stored order. Every
// item of an open session's bag that names a lot holds one of its pieces, whatever its mark.
QList<OfferedLot> offered_stock(const QVariantList& inventory, const QVariantList& sessions,
                                const QString& srv_f);
// "[server] level name (free Adet • price)".
QString stock_choice_text(core::RecordRef inv, qint64 free, const QString& unit);

// ---------------------------------------------------------------- sidebar

struct SidebarCounts {
    int all = 0;
    int active = 0;
    int completed = 0;
};
SidebarCounts count_sessions(const QList<QVariantMap>& server_sessions);
// The sidebar row of one session (three lines, tool tip, combo text); computes its metrics.
SessionRow session_row(const QVariantMap& sess, const QString& unit);
// The hint under the list.
QString sidebar_hint(const SidebarCounts& counts);

// ---------------------------------------------------------------- bodies

// The level a lot pulled from stock starts at: its own, "+6" when it has none.
QString pull_from_level(const QVariantMap& inv);
// The level an automatic target takes a piece at `from` to; nothing when `from` is the highest
// level there is (+10 or Reb +21, and beyond), which no proposed level goes above.
std::optional<QString> auto_target_level(const QString& from);
// The body of adding one stock piece to a bag (10 keys). `chosen_to` is the pull target ("" for
// the proposed level), `panel_char` the closing panel's character.
QVariantMap pull_body(const QVariantMap& inv, const QString& chosen_to, const QString& panel_char);
// The body of copying a bag item (12 keys, quantity 1, no status, disposition or stock link).
QVariantMap copy_body(const QVariantMap& source);

// ---------------------------------------------------------------- finalisation

// The session as the service will book it: the stored session with the finalize body's closing
// figures in place.
QVariantMap session_with_closing(const QVariantMap& sess, const QVariantMap& finalize_body);
// The lines of the summary the user confirms before finalising.
QStringList finalize_summary(const QVariantMap& sess, const merchant::SessionMetrics& m,
                             const QVariantMap& settings, const QString& unit, const QString& default_char);

// ---------------------------------------------------------------- single page

struct SinglePreviewInput {
    qint64 base = 0;
    qint64 scroll_qty = 0;
    qint64 scroll_unit = 0;
    qint64 extra = 0;
    qint64 sell = 0;
    bool pass = true;
    double tax = 3.0;
    QString unit = QStringLiteral("M");
    QString server;
    QVariantMap settings;
};
qint64 single_total(const SinglePreviewInput& in);
QString single_preview_text(const SinglePreviewInput& in);

} // namespace forgeboard
