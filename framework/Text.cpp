#include "Text.h"

#include <QAbstractTextDocumentLayout>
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
    // Every paragraph costs the document a block of its own; a line separator costs a
    // character.
    constexpr int kLinesPerParagraph = 16;
    QString joined = QString::fromStdString(text);
    int line = 0;
    for (qsizetype i = 0; i + 1 < joined.size(); ++i) {
        if (joined[i] == QLatin1Char('\n') && ++line % kLinesPerParagraph != 0)
            joined[i] = QChar::LineSeparator;
    }
    memo->setPlainText(joined);
    // Blocks not laid out yet count as one line each; give each its real count so the scroll
    // bar spans every line from the start.
    QTextDocument *document = memo->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        block.setLineCount(static_cast<int>(block.text().count(QChar::LineSeparator)) + 1);
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    emit layout->documentSizeChanged(layout->documentSize());
}

void AppendLines(QPlainTextEdit *memo, const std::vector<std::string> &lines) {
    if (lines.empty())
        return;
    QTextDocument *document = memo->document();
    // The last block is empty exactly when the text is empty or ends with a line break.
    const bool atLineStart = document->lastBlock().length() == 1;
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
