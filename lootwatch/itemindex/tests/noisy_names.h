#pragma once
// OCR-like misreadings of catalog names from a fixed seed: dropped, swapped and doubled letters,
// wrong case, stray list markers and trailing junk. Shared by the matcher tests and benchmark, so
// the benchmark times exactly the names whose fast results the tests check against the plain ones.
#include "itemindex/itemindex.h"

#include <QStringList>

#include <cstdint>
#include <random>

namespace itemindex_testing {

inline QStringList noisy_names(int count, std::uint32_t seed = 20240611u) {
    // Raw engine output only: the distributions of the standard library differ between vendors.
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t n) { return std::uint32_t(rng() % n); };
    const QList<itemindex::FarmCatalogRow>& rows = itemindex::KO_ITEMS_DATA();
    static const QStringList junk = {QStringLiteral("."),  QStringLiteral(" ."), QStringLiteral("'"),
                                     QStringLiteral("]"),  QStringLiteral(" x"), QStringLiteral(" 1"),
                                     QStringLiteral(" |"), QStringLiteral(","),  QStringLiteral(" -"),
                                     QStringLiteral(" ve")};
    static const QStringList markers = {QStringLiteral("1. "), QStringLiteral("- "), QStringLiteral("[")};
    QStringList out;
    out.reserve(count);
    for (int n = 0; n < count; ++n) {
        QString s = rows.at(qsizetype(pick(std::uint32_t(rows.size())))).name;
        const int edits = 1 + int(pick(3));
        for (int e = 0; e < edits && s.size() > 2; ++e) {
            const qsizetype at = qsizetype(pick(std::uint32_t(s.size() - 1)));
            switch (pick(5)) {
            case 0:
                s.remove(at, 1);
                break;
            case 1: {
                const QChar c = s.at(at);
                s[at] = s.at(at + 1);
                s[at + 1] = c;
                break;
            }
            case 2:
                s.insert(at, s.at(at));
                break;
            case 3:
                s[at] = s.at(at).isUpper() ? s.at(at).toLower() : s.at(at).toUpper();
                break;
            default:
                s[at] = QChar(u'a' + char16_t(pick(26)));
                break;
            }
        }
        switch (pick(8)) {
        case 0:
            s = s.toUpper();
            break;
        case 1:
            s = s.toLower();
            break;
        default:
            break;
        }
        if (pick(4) == 0) s += junk.at(qsizetype(pick(std::uint32_t(junk.size()))));
        if (pick(10) == 0) s.prepend(markers.at(qsizetype(pick(std::uint32_t(markers.size())))));
        out.append(s);
    }
    return out;
}

} // namespace itemindex_testing
