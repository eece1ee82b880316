// The one gzip writer: pieces compressed apart, stored bytes and large inputs in parts each make
// one valid member that zlib reads back whole, CRC and length included.
#include "core/gzip.h"

#include <QTest>

namespace {

QByteArray pattern(qsizetype n) {
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(i * 7 % 251);
    return out;
}

QByteArray gunzip(const QByteArray& gz) {
    QByteArray out;
    if (core::gzip_decompress(gz, qint64(1) << 32, &out) != core::GunzipResult::Ok)
        return QByteArray("(broken)");
    return out;
}

} // namespace

class GzipTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void compress_reads_back_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("text") << QByteArray("{\"a\": 1, \"b\": [1, 2, 3]}");
        QTest::newRow("parts on threads") << pattern(3 * 1024 * 1024 + 77);
    }
    void compress_reads_back() {
        QFETCH(QByteArray, data);
        const QByteArray gz = core::gzip_compress(data);
        QVERIFY(core::looks_gzipped(gz));
        QCOMPARE(core::gzip_declared_size(gz), qint64(data.size()));
        QCOMPARE(gunzip(gz), data);
    }

    // Pieces kept from earlier answers, joined with stored bytes between them (some longer than
    // one stored block), are one member with the CRC of the whole.
    void pieces_and_stored_bytes_join_into_one_member() {
        const QByteArray a = pattern(100000);
        const QByteArray glue(70000, ',');
        const QByteArray b = "{\"tail\": true}";
        core::GzipPiece pa, pb;
        QVERIFY(core::gzip_piece(a.constData(), a.size(), 6, &pa));
        QVERIFY(core::gzip_piece(b.constData(), b.size(), 1, &pb));
        QByteArray out = "old bytes of the buffer";
        core::GzipWriter w(&out);
        w.add_stored("[", 1);
        w.add(pa);
        w.add_stored(glue.constData(), glue.size());
        w.add(pb.deflated, pb.crc, pb.size);
        w.add_stored("]", 1);
        w.finish();
        QCOMPARE(gunzip(out), "[" + a + glue + b + "]");
        QVERIFY(core::GzipWriter::stored_size(glue.size()) >= glue.size() + 10);
    }

    void a_bomb_stops_at_the_cap() {
        const QByteArray gz = core::gzip_compress(QByteArray(4 * 1024 * 1024, ' '));
        QByteArray out;
        QCOMPARE(core::gzip_decompress(gz, 1024, &out), core::GunzipResult::TooLarge);
        QVERIFY(out.isEmpty());
        QCOMPARE(core::gzip_decompress(gz.left(gz.size() - 3), 1 << 24, &out), core::GunzipResult::Broken);
        QCOMPARE(core::gzip_decompress(gz + "x", 1 << 24, &out), core::GunzipResult::Broken);
    }
};

QTEST_GUILESS_MAIN(GzipTest)
#include "test_gzip.moc"
