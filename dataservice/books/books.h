#pragma once
// The write requests of the merchant data, by family; each runs inside one write (Work) and
// throws Refusal to leave everything as it was.
#include "dataservice/work.h"
#include "merchant/validate.h"

#include <functional>

namespace dataservice::detail {

// Deletes a record that must exist.
void drop_record(Work& w, merchant::Kind kind, qint64 id);

// Stock and sales (stock_sales.cpp)
void post_inventory(Work& w, const merchant::Body& b);
void put_inventory(Work& w, qint64 id, const merchant::Body& b);
void sell_inventory(Work& w, qint64 id, const merchant::Body& b);
void quick_flip(Work& w, const merchant::Body& b);
void assign_inventory(Work& w, qint64 id, const merchant::Body& b);
void put_sale(Work& w, qint64 id, const merchant::Body& b);
void delete_sale(Work& w, qint64 id);

// Merchant characters (characters.cpp)
void post_char(Work& w, const merchant::Body& b);
void put_char(Work& w, qint64 id, const merchant::Body& b);

// Single upgrades and losses (upgrades_losses.cpp)
void post_upgrade(Work& w, const merchant::Body& b);
void put_upgrade(Work& w, qint64 id, const merchant::Body& b);
void delete_upgrade(Work& w, qint64 id);
void save_loss(Work& w, qint64 id, const merchant::Body& b); // id 0 creates

// Bulk sessions and their bags (sessions.cpp)
void post_session(Work& w, const merchant::Body& b);
void put_session(Work& w, qint64 sid, const merchant::Body& b);
void post_item(Work& w, qint64 sid, const merchant::Body& b);
void put_item(Work& w, qint64 sid, qint64 iid, const merchant::Body& b);
void delete_item(Work& w, qint64 sid, qint64 iid);
void bulk_status(Work& w, qint64 sid, const merchant::Body& b);
void clone_session(Work& w, qint64 sid);
void finalize_session(Work& w, qint64 sid, const merchant::Body& b);
void reopen_session(Work& w, qint64 sid);

// Reference records: price archive, price book, custom items, capital movements (reference.cpp)
void save_price(Work& w, qint64 id, const merchant::Body& b);
void save_watch(Work& w, qint64 id, const merchant::Body& b);
void save_custom(Work& w, qint64 id, const merchant::Body& b);
void save_capital(Work& w, qint64 id, const merchant::Body& b);

// Settings, reset and import (settings_import.cpp)
void post_settings(Work& w, const merchant::Body& b);
void check_reset(const merchant::Body& b); // before the backup: a selection that names nothing is refused
void reset_data(Work& w, const merchant::Body& b);
// Ids of an import stay far below MAX_ID, so that ids given after it never run out.
inline constexpr qint64 MAX_IMPORT_ID = 999'999'999'999LL;
// Validation of an import document, done whole before the backup and before anything is written
// (import_check.cpp).
void check_import(const merchant::Body& doc, const QString& unit);
// `checked`: check_import passed on the same document under the unit of `w` already.
void import_data(Work& w, const merchant::Body& doc, bool checked = false);
// Runs part(from, to) over [0, n) in parts, on a few threads when n is large (for work that reads
// the document and keeps nothing it allocates). A part that throws ends the parts after it; what
// the first part in order threw is thrown here.
void in_parts(qsizetype n, const std::function<void(qsizetype, qsizetype)>& part);

} // namespace dataservice::detail
