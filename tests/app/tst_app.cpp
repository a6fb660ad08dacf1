#include "CommandLine.h"
#include "FakeModbus485.h"
#include "HistoryStore.h"
#include "MainWindow.h"
#include "MqttPublisher.h"
#include "Journal.h"
#include "JournalStore.h"
#include "MainWindow.h"
#include "MonitorTables.h"
#include "OperatorCommands.h"
#include "PortPanel.h"
#include "Recorder.h"
#include "Splash.h"
#include "StationApp.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include "HistoryLocation.h"
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestApp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandLine_data();
    void commandLine();
    void demoKeepsItsOwnDatabase();
    void commandLineValues();
    void stationFileAndTheCommandLineOverIt();
    void splashIgnoresKeysAndHandsOverAfterAboutASecondAndAHalf();
    void handOverShowsMainWindowAndStartsRecorder();
    void portListsAndDefaults();
    void openAndCloseFollowThePanel();
    void closeBoxIsRefused();
    void connectOptionPressesOpen();
    void returningFromHistoryResetsPanelButKeepsPort();
    void exitLeavesNothingRunning();
    void parameterWindowsHideAndRestoreTheSameMainWindow_data();
    void parameterWindowsHideAndRestoreTheSameMainWindow();
    void statusLineShowsBrokerAway();
    void mainWindowWritesAreJournalledAndVerified();
    void runningStepTestIsRestoredWhenTheStationExits();

private:
    std::unique_ptr<StationApp> makeApp(FakeModbus485** fake, StationOptions options = {});
    QTemporaryDir dir_;
};

void TestApp::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("nothing") << QStringList{} << true << 0;
    QTest::newRow("help") << QStringList{"--help"} << false << 0;
    QTest::newRow("version") << QStringList{"--version"} << false << 0;
    QTest::newRow("short help") << QStringList{"-h"} << false << 0;
    QTest::newRow("help-all is not offered") << QStringList{"--help-all"} << false << 2;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << false << 2;
    QTest::newRow("stray argument") << QStringList{"extra"} << false << 2;
    QTest::newRow("port mapping") << QStringList{"--port", "3=/dev/ttyS0", "--port", "4=/tmp/x"} << true << 0;
    QTest::newRow("port 0") << QStringList{"--port", "0=/dev/ttyS0"} << false << 2;
    QTest::newRow("port without device") << QStringList{"--port", "3"} << false << 2;
    QTest::newRow("port option without value") << QStringList{"--port"} << false << 2;
    QTest::newRow("empty database") << QStringList{"--database", ""} << false << 2;
    QTest::newRow("empty journal") << QStringList{"--journal", ""} << false << 2;
    QTest::newRow("address 17") << QStringList{"--address", "17"} << false << 2;
    QTest::newRow("address text") << QStringList{"--address", "x"} << false << 2;
    QTest::newRow("port number 21") << QStringList{"--port-number", "21"} << false << 2;
    QTest::newRow("baud 1200") << QStringList{"--baud", "1200"} << false << 2;
    QTest::newRow("parity mark") << QStringList{"--parity", "mark"} << false << 2;
    QTest::newRow("demo speed 0") << QStringList{"--demo", "--demo-speed", "0"} << false << 2;
    QTest::newRow("lang en") << QStringList{"--lang", "EN"} << true << 0;
    QTest::newRow("lang fr") << QStringList{"--lang", "fr"} << false << 2;
    QTest::newRow("mqtt") << QStringList{"--mqtt", "mqtts://plant@broker:8884", "--station", "oven_7"} << true << 0;
    QTest::newRow("station that cannot be a schema") << QStringList{"--station", "oven-7"} << false << 2;
    QTest::newRow("mqtt password in url") << QStringList{"--mqtt", "mqtt://plant:secret@broker"} << false << 2;
    QTest::newRow("mqtt ca without tls") << QStringList{"--mqtt", "mqtt://broker", "--mqtt-ca", "/etc/hostname"}
                                         << false << 2;
    QTest::newRow("mqtt ca without mqtt") << QStringList{"--mqtt-ca", "/etc/hostname"} << false << 2;
    QTest::newRow("mqtt password without user")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-password-file", "/etc/hostname"} << false << 2;
    QTest::newRow("mqtt password file missing")
        << QStringList{"--mqtt", "mqtt://u@broker", "--mqtt-password-file", "/nonexistent/pw"} << false << 2;
    QTest::newRow("station adds a topic level") << QStringList{"--station", "a/b"} << false << 2;
    QTest::newRow("everything") << QStringList{"--connect", "--port-number", "2",    "--address",  "16",       "--baud",
                                               "19200",     "--parity",      "even", "--database", "/tmp/a.db"}
                                << true << 0;
}

