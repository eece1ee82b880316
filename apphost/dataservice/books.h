#pragma once
// The write requests of the merchant data and the bookkeeping each one does.
#include "dataservice/work.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace dataservice::detail {

struct WriteRoute {
    enum Match { NoPath, NoMethod, Found } match = NoPath;
    std::function<void(Work&)> run;
    bool backup_first = false; // a backup of the database is made before the transaction
    bool bumps_version = true;
};

// Resolves a write request (POST, PUT, DELETE below "/api/"); `seg` are the path segments after
// "/api/". Throws Refusal for an id that is not a decimal integer.
WriteRoute route_write(const QString& method, const QStringList& seg, const QVariantMap& body);

// Validation of an import document, done whole before anything is written.
void check_import(const QVariantMap& doc);

} // namespace dataservice::detail
