#pragma once
// The farm side's built-in item catalog and the matcher that turns recognised chat text into known
// item names. Everything here is pure, keeps no state and may be called from any thread.
#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>
#include <string_view>

namespace itemindex {

// One catalog row: the name as the game's chat writes it, a Turkish category label, a default unit
// price in coins.
struct FarmCatalogRow {
    QString name;
    QString category;
    qint64 default_price = 0;
};

// The 653 catalog rows in catalog order. Names repeat on purpose; the order is part of the contract
// (first-row lookups, the first 80 rows in the pin dialog). Built on first use, never changed.
const QList<FarmCatalogRow>& KO_ITEMS_DATA();

// The price answered for a name the catalog does not hold.
inline constexpr qint64 DEFAULT_ITEM_PRICE = 100000;

// Price of the first row whose lower-cased name equals the trimmed, lower-cased `item_name`;
// DEFAULT_ITEM_PRICE for an absent, empty or unknown name. Inner white space is not collapsed.
qint64 get_default_price(const std::optional<QString>& item_name);

// A new map name -> default price (qint64) over the whole table: 643 entries in the order of each
// name's first row, the price of its last row (so it differs from get_default_price for repeats).
core::OrderedMap get_default_item_prices_dict();

// Ratcliff/Obershelp similarity of `a` to `b` (2 x matched code points / total length, 1.0 for two
// empty texts). Not symmetric: ties in block matching favour the earliest block in `a`, then in
// `b`; when `b` has 200 code points or more its very frequent characters do not seed blocks.
double ratio(const QString& a, const QString& b);
double ratio(std::u32string_view a, std::u32string_view b);

// Names of caller list entries: a text stays as it is, a list takes its first element, any other
// value its text form. Throws std::invalid_argument for an empty list entry (it has no name).
QStringList item_entry_names(const QVariantList& entries);

// Maps recognised text to a known item name: exact (case-ignoring) hits in `existing_items`,
// `slot_items`, then the catalog; otherwise the best weighted fuzzy candidate when it scores at
// least 0.65 (slot names weigh 1.2, existing names 1.35). Returns the name as its list writes it.
// Without a match it returns the cleaned input, or nothing when `strict`. An absent or empty input
// comes back as it is (nothing when `strict`); a trimmed input under 2 characters gives "" (nothing
// when `strict`). List entries are names; trimmed, empty ones skipped.
std::optional<QString> find_canonical_item(const std::optional<QString>& detected_name,
                                           const QStringList& existing_items = {},
                                           const QStringList& slot_items = {}, bool strict = false);

// The same answer computed the plain way, every candidate scored in table order without bounds.
// Kept for tests and benchmarks that check the fast path against it.
std::optional<QString> find_canonical_item_reference(const std::optional<QString>& detected_name,
                                                     const QStringList& existing_items = {},
                                                     const QStringList& slot_items = {}, bool strict = false);

} // namespace itemindex
