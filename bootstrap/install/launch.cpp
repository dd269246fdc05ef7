#include "bootstrap/install/launch.hpp"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/app_entry.hpp"
#include "bootstrap/install/py_launcher.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/utf8_path.hpp"

namespace mossgate {

namespace {

namespace fs = std::filesystem;

QString to_qstring(const fs::path& path) {
    return QString::fromStdString(path_to_utf8(path));
}

// The child changes into app_dir before it looks at its arguments, so paths inside app_dir
// must not be relative to the bootstrapper's own current folder.
QString absolute_text(const fs::path& path) {
    return to_qstring(fs::absolute(path));
}

void start_detached(const QString& program, const QStringList& arguments,
                    const fs::path& working_dir) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(to_qstring(working_dir));
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        throw std::runtime_error(process.errorString().toStdString());
    }
}

}  // namespace

bool is_py_launcher(const QString& program) {
    const qsizetype last_separator =
        std::max(program.lastIndexOf(u'/'), program.lastIndexOf(u'\\'));
    return program.sliced(last_separator + 1).compare(u"py.exe", Qt::CaseInsensitive) == 0;
}

void launch_app(const std::filesystem::path& app_dir) {
    const std::optional<fs::path> entry = entry_file_in(app_dir);
    if (!entry) {
        throw BootstrapError("После обновления не найден файл запуска лаунчера.");
    }
    if (entry->filename() == path_from_utf8(ENTRY_EXE_NAME)) {
        // No fallback to the script: an executable that will not start is the error to show.
        start_detached(absolute_text(*entry), {}, app_dir);
        return;
    }
    const fs::path& script = *entry;
    QString interpreter = QStandardPaths::findExecutable(QStringLiteral("py"));
    if (interpreter.isEmpty()) {
        interpreter = QStandardPaths::findExecutable(QStringLiteral("python"));
    }
    if (interpreter.isEmpty()) {
        throw BootstrapError("Основное приложение не найдено в exe-формате.");
    }
    QStringList arguments;
    if (is_py_launcher(interpreter)) {
        arguments << QStringLiteral("-3");
    }
    arguments << absolute_text(script);
    start_detached(interpreter, arguments, app_dir);
}

}  // namespace mossgate
