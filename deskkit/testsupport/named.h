#pragma once
// Reaching a part's widget as the style sheet and tools do: by its objectName. The parts keep
// their widgets private; a test or tool names the one it wants. A name that no object under
// `parent` carries, that two carry, or that an object of another type carries stops the run at
// once, saying what was looked for: a renamed widget never turns into a test that checks nothing.
#include <QAnyStringView>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace testsupport {

template <typename T> T* named(const QObject* parent, QAnyStringView name) {
    const QString wanted = name.toString();
    const QList<T*> found = parent ? parent->findChildren<T*>(wanted) : QList<T*>();
    if (found.size() == 1) return found.first();
    const QByteArray what = T::staticMetaObject.className();
    const QByteArray where = parent ? QByteArray(parent->metaObject()->className()) : QByteArray("null");
    if (found.size() > 1)
        qFatal("%d objects of type %s are named '%s' under %s", int(found.size()), what.constData(),
               qPrintable(wanted), where.constData());
    const QObject* other = parent ? parent->findChild<QObject*>(wanted) : nullptr;
    if (other)
        qFatal("'%s' under %s is a %s, not a %s", qPrintable(wanted), where.constData(),
               other->metaObject()->className(), what.constData());
    qFatal("no %s named '%s' under %s", what.constData(), qPrintable(wanted), where.constData());
    return nullptr;
}

// The same under a part the test holds by a unique_ptr.
template <typename T, typename P> T* named(const std::unique_ptr<P>& parent, QAnyStringView name) {
    return named<T>(parent.get(), name);
}

} // namespace testsupport
