// The three ways the program tells the operator something. Each is modal and returns when
// the operator has closed it.
#pragma once

#include <QString>
#include <string>

namespace framework {

// Caption = application title, no icon, wrapped at word boundaries to half the screen.
void ShowMessage(const QString &text);
// The caller's text and caption, one OK, no icon.
void ErrorBox(const QString &text, const QString &caption);
// The failure's text with its full stop, the application title, the error icon.
void ShowFailure(const std::string &message);

// A report's text as it is shown, whatever it holds: control characters as their visible
// pictures (U+2400...), a break offered inside long tokens, and a text too long or too tall
// for the screen shortened in the middle, with how much was left out said there.
QString ReportText(const QString &text);

// "." appended unless the text is empty or ends with a character of code 46 or lower.
std::string WithFullStop(std::string message);

} // namespace framework
