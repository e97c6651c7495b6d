#pragma once
// Fixtures of the data link tests. config.xml lives in the current directory, so each test
// runs in a fresh temporary one.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "data/settings.h"

class TempCurrentDir {
public:
    TempCurrentDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~TempCurrentDir() { QDir::setCurrent(previous_); }
    TempCurrentDir(const TempCurrentDir&) = delete;
    TempCurrentDir& operator=(const TempCurrentDir&) = delete;

    QString Path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes config.xml of the current directory for `host`:`port` with `moId`.
inline bool PointConfigAt(const std::string& host, int port, int moId = 0) {
    return data::SaveConfig({QString::fromStdString(host), QString::number(port), moId});
}
