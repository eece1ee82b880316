#pragma once
// Item icons and the merchant item catalog (built-in rows from the shipped data file, then the
// user's custom items).
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace icons {

const QStringList& CATEGORIES();     // category texts, in filter order ("Silah" first)
const QStringList& UPGRADE_LEVELS(); // "+0" .. "+10", then "Reb +1" .. "Reb +21"
const QStringList& SCROLL_OPTIONS(); // upgrade scroll names; the first is the default

// The built-in catalog: CatalogItem records {name, category, sub, upg, kc, custom_image ""},
// loaded once from the shipped data file on first use.
const QVariantList& builtin_items();

// Built-in rows first, then one row per custom item: {name, category, sub, upg, kc, custom_image,
// isCustom: true, id}.
QVariantList get_merged_items(const QVariantList& custom_items);

// The CatalogItem of that name (custom items first, then the built-in catalog; exact name, then
// case-insensitive), or an empty record when none has it.
QVariantMap lookup_catalog_item(const QString& name, const QVariantList& custom_items);

// The item's picture: the custom image when it is a readable data URI of at most 512 KiB, else a
// badge painted from the category and the level. Cached per (name, category, level, image, size).
QIcon get_item_icon(const QString& name, const QString& category, const QString& level,
                    const QString& custom_image = QString(), int size = 30);

} // namespace icons
