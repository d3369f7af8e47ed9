// Field texts as the conversions take them (UTF-8, exactly as typed), and text boxes written
// the way the operator expects.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <string>

namespace framework {

std::string FieldText(const QLineEdit *field);

// Lines separated by "\n"; every other character, a no-break space included, as typed.
std::string MemoText(const QPlainTextEdit *memo);

void SetText(QLineEdit *field, const std::string &text);
void SetText(QPlainTextEdit *memo, const std::string &text);

// Makes line the new last line: after a final line break (or into an empty box) the line and
// a line break; otherwise a line break and the line, so the text still ends without one.
// Costs the same however much the box holds.
void AppendLine(QPlainTextEdit *memo, const std::string &line);

} // namespace framework