void TestApp::demoKeepsItsOwnDatabase()
{
    const auto pathFor = [](QStringList args) {
        args.prepend("px5800");
        return databasePathFor(parseCommandLine(args).options);
    };
    QCOMPARE(pathFor({}), defaultDatabasePath());
    QCOMPARE(pathFor({"--demo"}), QFileInfo(defaultDatabasePath()).path() + "/Demo.db");
    QCOMPARE(pathFor({"--demo", "--database", "/tmp/x.db"}), QStringLiteral("/tmp/x.db"));
}

void TestApp::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    args.prepend("px5800");
    const CommandLineResult r = parseCommandLine(args);
    QCOMPARE(r.run, run);
    QCOMPARE(r.exitCode, exitCode);
    if (args.size() == 2 && (args[1] == "-h" || args[1] == "--help")) {
        QVERIFY2(r.output.startsWith("Usage: px5800 [options]"), qPrintable(r.output));
        QVERIFY(!r.output.contains("help-all"));
    }
    if (exitCode == 2) {
        QVERIFY(r.output.startsWith("px5800: "));
        QVERIFY(!r.output.contains('\n')); // one line
    }
}

void TestApp::commandLineValues()
{
    const CommandLineResult r = parseCommandLine({"px5800", "--connect", "--port-number", "2", "--address", "16",
                                                  "--baud", "4800", "--parity", "odd", "--port", "2=/dev/pts/9"});
    QVERIFY(r.run);
    QVERIFY(r.options.connect);
    QCOMPARE(r.options.portNumber, 2);
    QCOMPARE(r.options.address, 16);
    QCOMPARE(r.options.baudIndex, 0);
    QCOMPARE(r.options.parityIndex, 1);
    QCOMPARE(r.options.ports.deviceFor(2), QStringLiteral("/dev/pts/9"));
    QCOMPARE(r.options.ports.deviceFor(3), QStringLiteral("/dev/ttyUSB2"));
    QCOMPARE(r.options.station, QStringLiteral("px5800_16"));
    QVERIFY(!r.options.mqtt);

    // One name for topics and schema; the URL's station wins for the schema.
    const auto named = [](QStringList args) {
        args.prepend("px5800");
        const StationOptions o = parseCommandLine(args).options;
        return o.station + u' ' + withDefaultStation(databasePathFor(o), o.station, o.address).section(u'=', -1);
    };
    QCOMPARE(named({"--database", "postgresql:///plant", "--station", "oven_7"}), QStringLiteral("oven_7 oven_7"));
    QCOMPARE(named({"--database", "postgresql:///plant?station=furnace_3"}), QStringLiteral("furnace_3 furnace_3"));
    QCOMPARE(named({"--database", "postgresql:///plant?station=furnace_3", "--station", "oven_7"}),
             QStringLiteral("oven_7 furnace_3"));
}

