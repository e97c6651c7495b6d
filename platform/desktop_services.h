#pragma once
// Work folders beside the executable, embedded pictures and opening files with the desktop.
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>

namespace platform {

enum TPathDir { pdData, pdExport };

// Each ends with '/'; empty until InitializePaths sets them.
extern QString AppDir;
extern QString DataDir;
extern QString ExportDir;

// "data" for pdData, "export" for pdExport.
QString PathDirName(TPathDir kind);

// AppDir := the executable's folder; then, in list order, sets the folder of each kind beside
// it and creates it with its missing parents. Where the export folder cannot be made or
// written there (an installed program), it is "Velorum/export" in the user's documents. A
// folder that cannot be created is not reported: reading from it or saving into it fails
// later, where the user sees it.
void InitializePaths(const QList<TPathDir>& kinds);
// The same for an explicit application folder.
void InitializePathsIn(const QString& appDir, const QList<TPathDir>& kinds);
void ClearPaths();

class ResourceNotFound : public std::runtime_error {
public:
    explicit ResourceNotFound(const QString& name);
};

// Read-only access to an embedded picture by name (letter case ignored); throws
// ResourceNotFound for an unknown name.
std::unique_ptr<QIODevice> GetResourceStream(const QString& name);
QImage LoadPngResource(const QString& name);

// Opens a file (or a URL with a scheme, such as mailto:) with the application the desktop
// associates with it. False when the desktop could not hand it to any application (no
// launcher, or it did not start); a launcher that starts and then finds no application is
// not seen here.
bool ShellOpen(const QString& target);

}  // namespace platform
