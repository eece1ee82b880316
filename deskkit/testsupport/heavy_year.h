#pragma once
// A trader's heavy year as an import document (the body of "/api/import" with replace_all): at
// scale 1, 20 merchant characters, 5,000 lots, 10,000 sales, 5,000 archive entries and 300 upgrade
// sessions of 10 items, with the mix of filters, targets, notes and used-up lots a real desk holds.
#include <QString>
#include <QVariantMap>

namespace testsupport {

QVariantMap heavy_year(int scale = 1);

// Imports heavy_year(scale) into the data folder's service, replacing what it holds. False, with
// the service's message in *error, when the folder cannot be opened or the import is refused.
bool seed_heavy_year(const QString& data_dir, int scale = 1, QString* error = nullptr);

} // namespace testsupport
