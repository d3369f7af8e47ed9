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

void ShowLines(QPlainTextEdit *memo, const std::string &text) {
    // The box's own setPlainText also gives every character the insertion format afresh,
    // splitting the document at each line; the document's own leaves the default format
    // (what the box would set) in place. The listing is no edit to undo.
    QTextDocument *document = memo->document();
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    document->setPlainText(QString::fromStdString(text));
    document->setUndoRedoEnabled(undo);
    memo->moveCursor(QTextCursor::Start);
}

// Where the text ends at the start of a line: empty, or its last character ends a line, a
// soft line break included, as MemoText counts it.
bool EndsAtLineStart(const QTextDocument *document) {
    const QString last = document->lastBlock().text();
    return last.isEmpty() || last.back() == QChar::LineSeparator;
}

void AppendLines(QPlainTextEdit *memo, const std::vector<std::string> &lines) {
    if (lines.empty())
        return;
    QTextDocument *document = memo->document();
    const bool atLineStart = EndsAtLineStart(document);
    QString text;
    for (const std::string &line : lines) {
        if (!atLineStart)
            text += QLatin1Char('\n');
        text += QString::fromStdString(line);
        if (atLineStart)
            text += QLatin1Char('\n');
    }
    // One insertion for the lot: the document and its layout change once.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

} // namespace framework
