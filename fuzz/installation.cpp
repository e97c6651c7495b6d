// The installation settings file beside the executable.
#include <QBuffer>
#include <QByteArray>
#include <cstdint>

#include "data/settings_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    QString error;
    // The path only names the file in the message.
    const auto settings = data::ReadInstallationSettings(file, QStringLiteral("fuzz.xml"), &error);
    // A refused file must always come with a message, so an empty one traps and the fuzzer keeps
    // the input.
    if (!settings && error.isEmpty()) __builtin_trap();
    return 0;
}
