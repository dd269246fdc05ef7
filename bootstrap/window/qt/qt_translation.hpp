#pragma once
// Qt's own Russian texts, so that the standard buttons of the message boxes match the window.
// UI thread only, after the QApplication exists.

namespace mossgate {

// Loads Qt's Russian translation into the application once. Looks beside the executable
// first (a Windows build ships qtbase_ru.qm there), then in Qt's translations folder.
// Returns whether one is installed; without it the standard buttons stay in English.
bool install_qt_translation();

}  // namespace mossgate
