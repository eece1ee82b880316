#pragma once
// Item badges of the mini bar and its pin dialog: an emoji, a short label and a colour per item.
#include <QList>
#include <QString>

#include <utility>

namespace harvestdesk {

struct ItemBadge {
    QString symbol; // one emoji, possibly followed by U+FE0F
    QString short_; // short label
    QString color;  // "#rrggbb", lower case
    bool operator==(const ItemBadge&) const = default;
};

// The 18 hand-made badges, keyed by exact item name, in table order.
const QList<std::pair<QString, ItemBadge>>& ITEM_SYMBOL_MAP();

// The table's badge for one of its exact names; otherwise the keyword rules for emoji and colour
// and a label made from the significant words of the name.
ItemBadge get_item_badge_info(const QString& item_name);

} // namespace harvestdesk
