#include "chatreader/chat_event.h"

#include "core/records.h"

#include <mutex>

namespace chatreader {

ChatEvent ChatEvent::from_record(const ChatRecord& record) {
    ChatEvent e;
    e.type = core::text(record, ev::type);
    e.amount = core::integer(record, ev::amount, 0);
    e.member = core::text(record, ev::member);
    e.is_me = core::boolean(record, ev::is_me, true);
    e.item = core::text(record, ev::item);
    e.quantity = core::integer(record, ev::quantity, 1);
    e.origin = core::text(record, ev::origin);
    e.is_allowed = core::boolean(record, ev::is_allowed, true);
    e.y = core::real(record, ev::y, 0.0);
    e.raw = core::text(record, ev::raw);
    return e;
}

ChatEvent ChatEvent::coin(qint64 amount, const QString& member, bool is_me) {
    return {.type = ev::COIN, .amount = amount, .member = member, .is_me = is_me};
}

ChatEvent ChatEvent::item_of(const QString& type, const QString& member, bool is_me, const QString& item,
                             qint64 quantity, const QString& origin, bool is_allowed) {
    return {.type = type,
            .member = member,
            .is_me = is_me,
            .item = item,
            .quantity = quantity,
            .origin = origin,
            .is_allowed = is_allowed};
}

ChatRecord ChatEvent::parsed_record() const {
    ChatRecord r;
    r.insert(ev::type, type);
    if (is_coin()) r.insert(ev::amount, amount);
    r.insert(ev::member, member);
    r.insert(ev::is_me, is_me);
    if (is_item()) {
        r.insert(ev::item, item);
        r.insert(ev::quantity, quantity);
        r.insert(ev::origin, origin);
        r.insert(ev::is_allowed, is_allowed);
    }
    return r;
}

ChatRecord ChatEvent::to_record() const {
    ChatRecord r = parsed_record();
    r.insert(ev::y, y);
    r.insert(ev::raw, raw);
    return r;
}

void register_chat_event_type() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<ChatEvent>();
        QMetaType::registerConverter<ChatEvent, QVariantMap>(&ChatEvent::to_record);
    });
}

} // namespace chatreader
