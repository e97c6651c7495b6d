#include "platform/desktop_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

// Resources of a static library must be registered by hand; it has to happen outside any
// namespace.
static void RegisterPictures() { Q_INIT_RESOURCE(pictures); }

namespace platform {

QString AppDir;
QString DataDir;
QString ExportDir;

QString PathDirName(TPathDir kind) { return kind == pdData ? "data" : "export"; }

void InitializePaths(const QList<TPathDir>& kinds) {
    InitializePathsIn(QCoreApplication::applicationDirPath(), kinds);
}

namespace {

// An installed program's folder belongs to the system: its users' exports go to their own
// documents instead.
QString UsersExportDir() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/Velorum/export/");
}

}  // namespace

void InitializePathsIn(const QString& appDir, const QList<TPathDir>& kinds) {
    AppDir = QDir::cleanPath(appDir) + '/';
    for (TPathDir kind : kinds) {
        QString path = AppDir + PathDirName(kind) + '/';
        const bool made = QDir().mkpath(path);
        if (kind == pdExport && !(made && QFileInfo(path).isWritable())) {
            path = UsersExportDir();
            QDir().mkpath(path);
        }
        (kind == pdData ? DataDir : ExportDir) = path;
    }
}

void ClearPaths() {
    AppDir.clear();
    DataDir.clear();
    ExportDir.clear();
}

ResourceNotFound::ResourceNotFound(const QString& name)
    : std::runtime_error(("Resource " + name + " not found").toStdString()) {}

std::unique_ptr<QIODevice> GetResourceStream(const QString& name) {
    static const bool registered = (RegisterPictures(), true);
    Q_UNUSED(registered);
    auto file = std::make_unique<QFile>(":/pictures/" + name.toLower());
    if (!file->open(QIODevice::ReadOnly)) throw ResourceNotFound(name);
    return file;
}

QImage LoadPngResource(const QString& name) {
    QImage image;
    image.load(GetResourceStream(name).get(), "PNG");
    return image;
}

bool ShellOpen(const QString& target) {
    const QUrl url(target);
    // A one-letter scheme is a drive letter, not a URL.
    const bool hasScheme = url.scheme().size() > 1;
    return QDesktopServices::openUrl(hasScheme ? url : QUrl::fromLocalFile(target));
}

}  // namespace platform
