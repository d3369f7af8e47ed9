// The image as the hex view shows it: a row of 16 bytes a line, the offset as the row's
// header, the bytes in hexadecimal and as text. Cells come from the buffer when drawn; none
// is a widget.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include "Image.h"

class HexModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kBytesPerRow = 16;
    static constexpr int kTextColumn = kBytesPerRow;

    explicit HexModel(image::Buffer &buffer, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // The buffer's size changed, or all of it.
    void Reload();
    // Bytes from `offset` on changed.
    void Changed(size_t offset, size_t length);
    // Where the compared bytes differ; empty when nothing is compared.
    void SetDifferences(std::vector<size_t> differences);
    const std::vector<size_t> &Differences() const { return differences_; }

    QModelIndex IndexOf(size_t offset) const;
    // The byte of a cell, or -1 for the text column.
    static long OffsetOf(const QModelIndex &index);

signals:
    // A cell was typed into: the window shows the new sums and undo state.
    void edited();

private:
    bool differs(size_t offset) const;

    image::Buffer &buffer_;
    std::vector<size_t> differences_;
};

// A cell's editor takes one or two hexadecimal digits and nothing else.
class HexDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
};
