#pragma once
// The two boxes the window shows, as task dialogs whose buttons read in Russian whatever the
// system's language. TaskDialogIndirect is linked directly: the program's manifest asks for
// common controls 6, which every supported Windows has. Modal.

#include <windows.h>

#include <string>

namespace mossgate {

// True when the answer is Yes (No is the default). While the box is open, `open` holds it.
bool ask_in_box(HWND owner, const std::string& title, const std::string& text, HWND& open);

void show_error_box(HWND owner, const std::string& title, const std::string& text);

// Answers an open question box No.
void answer_no(HWND question);

}  // namespace mossgate
