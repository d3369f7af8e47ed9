#include "Text.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace framework {

std::string FieldText(const QLineEdit *field) {
    return field->text().toStdString();
}

std::string MemoText(const QPlainTextEdit *memo) {
    // toPlainText() would turn no-break spaces into spaces, splitting a token the operator
    // typed as one.
    QString text = memo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

void SetText(QLineEdit *field, const std::string &text) {
    field->setText(QString::fromStdString(text));
}

void SetText(QPlainTextEdit *memo, const std::string &text) {
    memo->setPlainText(QString::fromStdString(text));
}

void AppendLine(QPlainTextEdit *memo, const std::string &line) {
    QTextDocument *document = memo->document();
    // The last block is empty exactly when the text is empty or ends with a line break.
    const bool atLineStart = document->lastBlock().length() == 1;
    const QString text = QString::fromStdString(line);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(atLineStart ? text + QLatin1Char('\n') : QLatin1Char('\n') + text);
}

} // namespace framework