void TestApp::stationFileAndTheCommandLineOverIt()
{
    const auto write = [this](const char* name, const QByteArray& text) {
        QFile f(dir_.filePath(QLatin1String(name)));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return f.fileName();
    };
    const QString path = write("station.ini", "[line1]\nport=2\ndevice=/dev/pts/7\nbaud=19200\nparity=even\n"
                                              "loops=1-3\nname1=1区上部\nname3= 3区,东 \nname9=not a loop\n"
                                              "[line2]\nport=3\ndevice=tcp://10.0.0.5:502\nloops=5,7\n");
    const auto parse = [&](QStringList args) {
        args.prepend("px5800");
        return parseCommandLine(args);
    };
    int baud19200 = -1, baud9600 = -1, even = -1;
    parseLineOption(LineOption::Baud, QStringLiteral("19200"), &baud19200);
    parseLineOption(LineOption::Baud, QStringLiteral("9600"), &baud9600);
    parseLineOption(LineOption::Parity, QStringLiteral("even"), &even);

    CommandLineResult r = parse({"--station-file", path});
    QVERIFY2(r.run, qPrintable(r.output));
    QCOMPARE(r.options.lines.size(), 2);
    const LineOptions& one = r.options.lines.at(0);
    QCOMPARE(one.portNumber, 2);
    QCOMPARE(one.baudIndex, baud19200);
    QCOMPARE(one.parityIndex, even);
    QCOMPARE(one.loops.size(), 3);
    QCOMPARE(one.loops.at(0).name, QStringLiteral("1区上部")); // UTF-8 as written
    QCOMPARE(one.loops.at(1).name, QString());
    QCOMPARE(one.loops.at(2).name, QStringLiteral("3区,东"));
    QCOMPARE(r.options.lines.at(1).portNumber, 3);
    QCOMPARE(r.options.lines.at(1).loops.size(), 2); // "5,7": a list with a comma
    QCOMPARE(r.options.ports.deviceFor(2), QStringLiteral("/dev/pts/7"));
    QCOMPARE(r.options.ports.deviceFor(3), QStringLiteral("tcp://10.0.0.5:502"));

    // The command line wins: line settings go to the first line, --loops
    // replaces the lines (keeping the first line's port, settings and names).
    r = parse({"--station-file", path, "--baud", "9600"});
    QCOMPARE(r.options.lines.at(0).baudIndex, baud9600);
    QCOMPARE(r.options.lines.at(1).baudIndex, -1);
    r = parse({"--station-file", path, "--loops", "3-4"});
    QVERIFY2(r.run, qPrintable(r.output));
    QCOMPARE(r.options.lines.size(), 1);
    QCOMPARE(r.options.lines.at(0).portNumber, 2);
    QCOMPARE(r.options.lines.at(0).baudIndex, baud19200);
    QCOMPARE(r.options.lines.at(0).loops.at(0).name, QStringLiteral("3区,东"));
    QCOMPARE(r.options.ports.deviceFor(2), QStringLiteral("/dev/pts/7"));
    r = parse({"--station-file", path, "--loops", "5", "--port-number", "3"});
    QCOMPARE(r.options.lines.at(0).portNumber, 3);
    QCOMPARE(r.options.lines.at(0).baudIndex, -1);

    // Refused, in one line naming the file and the group.
    const struct {
        const char* name;
        QByteArray text;
        const char* why;
    } bad[] = {
        {"range.ini", "[line1]\nloops=1-17\n", "[line1]: "},
        {"twice.ini", "[line1]\nport=2\nloops=1\n[line2]\nport=2\nloops=2\n", "[line2]: port 2 is already"},
        {"baud.ini", "[line1]\nbaud=1234\nloops=1\n", "[line1]: "},
        {"device.ini", "[line1]\ndevice=udp://10.0.0.5:502\nloops=1\n", "[line1]: "},
        {"empty.ini", "[general]\nx=1\n", "names no line"},
        {"shared.ini", "[line1]\nport=1\nloops=1-2\n[line2]\nport=2\nloops=2-3\n",
         "[line2]: address 2 is already a loop of [line1]"},
    };
    for (const auto& b : bad) {
        r = parse({"--station-file", write(b.name, b.text)});
        QVERIFY2(!r.run && r.exitCode == 2, b.name);
        QVERIFY2(r.output.startsWith("px5800: --station-file: ") && r.output.contains(QLatin1String(b.why))
                     && !r.output.contains('\n'),
                 qPrintable(r.output));
    }
    r = parse({"--station-file", dir_.filePath("missing.ini")});
    QVERIFY(!r.run && r.output.contains("cannot read the file"));
    r = parse({"--station-file", path, "--address", "2"});
    QVERIFY(!r.run && r.output.contains("--address"));
}

