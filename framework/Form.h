// The form class both windows derive from: centred the first time it is shown; a close request
// ends the program for the main window and only hides any other.
#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace framework {

class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget *parent = nullptr);

    virtual void FormCreate(QObject *Sender);

    // The definition's "shownAtCreation" property.
    bool MarkedVisible() const;
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool centred_ = false;
};

// Left and top that centre an outer size on an area, never below the area's own edges.
QPoint CentredPosition(const QRect &area, const QSize &outer);

// The first family the machine has, at a pixel height.
QFont FirstAvailableFont(const QStringList &families, int pixelSize);

// For as long as it lives, while a form's controls are made: the form's font, and the
// application's as well. A line edit lays its text out once in the application's font before
// it takes its own, which would load a font nothing shows. The application's font comes back
// at the end, for the reports.
class ControlsFont {
public:
    ControlsFont(QWidget *form, const QFont &font);
    ~ControlsFont();
    ControlsFont(const ControlsFont &) = delete;
    ControlsFont &operator=(const ControlsFont &) = delete;

private:
    QFont application_;
};

} // namespace framework
