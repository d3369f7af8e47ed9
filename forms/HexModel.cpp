/*
 * Shows an image::Buffer as a table: each row holds kBytesPerRow byte cells plus one more column
 * with the row's bytes as text. A cell is edited through HexDelegate's two-digit line edit;
 * setData writes the byte into the buffer, Changed repaints its row and the edited signal fires.
 * Cells listed by SetDifferences are tinted red, and other bytes the buffer reports as changed are
 * tinted yellow. Reload makes attached views query every row again.
 */
#include "HexModel.h"

#include <QBrush>
#include <QFontDatabase>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <algorithm>

HexModel::HexModel(image::Buffer &buffer, QObject *parent)
    : QAbstractTableModel(parent), buffer_(buffer) {}

int HexModel::rowCount(const QModelIndex &parent) const {
    // Rows round up so a partial last row still shows; if kBytesPerRow were 16, a 33-byte buffer
    // would give 3 rows.
    return parent.isValid() ? 0
                            : static_cast<int>((buffer_.Size() + kBytesPerRow - 1) / kBytesPerRow);
}

int HexModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kBytesPerRow + 1;
}

// -1 marks the text column; rows past the end still yield offsets, so callers compare against the
// buffer's size.
long HexModel::OffsetOf(const QModelIndex &index) {
    if (index.column() >= kBytesPerRow)
        return -1;
    return static_cast<long>(index.row()) * kBytesPerRow + index.column();
}

QModelIndex HexModel::IndexOf(size_t offset) const {
    return index(static_cast<int>(offset / kBytesPerRow), static_cast<int>(offset % kBytesPerRow));
}

// binary_search assumes differences_ is sorted ascending, and SetDifferences stores the list
// without sorting it.
bool HexModel::differs(size_t offset) const {
    return std::binary_search(differences_.begin(), differences_.end(), offset);
}

QVariant HexModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid())
        return {};
    const size_t row = static_cast<size_t>(index.row()) * kBytesPerRow;
    const auto &bytes = buffer_.Bytes();
    if (index.column() == kTextColumn) {
        if (role != Qt::DisplayRole)
            return {};
        QString text;
        // min clips a short last row; bytes outside printable ASCII show as '.'.
        for (size_t i = row; i < std::min(row + kBytesPerRow, bytes.size()); ++i)
            text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? QChar(bytes[i]) : QChar('.');
        return text;
    }
    const size_t offset = row + static_cast<size_t>(index.column());
    // Cells beyond the buffer's end in the last row stay blank.
    if (offset >= bytes.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QStringLiteral("%1").arg(bytes[offset], 2, 16, QLatin1Char('0')).toUpper();
    case Qt::BackgroundRole:
        // A difference outranks an edit, so a byte both changed and different shows red.
        if (differs(offset))
            return QBrush(QColor(255, 160, 160));
        if (buffer_.Changed(offset))
            return QBrush(QColor(255, 225, 120));
        return {};
    case Qt::TextAlignmentRole:
        return Qt::AlignCenter;
    default:
        return {};
    }
}

QVariant HexModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::FontRole)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return QStringLiteral("%1").arg(section * kBytesPerRow, 5, 16, QLatin1Char('0')).toUpper();
    return section == kTextColumn ? QStringLiteral("Text")
                                  : QStringLiteral("%1").arg(section, 0, 16).toUpper();
}

Qt::ItemFlags HexModel::flags(const QModelIndex &index) const {
    const long offset = OffsetOf(index);
    if (offset < 0 || static_cast<size_t>(offset) >= buffer_.Size())
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool HexModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    const long offset = OffsetOf(index);
    if (role != Qt::EditRole || offset < 0 || static_cast<size_t>(offset) >= buffer_.Size())
        return false;
    bool ok = false;
    const uint value8 = value.toString().toUInt(&ok, 16);
    if (!ok || value8 > 0xFF) // the editor takes only one or two hex digits; an empty one nothing
        return false;
    // An unchanged value counts as accepted but marks nothing and emits no edited signal.
    if (buffer_.Bytes()[static_cast<size_t>(offset)] == value8)
        return true;
    buffer_.Set(static_cast<size_t>(offset), static_cast<uint8_t>(value8));
    Changed(static_cast<size_t>(offset), 1);
    emit edited();
    return true;
}

void HexModel::Reload() {
    beginResetModel();
    endResetModel();
}

void HexModel::Changed(size_t offset, size_t length) {
    if (length == 0)
        return;
    const int first = static_cast<int>(offset / kBytesPerRow);
    // The span covers every row touched; with 16 per row, offset 15 and length 2 repaint rows 0
    // and 1.
    const int last = static_cast<int>((offset + length - 1) / kBytesPerRow);
    emit dataChanged(index(first, 0), index(last, kTextColumn));
}

void HexModel::SetDifferences(std::vector<size_t> differences) {
    differences_ = std::move(differences);
    // An empty buffer has no valid index to signal; only backgrounds are marked as changed.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, kTextColumn), {Qt::BackgroundRole});
}

QWidget *HexDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                   const QModelIndex &) const {
    auto *editor = new QLineEdit(parent);
    // Length limit and validator together allow zero to two hex digits, and setData rejects the
    // empty case.
    editor->setMaxLength(2);
    editor->setAlignment(Qt::AlignCenter);
    editor->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), editor));
    return editor;
}