std::unique_ptr<StationApp> TestApp::makeApp(FakeModbus485** fake, StationOptions options)
{
    *fake = new FakeModbus485;
    if (options.databasePath.isEmpty())
        options.databasePath = dir_.filePath(QStringLiteral("app-%1.db").arg(QRandomGenerator::global()->generate()));
    return std::make_unique<StationApp>(options, std::unique_ptr<Modbus485>(*fake), LinkClient::Mode::Inline);
}

void TestApp::splashIgnoresKeysAndHandsOverAfterAboutASecondAndAHalf()
{
    FakeModbus485* fake = nullptr;
    auto app = makeApp(&fake);
    app->station().scale.span = 777;
    app->start();
    QCOMPARE(app->station().scale.span, qint16(1500)); // set before any window initialises
    QVERIFY(app->splash());
    QCOMPARE(app->splash()->objectName(), QStringLiteral("frmSplash"));
    QCOMPARE(app->splash()->findChild<QLabel*>("Label1")->text(),
             QStringLiteral("系统正在初始化数据引擎，请稍后。。。。。。"));
    QElapsedTimer t;
    t.start();
    QSignalSpy handOver(app->splash(), &Splash::handOver);
    QTest::keyClick(app->splash(), Qt::Key_Escape);
    QTest::keyClick(app->splash(), Qt::Key_Return);
    QVERIFY(!app->splash()->close()); // only the hand-over takes it down
    QVERIFY(app->splash()->isVisible());
    QVERIFY(handOver.wait(5000));
    QVERIFY2(t.elapsed() >= 1300, qPrintable(QString::number(t.elapsed()))); // seven ticks and one more
    QVERIFY(app->mainWindow());
}

void TestApp::handOverShowsMainWindowAndStartsRecorder()
{
    FakeModbus485* fake = nullptr;
    auto app = makeApp(&fake);
    app->handOver();
    MainWindow* main = app->mainWindow();
    QVERIFY(main && main->isVisible());
    QCOMPARE(main->objectName(), QStringLiteral("ssqx"));
    QCOMPARE(main->windowTitle(), QStringLiteral("过程控制仪表 PX5800"));
    QVERIFY(!main->close()); // refused while loaded
    QVERIFY(app->station().flags.trendLinkEnabled);
    QVERIFY(app->recorder() && app->recorder()->isRunning());
    QCOMPARE(app->station().polling.objectName(), QStringLiteral("Met1"));
    QCOMPARE(app->station().polling.findChild<QTimer*>("Timer1")->interval(), 500);
    QCOMPARE(app->recorder()->objectName(), QStringLiteral("mscom"));
    QVERIFY(!app->station().polling.isRunning()); // polling waits for "打开"
    QCOMPARE(main->findChild<QLabel*>("Label19")->text(), QStringLiteral("12008"));
    QCOMPARE(main->findChild<QLabel*>("Label20")->text(), QStringLiteral("7508"));
    QVERIFY(fake->calls().isEmpty());
}

void TestApp::portListsAndDefaults()
{
    FakeModbus485* fake = nullptr;
    auto app = makeApp(&fake);
    app->handOver();
    auto* ports = app->mainWindow()->findChild<QComboBox*>("Combo1");
    auto* addresses = app->mainWindow()->findChild<QComboBox*>("Combo2");
    QVERIFY(ports && addresses);
    QCOMPARE(ports->count(), 20);
    QCOMPARE(addresses->count(), 16);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(ports->itemText(i), QStringLiteral("%1 ").arg(i + 1));
    for (int i = 0; i < 16; ++i)
        QCOMPARE(addresses->itemText(i), QStringLiteral("%1 ").arg(i + 1));
    QCOMPARE(ports->currentText(), QStringLiteral("1 "));
    QCOMPARE(addresses->currentText(), QStringLiteral("1 "));
    QVERIFY(app->mainWindow()->findChild<QRadioButton*>("Option1_1")->isChecked());
    QVERIFY(app->mainWindow()->findChild<QRadioButton*>("Option2_0")->isChecked());
    const QStringList texts{"4800", "9600", "19200"};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(app->mainWindow()->findChild<QRadioButton*>(QStringLiteral("Option1_%1").arg(i))->text(), texts[i]);
    QCOMPARE(app->mainWindow()->findChild<QRadioButton*>("Option2_2")->text(), QStringLiteral("偶校验"));
}

