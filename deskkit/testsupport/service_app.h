#pragma once
// The shell double backed by the real data service in a temporary folder: the operations that
// change data go through the data client, a refused request is shown as a warning and keeps the
// old state, an answer is applied and re-renders the tabs at once.
#include "datadesk/datadesk.h"
#include "testsupport/fake_app.h"

#include <QTemporaryDir>

#include <memory>

namespace dataservice {
class Service;
}

namespace testsupport {

class ServiceApp : public FakeApp {
public:
    ServiceApp();
    ~ServiceApp() override;
    bool ok() const { return m_service != nullptr; }
    const QString& open_error() const { return m_open_error; } // why the service did not open
    // The data client of this shell (also its `api`).
    datadesk::Datadesk* desk() const { return m_desk.get(); }
    // The data client tells what its answers changed in `state`, as in the shell.
    quint64 state_stamp() const override { return m_desk ? m_desk->state_stamp(state) : 0; }
    std::optional<datadesk::StateChange> changes_since(quint64 stamp) const override {
        return m_desk && state_stamp() ? m_desk->changes_since(stamp) : std::nullopt;
    }

    void assign_inventory_char(qint64 inv_id, const QVariantMap& payload) override;
    void update_merchant_char(qint64 char_id, const QVariantMap& changes) override;

    // Seeding straight through the service; `state` follows.
    qint64 add_char(const QString& name, const QString& server = QStringLiteral("Atlas"), qint64 cash = 0);
    qint64 add_lot(const QString& name, qint64 qty, qint64 buy, const QString& ch = QString(),
                   const QVariantMap& extra = QVariantMap());
    void sell(qint64 lot, qint64 qty, qint64 unit_price);
    // A change made elsewhere (another PC): the service has it, this shell's state does not.
    void behind_the_back(const QString& method, const QString& path, const QVariantMap& body = QVariantMap());

protected:
    void sell_lot(const QVariantMap& inv) override; // sells one piece at its target price
    void delete_lot(qint64 id) override;
    void delete_char(qint64 id, const QString& name) override;
    void delete_sale_record(qint64 id) override;

private:
    template <typename Fn> void write(const QString& what, Fn&& fn);
    QVariantMap must(const QString& method, const QString& path, const QVariantMap& body);
    QTemporaryDir m_dir;
    QString m_open_error;
    std::shared_ptr<dataservice::Service> m_service;
    std::unique_ptr<datadesk::Datadesk> m_desk;
};

} // namespace testsupport
