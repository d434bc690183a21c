#include "SaveFile.h"

#include "Exceptions.h"
#include "QtConvert.h"

#include <QSaveFile>

namespace nelvora::qt {

void SaveFileSafely(const std::string& fileName, std::string_view data) {
    if (fileName.empty()) throw EFileError("Unable to create file \"\": no file name");
    // No direct-write fallback: in a folder where no new file can be made, writing over the old
    // file in place is exactly the risk this avoids.
    QSaveFile file(ToQString(fileName));
    // Unbuffered, so that a short write (a full disk, a file size limit) is seen here: through
    // the buffer, commit() let a cut file replace the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFileError("Unable to create file \"" + fileName +
                         "\": " + ToStdString(file.errorString()));
    const auto size = static_cast<qint64>(data.size());
    if (file.write(data.data(), size) != size) {
        const std::string why = ToStdString(file.errorString());
        file.cancelWriting();
        throw EFileError("Unable to write file \"" + fileName + "\": " + why);
    }
    if (!file.commit())
        throw EFileError("Unable to write file \"" + fileName +
                         "\": " + ToStdString(file.errorString()));
}

} // namespace nelvora::qt
