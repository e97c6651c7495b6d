/*
 * Exercises the platform layer: folder paths kept in the globals AppDir, DataDir and ExportDir,
 * keyboard layout labels and XKB groups, PNG pictures loaded by name, and a per-name
 * single-instance lock. InitializePathsIn and InitializePaths fill the globals and create the
 * folders asked for, and ClearPaths empties them again. The lock tests point XDG_RUNTIME_DIR at a
 * temporary folder, where the lock file is placed. One lock test forks a child to show that a lock
 * is freed when its holder dies.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/desktop_services.h"
#include "platform/keyboard_layout.h"
#include "platform/single_instance.h"

using namespace platform;

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void pathsBesideTheApplication_data();
    void pathsBesideTheApplication();
    void pathsTwiceStayTheSame();
    void pathsOfTheExecutable();
    void exportsOfAnInstalledProgramGoToTheUsersDocuments();
    void keyboardLabels_data();
    void keyboardLabels();
    void xkbGroupOfLayout_data();
    void xkbGroupOfLayout();
    void picturesBySize_data();
    void picturesBySize();
    void sortNoneIsInvisible();
    void unknownPictureThrows();
    void secondHolderIsRefused();
    void lockGoesWithTheProcess();
};

void TestPlatform::pathsBesideTheApplication_data() {
    QTest::addColumn<QString>("folder");
    // The second folder has Cyrillic letters, spaces, a nested folder and a dot, and the paths
    // must keep it exactly as given.
    QTest::newRow("plain") << "app";
    QTest::newRow("cyrillic and spaces") << "Программы врача/Велорум 1.4";
}

void TestPlatform::pathsBesideTheApplication() {
    QFETCH(QString, folder);
    QTemporaryDir root;
    const QString appDir = root.path() + '/' + folder;
    // Each path ends with a slash, so file names can be appended directly, as DataDir +
    // "шаблон.xls" does below.
    InitializePathsIn(appDir, {pdData, pdExport});
    QCOMPARE(AppDir, appDir + '/');
    QCOMPARE(DataDir, appDir + "/data/");
    QCOMPARE(ExportDir, appDir + "/export/");
    QVERIFY(QDir(DataDir).exists());
    QVERIFY(QDir(ExportDir).exists());
    ClearPaths();
    QVERIFY(DataDir.isEmpty() && ExportDir.isEmpty() && AppDir.isEmpty());
}

// A second initialization over existing folders gives the same paths and keeps the file already
// placed in data.
void TestPlatform::pathsTwiceStayTheSame() {
    QTemporaryDir root;
    InitializePathsIn(root.path(), {pdData, pdExport});
    QFile marker(DataDir + "шаблон.xls");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QString data = DataDir, exportDir = ExportDir;
    InitializePathsIn(root.path(), {pdData, pdExport});
    QCOMPARE(DataDir, data);
    QCOMPARE(ExportDir, exportDir);
    QVERIFY(marker.exists());
}

// Without an explicit folder the paths are built beside the running executable, and the export
// folder created there is removed again afterwards.
void TestPlatform::pathsOfTheExecutable() {
    InitializePaths({pdExport});
    QCOMPARE(ExportDir, QCoreApplication::applicationDirPath() + "/export/");
    QVERIFY(QDir(ExportDir).exists());
    QDir(ExportDir).removeRecursively();
    ClearPaths();
}

void TestPlatform::exportsOfAnInstalledProgramGoToTheUsersDocuments() {
    QTemporaryDir home;
    // HOME and XDG_CONFIG_HOME point into a temporary home only for the call and are restored
    // before any comparison. A failing QCOMPARE returns from the test and would otherwise leave
    // them changed.
    const QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    // Nobody, not even root, makes folders in /proc.
    InitializePathsIn(QStringLiteral("/proc/velorum"), {pdData, pdExport});
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    // The data path is still the one asked for, although it could not be created, while exports
    // move to Documents/Velorum/export under the home.
    QCOMPARE(DataDir, QStringLiteral("/proc/velorum/data/"));
    QCOMPARE(ExportDir, home.path() + "/Documents/Velorum/export/");
    QVERIFY(QDir(ExportDir).exists());
    ClearPaths();
}

void TestPlatform::keyboardLabels_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("label");
    // The row names give the languages of these codes; any language but Russian gets EN, Ukrainian
    // included.
    QTest::newRow("russian") << 1049 << "РУ";
    QTest::newRow("english") << 1033 << "EN";
    QTest::newRow("ukrainian") << 1058 << "EN";
}

void TestPlatform::keyboardLabels() {
    QFETCH(int, language);
    QFETCH(QString, label);
    QCOMPARE(SwitchKeyboardLayout(language), label);
}

void TestPlatform::xkbGroupOfLayout_data() {
    QTest::addColumn<QByteArray>("names");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("group");
    // The explicit length keeps the NUL separators, which the one-argument QByteArray constructor
    // would stop at. The 41 bytes are five NUL-terminated fields, and the third one lists the
    // layouts in group order.
    const QByteArray usRu("evdev\0pc105\0us,ru\0,\0grp:alt_shift_toggle\0", 41);
    QTest::newRow("us first") << usRu << "us" << 0;
    QTest::newRow("ru second") << usRu << "ru" << 1;
    // A variant in parentheses does not hide the layout name. A layout that is not listed, or no
    // data at all, gives -1.
    QTest::newRow("variant ignored")
        << QByteArray("evdev\0pc105\0de,ru(phonetic)\0\0\0", 30) << "ru" << 1;
    QTest::newRow("absent") << QByteArray("evdev\0pc105\0us\0\0\0", 17) << "ru" << -1;
    QTest::newRow("no property") << QByteArray() << "us" << -1;
}

void TestPlatform::xkbGroupOfLayout() {
    QFETCH(QByteArray, names);
    QFETCH(QString, layout);
    QFETCH(int, group);
    QCOMPARE(XkbGroupOfLayout(names, layout), group);
}

void TestPlatform::picturesBySize_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("menu_tr") << "menu_tr" << QSize(18, 10);
    QTest::newRow("sort_up") << "sort_up" << QSize(16, 16);
    // Names are matched without regard to case.
    QTest::newRow("sort_down, other case") << "Sort_Down" << QSize(16, 16);
    QTest::newRow("sort_none") << "sort_none" << QSize(16, 16);
}

void TestPlatform::picturesBySize() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image = LoadPngResource(name);
    QCOMPARE(image.size(), size);
}

void TestPlatform::sortNoneIsInvisible() {
    const QImage none = LoadPngResource("sort_none").convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x) QCOMPARE(qAlpha(none.pixel(x, y)), 0);
    // The arrows are opaque in the middle and see-through in the corners.
    const QImage up = LoadPngResource("sort_up").convertToFormat(QImage::Format_ARGB32);
    // At (8, 10) the up arrow is opaque black.
    QCOMPARE(up.pixel(8, 10), qRgba(0, 0, 0, 255));
    QCOMPARE(qAlpha(up.pixel(0, 0)), 0);
}

void TestPlatform::unknownPictureThrows() {
    // An unknown name throws ResourceNotFound instead of giving an image.
    QVERIFY_THROWS_EXCEPTION(ResourceNotFound, LoadPngResource("logo"));
}

void TestPlatform::secondHolderIsRefused() {
    QTemporaryDir runtime;
    // Each lock test sets XDG_RUNTIME_DIR to its own fresh folder, so its locks lie on other paths
    // than those of any other test.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QCOMPARE(SingleInstanceLockPath("Сантарикс"), runtime.path() + "/Сантарикс.lock");
    QVERIFY(HoldSingleInstanceLock("Сантарикс"));
    // The same process asking again for the same name is refused, while another name is
    // independent.
    QVERIFY(!HoldSingleInstanceLock("Сантарикс"));
    QVERIFY(HoldSingleInstanceLock("другое имя"));
}

void TestPlatform::lockGoesWithTheProcess() {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    int ready[2];
    // The pipe tells the parent that the child has taken the lock before the parent tries to take
    // it.
    QCOMPARE(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Take the lock and die without letting go of it explicitly.
        const char held = HoldSingleInstanceLock("Сантарикс") ? '1' : '0';
        (void)!write(ready[1], &held, 1);
        // pause keeps the child holding the lock until the parent kills it. _exit, if it is ever
        // reached, skips the exit handlers the child inherited from the test process.
        pause();
        _exit(0);
    }
    char held = 0;
    // The blocking read waits for the child's one byte.
    QCOMPARE(read(ready[0], &held, 1), 1);
    QCOMPARE(held, '1');
    QVERIFY(!HoldSingleInstanceLock("Сантарикс"));
    // SIGKILL gives the child no chance to run any cleanup, and waitpid makes sure it has died
    // before the lock is tried again. So success on the next try means the lock was freed with the
    // process.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    QVERIFY(HoldSingleInstanceLock("Сантарикс"));
    close(ready[0]);
    close(ready[1]);
}

QTEST_MAIN(TestPlatform)
#include "test_platform.moc"