void TestApp::openAndCloseFollowThePanel()
{
    FakeModbus485* fake = nullptr;
    auto app = makeApp(&fake);
    app->handOver();
    MainWindow* main = app->mainWindow();
    auto* config = main->findChild<QPushButton*>("Command21");
    auto* calibrate = main->findChild<QPushButton*>("Command23");
    QVERIFY(!config->isEnabled());

    // Defaults untouched: port 1, 9600, no parity.
    QTest::mouseClick(main->findChild<QPushButton*>("Command9"), Qt::LeftButton);
    QCOMPARE(fake->calls().first(), QStringLiteral("OpenPort_Modbus(1,1,0)"));
    QTest::mouseClick(main->findChild<QPushButton*>("Command10"), Qt::LeftButton);
    fake->clearCalls();

    main->findChild<QComboBox*>("Combo1")->setCurrentIndex(2);
    main->findChild<QComboBox*>("Combo2")->setCurrentIndex(6);
    main->findChild<QRadioButton*>("Option1_2")->setChecked(true);
    main->findChild<QRadioButton*>("Option2_2")->setChecked(true);
    QTest::mouseClick(main->findChild<QPushButton*>("Command9"), Qt::LeftButton);
    QCOMPARE(fake->calls().first(), QStringLiteral("OpenPort_Modbus(3,2,2)"));
    for (const char* frame : {"Frame6", "Frame5_0", "Frame2_1", "Frame5_1"})
        QVERIFY2(main->findChild<QGroupBox*>(frame)->isHidden(), frame);
    QVERIFY(config->isEnabled());
    QVERIFY(calibrate->isEnabled());
    QVERIFY(app->station().polling.isRunning());
    app->station().polling.tick();
    for (const QString& call : fake->calls().mid(1))
        QVERIFY2(call.contains("(3,7,"), qPrintable(call));

    QTest::mouseClick(main->findChild<QPushButton*>("Command10"), Qt::LeftButton);
    QCOMPARE(fake->calls().last(), QStringLiteral("ClosePort_Modbus(3)"));
    QVERIFY(!app->station().polling.isRunning());
    QVERIFY(!config->isEnabled());
    QVERIFY(!calibrate->isEnabled());
    for (const char* frame : {"Frame6", "Frame5_0", "Frame2_1", "Frame5_1"})
        QVERIFY2(!main->findChild<QGroupBox*>(frame)->isHidden(), frame);
}

void TestApp::closeBoxIsRefused()
{
    FakeModbus485* fake = nullptr;
    auto app = makeApp(&fake);
    app->handOver();
    MainWindow* main = app->mainWindow();
    QSignalSpy finished(app.get(), &StationApp::finished);
    QVERIFY(!main->close());
    QVERIFY(main->isVisible());
    QVERIFY(app->station().flags.trendLinkEnabled); // still announced to the trend
    QCOMPARE(finished.count(), 0);
}

void TestApp::connectOptionPressesOpen()
{
    FakeModbus485* fake = nullptr;
    StationOptions options;
    options.connect = true;
    options.portNumber = 4;
    options.address = 9;
    options.baudIndex = 2;
    options.parityIndex = 1;
    auto app = makeApp(&fake, options);
    app->handOver();
    QCOMPARE(fake->calls().value(0), QStringLiteral("OpenPort_Modbus(4,2,1)"));
    QCOMPARE(app->station().link.portSettings().address, 9);
    QVERIFY(app->station().polling.isRunning());
}

