/*
 * Finds a Russian Qt catalogue and installs it in the running application.
 */
#include "bootstrap/window/qt/qt_translation.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QLibraryInfo>
#include <QtCore/QStringList>
#include <QtCore/QTranslator>

namespace mossgate {

bool install_qt_translation() {
    // Set only on success, so a failed call leaves later ones free to search again.
    static QTranslator* installed = nullptr;
    if (installed) return true;
    // The application becomes the owner, because installTranslator does not take ownership.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QStringList folders{QCoreApplication::applicationDirPath(),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // qtbase holds the button texts; qt_ru is the catalogue that names it, as some kits ship.
    const QStringList names{QStringLiteral("qtbase_ru"), QStringLiteral("qt_ru")};
    // Both names are tried in one folder before the next folder is searched.
    for (const QString& folder : folders) {
        for (const QString& name : names) {
            if (translator->load(name, folder) && QCoreApplication::installTranslator(translator)) {
                installed = translator;
                return true;
            }
        }
    }
    // Otherwise each failed call would leave an unused child on the application.
    delete translator;
    return false;
}

}  // namespace mossgate
