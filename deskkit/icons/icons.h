#pragma once
// Item icons and the merchant item catalog (built-in rows from the shipped data file, then the
// user's custom items).
#include <QIcon>
#include <QImage>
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

// Built-in rows first, then one row per custom item (CustomItemEntry; entries that are no record are
// skipped): {name, category ("Diğer" when empty), sub (its sub_type, "Özel" when empty), upg (its
// default_upg), kc (its kc_price), custom_image, isCustom: true, id (when the entry has one)}.
QVariantList get_merged_items(const QVariantList& custom_items);

// The CatalogItem of that name (trimmed), or an empty record when none has it. An exact name wins
// over a case-insensitive one; at each step custom items come before the built-in catalog.
QVariantMap lookup_catalog_item(const QString& name, const QVariantList& custom_items);

// The picture of a "data:image/...;base64," text; a null image for anything unreadable, over
// 512 KiB decoded or larger than 4096 pixels a side.
QImage decode_data_uri(const QString& uri);

// The item's picture: the custom image when it is a readable data URI of at most 512 KiB, else a
// badge painted from the category and the level. Cached per (name, category, level, image, size).
// A null icon when no QGuiApplication runs. GUI thread only.
QIcon get_item_icon(const QString& name, const QString& category, const QString& level,
                    const QString& custom_image = QString(), int size = 30);

} // namespace icons