void TestApp::returningFromHistoryResetsPanelButKeepsPort()
{
    FakeModbus485* fake = nullptr;
    auto app = makeApp(&fake);
    app->handOver();
    QPointer<MainWindow> first = app->mainWindow();
    first->findChild<QComboBox*>("Combo1")->setCurrentIndex(4);
    first->openPort();
    QTest::mouseClick(first->findChild<QPushButton*>("Command29"), Qt::LeftButton);
    QTRY_VERIFY(first.isNull());
    QWidget* history = app->activeWindow();
    QVERIFY(history && history->isVisible());
    QCOMPARE(history->objectName(), QStringLiteral("lsqx"));
    QVERIFY(app->station().flags.trendLinkEnabled);
    // "返回": a freshly initialised main window.
    QTest::mouseClick(history->findChild<QPushButton*>("Command1"), Qt::LeftButton);
    QTRY_VERIFY(app->mainWindow() && app->mainWindow()->isVisible());
    MainWindow* second = app->mainWindow();
    QCOMPARE(second->findChild<QComboBox*>("Combo1")->currentText(), QStringLiteral("1 "));
    QVERIFY(!second->findChild<QGroupBox*>("Frame6")->isHidden());
    QVERIFY(!fake->calls().join(' ').contains("ClosePort_Modbus"));
    QVERIFY(app->station().polling.isRunning());
    QCOMPARE(app->station().link.portSettings().port, 5);
}

void TestApp::exitLeavesNothingRunning()
{
    FakeModbus485* fake = nullptr;
    StationOptions options;
    options.connect = true;
    auto app = makeApp(&fake, options);
    app->handOver();
    QSignalSpy finished(app.get(), &StationApp::finished);
    QTest::mouseClick(app->mainWindow()->findChild<QPushButton*>("Command1"), Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!app->station().flags.trendLinkEnabled);
    QVERIFY(!app->station().polling.isRunning());
    QVERIFY(!app->recorder()->isRunning());
    QTRY_VERIFY(app->mainWindow() == nullptr);
    // The exit path does not close the instrument port: it goes with the process.
    QVERIFY(!fake->calls().join(' ').contains("ClosePort_Modbus"));
}

void TestApp::parameterWindowsHideAndRestoreTheSameMainWindow_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("window");
    QTest::newRow("参数设置") << "Command21"
                              << "CONFIG1";
    QTest::newRow("输出分组") << "Command22"
                              << "PID1";
    QTest::newRow("事件记录") << "Command30"
                              << "JournalWindow";
}

void TestApp::parameterWindowsHideAndRestoreTheSameMainWindow()
{
    QFETCH(QString, button);
    QFETCH(QString, window);
    FakeModbus485* fake = nullptr;
    StationOptions options;
    options.connect = true; // "参数设置" needs an open port
    auto app = makeApp(&fake, options);
    app->handOver();
    MainWindow* main = app->mainWindow();
    QTest::mouseClick(main->findChild<QPushButton*>(button), Qt::LeftButton);
    QVERIFY(!main->isVisible());
    QPointer<QWidget> other = app->activeWindow();
    QVERIFY(other);
    QCOMPARE(other->objectName(), window);
    QVERIFY(other->isVisible());
    QVERIFY(app->station().polling.isRunning()); // polling goes on behind it
    QVERIFY(!other->close());                    // its close box acts like "返回"
    QTRY_VERIFY(other.isNull());
    QCOMPARE(app->mainWindow(), main); // the same window, not a new one
    QVERIFY(main->isVisible());
}

void TestApp::mainWindowWritesAreJournalledAndVerified()
{
    FakeModbus485* fake = nullptr;
    StationOptions options;
    options.connect = true;
    options.journalPath = dir_.filePath(QStringLiteral("hooks-journal.db"));
    auto app = makeApp(&fake, options);
    app->handOver();
    fake->setInputRegister(3, 300);
    app->station().polling.tick();
    MainWindow* main = app->mainWindow();
    auto* box = main->findChild<QLineEdit*>(QStringLiteral("T_3RW_0"));
    const MonitorTables::EditRow& sv = MonitorTables::editRows()[0];
    box->setText(QStringLiteral("320"));
    QVERIFY(main->findChild<OperatorCommands*>()->send(sv));
    box->setText(QStringLiteral("10000")); // refused: nothing is sent
    QVERIFY(!main->findChild<OperatorCommands*>()->send(sv));
    fake->setInputRegister(3, 320); // the instrument took it
    app->station().polling.tick();
    QVERIFY(app->journal()->sync());

    JournalStore store(QStringLiteral("hooks"));
    QVERIFY(store.open(options.journalPath));
    JournalFilter writes;
    writes.kind = QStringLiteral("write");
    const QList<JournalEvent> rows = store.page(writes, 0, 10);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].source, QStringLiteral("SV"));
    QCOMPARE(rows[0].result, QStringLiteral("refused: 超出范围 -1999 ~ 9999"));
    QCOMPARE(rows[1].oldValue, QStringLiteral("300"));
    QCOMPARE(rows[1].newValue, QStringLiteral("320"));
    QCOMPARE(rows[1].result, QStringLiteral("verified"));
    JournalFilter system;
    system.kind = QStringLiteral("system");
    QVERIFY(store.page(system, 0, 1).value(0).message.startsWith(QStringLiteral("操作站启动")));
}

