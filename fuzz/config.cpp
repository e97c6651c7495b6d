// config.xml as a user (or anyone who can write the working folder) may leave it.
#include <QBuffer>
#include <QByteArray>
#include <cstdint>

#include "data/settings_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    data::ReadConfig(file);
    return 0;
}
