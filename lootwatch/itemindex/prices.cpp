/*
 * Answers default prices from the catalog in two ways that part on repeated names: the single
 * lookup trims, folds case and takes the first row, while the full table keeps names as written
 * and ends with the last row's price.
 */
#include "itemindex/itemindex.h"

#include "core/text.h"

#include <QHash>

namespace itemindex {

namespace {

// Lower-cased name -> price of its first row; same answers as walking the table in order.
const QHash<QString, qint64>& first_row_prices() {
    static const QHash<QString, qint64> index = [] {
        QHash<QString, qint64> h;
        for (const FarmCatalogRow& row : KO_ITEMS_DATA()) {
            const QString key = core::lower(row.name);
            if (!h.contains(key)) h.insert(key, row.default_price);
        }
        return h;
    }();
    return index;
}

} // namespace

qint64 get_default_price(const std::optional<QString>& item_name) {
    if (!item_name || item_name->isEmpty()) return DEFAULT_ITEM_PRICE;
    const QString key = core::lower(core::strip(*item_name));
    return first_row_prices().value(key, DEFAULT_ITEM_PRICE);
}

core::OrderedMap get_default_item_prices_dict() {
    core::OrderedMap prices;
    // Inserting a repeated name replaces its price but leaves the key at its first position.
    for (const FarmCatalogRow& row : KO_ITEMS_DATA())
        prices.insert(row.name, row.default_price);
    return prices;
}

} // namespace itemindex
