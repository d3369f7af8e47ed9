// The two controls the Qt widgets lack: a picture drawn as it is, and a label that keeps its
// clicks. Both emit clicked() for a press and release inside them.
#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

namespace framework {

class Image : public QWidget {
    Q_OBJECT
public:
    explicit Image(QWidget *parent = nullptr);

    void SetPicture(const QImage &picture);
    const QImage &Picture() const { return picture_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage picture_;
};

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace framework
