/*
 * Defines the texts under which records are looked up as shared string constants, so code that
 * writes a field and code that reads it use the same spelling. A lookup matches the key text
 * exactly, case included, and a misspelt or renamed key reads as an absent one: the reader then
 * quietly returns its default. Changing a text here therefore cuts off records already stored
 * under the old one. Being inline, each constant is one object shared by the whole program.
 */
#pragma once
// Record keys that many files use, named once.
#include <QString>

namespace core::keys {

// AppState
inline const QString settings = QStringLiteral("settings");
inline const QString inventory = QStringLiteral("inventory");
inline const QString sales = QStringLiteral("sales");
inline const QString merchant_chars = QStringLiteral("merchant_chars");
inline const QString upgrade_sessions = QStringLiteral("upgrade_sessions");
inline const QString upgrades = QStringLiteral("upgrades");
inline const QString losses = QStringLiteral("losses");
inline const QString price_history = QStringLiteral("price_history");
inline const QString watchlist = QStringLiteral("watchlist");
inline const QString capital_logs = QStringLiteral("capital_logs");
inline const QString custom_items = QStringLiteral("custom_items");
inline const QString state_version = QStringLiteral("state_version");
inline const QString db_path = QStringLiteral("db_path");

// AppSettings
inline const QString display_unit = QStringLiteral("display_unit");
// The two readers in core::rules differ on a stored number 0: tax_rate_or_default turns it into 3,
// stored_tax_rate keeps it as 0. Choose the reader by that rule.
inline const QString default_tax_rate = QStringLiteral("default_tax_rate");
inline const QString default_server = QStringLiteral("default_server");
inline const QString active_server_filter = QStringLiteral("active_server_filter");
inline const QString custom_servers = QStringLiteral("custom_servers");
inline const QString server_gb_rates = QStringLiteral("server_gb_rates");
inline const QString gb_tl_rate = QStringLiteral("gb_tl_rate");

// Fields of the stored records
inline const QString id = QStringLiteral("id");
// A separate key from item_name: a reader given one does not fall back to the other, so a record
// holding only item_name has no name.
inline const QString name = QStringLiteral("name");
inline const QString item_name = QStringLiteral("item_name");
inline const QString upgrade_level = QStringLiteral("upgrade_level");
inline const QString server_name = QStringLiteral("server_name");
inline const QString merchant_char = QStringLiteral("merchant_char");
inline const QString category = QStringLiteral("category");
inline const QString notes = QStringLiteral("notes");
inline const QString status = QStringLiteral("status");
inline const QString qty = QStringLiteral("qty");
inline const QString total_qty = QStringLiteral("total_qty");
inline const QString remaining_qty = QStringLiteral("remaining_qty");
// Not the same key as default_tax_rate: tax_rate_or_default and stored_tax_rate look up only the
// latter and ignore a value stored here.
inline const QString tax_rate = QStringLiteral("tax_rate");
inline const QString sale_method = QStringLiteral("sale_method");
inline const QString buy_unit_coins = QStringLiteral("buy_unit_coins");
inline const QString sell_unit_coins = QStringLiteral("sell_unit_coins");
inline const QString target_sell_unit_coins = QStringLiteral("target_sell_unit_coins");
inline const QString cash_coins = QStringLiteral("cash_coins");
inline const QString custom_image = QStringLiteral("custom_image");
inline const QString bought_at = QStringLiteral("bought_at");
inline const QString sold_at = QStringLiteral("sold_at");
inline const QString items = QStringLiteral("items");
inline const QString buy_type = QStringLiteral("buy_type");
inline const QString source_type = QStringLiteral("source_type");
inline const QString from_level = QStringLiteral("from_level");
inline const QString to_level = QStringLiteral("to_level");
inline const QString scroll_name = QStringLiteral("scroll_name");
inline const QString scroll_unit_coins = QStringLiteral("scroll_unit_coins");
inline const QString extra_material_name = QStringLiteral("extra_material_name");
inline const QString sell_disposition = QStringLiteral("sell_disposition");
inline const QString attempted_at = QStringLiteral("attempted_at");
inline const QString lost_at = QStringLiteral("lost_at");
inline const QString loss_coins = QStringLiteral("loss_coins");

} // namespace core::keys
