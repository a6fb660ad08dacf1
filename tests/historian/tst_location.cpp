// --database values: which engine, what reaches the driver, what a message shows.
#include "HistoryLocation.h"

#include <QtTest>

class TestLocation : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void redacted_data();
    void redacted();
    void defaultStation();
    void loopLocation_data();
    void loopLocation();
};

void TestLocation::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("fields"); // server|host|port|db|user|password|station|options

    QTest::newRow("file") << "/var/lib/px/Rdatabj.db" << true << "file||-1|||||";
    QTest::newRow("socket folder and port as parameters")
        << "postgresql://px@/plant?host=/tmp/pg&port=5433&station=line_1" << true
        << "server|/tmp/pg|5433|plant|px||line_1|connect_timeout=3";
    QTest::newRow("host, port, password, extra option")
        << "postgres://op:s%40cret@db.plant:6000/hist?sslmode=require&station=px5800_3" << true
        << "server|db.plant|6000|hist|op|s@cret|px5800_3|sslmode=require;connect_timeout=3";
    QTest::newRow("own connect timeout") << "postgresql:///plant?connect_timeout=10" << true
                                         << "server||-1|plant||||connect_timeout=10";
    QTest::newRow("no database") << "postgresql://host/" << false << "";
    QTest::newRow("upper-case station") << "postgresql:///plant?station=Line1" << false << "";
    QTest::newRow("station with a quote") << "postgresql:///plant?station=a%22b" << false << "";
    QTest::newRow("station too long") << "postgresql:///plant?station=" + QString(64, QLatin1Char('s')) << false << "";
    QTest::newRow("bad port parameter") << "postgresql:///plant?port=0" << false << "";
    QTest::newRow("option smuggling another") << "postgresql:///plant?sslmode=a%3Bpassword%3Dx" << false << "";
    QTest::newRow("password as a parameter") << "postgresql:///plant?password=x" << false << "";
    QTest::newRow("empty path") << "  " << false << "";
}

void TestLocation::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, fields);
    QString error;
    const auto l = HistoryLocation::parse(text, &error);
    QCOMPARE(bool(l), ok);
    if (!ok) {
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.contains(QLatin1String("cret")), qPrintable(error));
        return;
    }
    const QStringList got{l->server ? QStringLiteral("server") : QStringLiteral("file"),
                          l->host,
                          QString::number(l->port),
                          l->database,
                          l->user,
                          l->password,
                          l->station,
                          l->options};
    QCOMPARE(got.join(QLatin1Char('|')), fields);
    QVERIFY(!l->displayText().contains(QLatin1String("cret")));
}

void TestLocation::redacted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("file") << "/a:b@c.db"
                          << "/a:b@c.db";
    QTest::newRow("no password") << "postgresql://op@h/p"
                                 << "postgresql://op@h/p";
    QTest::newRow("password") << "postgresql://op:secret@h/p"
                              << "postgresql://op:xxxxx@h/p";
    QTest::newRow("@ inside the password") << "postgresql://op:se@cret@h/p"
                                           << "postgresql://op:xxxxx@h/p";
    QTest::newRow("malformed but redacted") << "postgresql://op:secret@h:port:x/p"
                                            << "postgresql://op:xxxxx@h:port:x/p";
}

void TestLocation::redacted()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(redactedLocation(text), shown);
    QString error;
    if (const auto l = HistoryLocation::parse(text, &error))
        QVERIFY(!l->displayText().contains(QLatin1String("secret")));
    QVERIFY(!error.contains(QLatin1String("secret")));
}

void TestLocation::defaultStation()
{
    QCOMPARE(HistoryLocation::parse(withDefaultStation(QStringLiteral("postgresql:///plant?host=/tmp"), 7))->station,
             QStringLiteral("px5800_7"));
    QCOMPARE(HistoryLocation::parse(withDefaultStation(QStringLiteral("postgresql:///plant"), -1))->station,
             QStringLiteral("px5800_1"));
    QCOMPARE(withDefaultStation(QStringLiteral("postgresql:///plant?station=mine"), 7),
             QStringLiteral("postgresql:///plant?station=mine"));
    QCOMPARE(withDefaultStation(QStringLiteral("/tmp/x.db"), 7), QStringLiteral("/tmp/x.db"));
}

void TestLocation::loopLocation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("expected"); // file path, or the server's station; empty: refused
    QTest::newRow("default file") << "/home/op/.local/share/px5800/Rdatabj.db" << 3
                                  << "/home/op/.local/share/px5800/Rdatabj_3.db";
    QTest::newRow("named file") << "/x/h.db" << 16 << "/x/h_16.db";
    QTest::newRow("dots in the folder, none in the name") << "/x.d/hist" << 2 << "/x.d/hist_2";
    QTest::newRow("relative stays relative") << "h.v2.db" << 1 << "h.v2_1.db";
    QTest::newRow("server with a station")
        << "postgresql://op:pw@h/plant?station=line&sslmode=require" << 4 << "line_4";
    QTest::newRow("server without one") << "postgresql:///plant?host=/tmp" << 9 << "px5800_9";
    QTest::newRow("address 0") << "/x/h.db" << 0 << "";
    QTest::newRow("address 17") << "/x/h.db" << 17 << "";
    QTest::newRow("station too long with the suffix")
        << "postgresql:///plant?station=" + QString(62, QLatin1Char('s')) << 5 << "";
    QTest::newRow("malformed URL") << "postgresql://host/" << 1 << "";
}

void TestLocation::loopLocation()
{
    QFETCH(QString, text);
    QFETCH(int, address);
    QFETCH(QString, expected);
    QString error;
    const auto loop = loopHistoryLocation(text, address, &error);
    QCOMPARE(bool(loop), !expected.isEmpty());
    if (!loop) {
        QVERIFY(!error.isEmpty());
        return;
    }
    const auto parsed = HistoryLocation::parse(*loop);
    QVERIFY(parsed);
    if (!parsed->server) {
        QCOMPARE(*loop, expected);
        return;
    }
    const auto original = HistoryLocation::parse(text);
    QCOMPARE(parsed->station, expected);
    // Everything else about the server is the one given.
    QCOMPARE(parsed->password, original->password);
    QCOMPARE(parsed->options, original->options);
    QCOMPARE(parsed->host, original->host);
}

QTEST_GUILESS_MAIN(TestLocation)
#include "tst_location.moc"
