// Field texts as the conversions take them (UTF-8, exactly as typed), and text boxes written
// the way the operator expects.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <string>
#include <vector>

namespace framework {

std::string FieldText(const QLineEdit *field);

// Lines separated by "\n"; every other character, a no-break space included, as typed.
std::string MemoText(const QPlainTextEdit *memo);

void SetText(QLineEdit *field, const std::string &text);
// The text as an ordinary document, one paragraph a line, as if typed.
void ShowLines(QPlainTextEdit *memo, const std::string &text);

// Makes each line in turn the new last line: after a final line break (or into an empty box)
// the line and a line break; otherwise a line break and the line, so the text still ends
// without one. Costs the same however much the box holds.
void AppendLines(QPlainTextEdit *memo, const std::vector<std::string> &lines);

} // namespace framework