// The station exits while the tuning assistant's step test holds the
// instrument in manual: on the real (threaded) link the restore of output and
// mode still reaches the instrument, and the journal has its rows.
void TestApp::runningStepTestIsRestoredWhenTheStationExits()
{
    auto* fake = new FakeModbus485;
    fake->setInputRegister(1, 100);
    fake->setInputRegister(2, 153); // 15.3 %
    fake->setCoilWord(0b110);       // automatic
    StationOptions options;
    options.connect = true;
    options.databasePath = dir_.filePath(QStringLiteral("exit.db"));
    options.journalPath = dir_.filePath(QStringLiteral("exit-journal.db"));
    StationApp app(options, std::unique_ptr<Modbus485>(fake), LinkClient::Mode::Threaded);
    app.handOver();
    QTest::mouseClick(app.mainWindow()->findChild<QPushButton*>("Command21"), Qt::LeftButton);
    app.activeWindow()->findChild<QPushButton*>(QStringLiteral("TuningButton"))->click();
    QWidget* tuning = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TuningWindow"))
            tuning = w;
    QVERIFY(tuning);
    QTRY_VERIFY(!tuning->findChild<QLabel*>(QStringLiteral("PresentBand"))->text().isEmpty());
    fake->setCallTime(30); // a slow line: the writes are still queued at exit
    fake->clearCalls();
    tuning->findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
    app.shutdown();

    const PortSettings& p = app.station().link.portSettings();
    const QString at = QStringLiteral("(%1,%2,").arg(p.port).arg(p.address);
    QStringList writes;
    for (const QString& c : fake->calls())
        if (c.startsWith(QLatin1String("Set_")) || c.startsWith(QLatin1String("Rst_")))
            writes << c;
    QCOMPARE(writes, (QStringList{"Rst_0X_Bit1" + at + "2)", "Set_4X_D1" + at + "2,153)",    // manual, hold
                                  "Set_4X_D1" + at + "2,153)", "Set_0X_Bit1" + at + "2)"})); // restore

    JournalStore store(QStringLiteral("exit"));
    QVERIFY(store.open(options.journalPath));
    JournalFilter filter;
    filter.kind = QStringLiteral("write");
    const QList<JournalEvent> rows = store.page(filter, 0, 10); // newest first
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].source, QStringLiteral("coil 2"));
    QCOMPARE(rows[0].newValue, QStringLiteral("1"));
    QCOMPARE(rows[0].result, QStringLiteral("ok"));
    QCOMPARE(rows[1].source, QStringLiteral("OP"));
    QCOMPARE(rows[1].result, QStringLiteral("ok"));
}

QTEST_MAIN(TestApp)
void TestApp::statusLineShowsBrokerAway()
{
    FakeModbus485* fake = nullptr;
    StationOptions options;
    options.mqtt = true;
    options.station = QStringLiteral("px5800_1");
    QVERIFY(parseBrokerUrl(QStringLiteral("mqtt://127.0.0.1:1"), &options.broker, nullptr)); // nobody listens
    auto app = makeApp(&fake, options);
    app->handOver();
    auto* cell = app->mainWindow()->findChild<QLabel*>(QStringLiteral("MqttState"));
    QVERIFY(cell && cell->isVisible());
    QTRY_COMPARE(app->publisher()->state(), MqttState::Disconnected);
    QCOMPARE(cell->text(), QStringLiteral("MQTT 未连接"));
    QVERIFY(!cell->toolTip().isEmpty()); // the reason
    app->shutdown();
}

#include "tst_app.moc"
