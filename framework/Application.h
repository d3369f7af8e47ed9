// The application object: title, windows, event loop, and the last net for failures.
#pragma once

#include <QApplication>
#include <functional>
#include <future>
#include <vector>

#include "Ahead.h"
#include "Form.h"
#include "Guard.h"

namespace framework {

// The executable's file name without folder and without everything from its first ".",
// every character after the first in lower case.
QString ApplicationTitle(const QString &executablePath);

// Reads the system's font configuration on a thread of its own from the moment it is made
// until Ready(): connecting to the window system needs none of it, and no text can be laid
// out before it is read.
class FontConfigurationReader {
public:
    FontConfigurationReader();
    ~FontConfigurationReader();
    FontConfigurationReader(const FontConfigurationReader &) = delete;
    FontConfigurationReader &operator=(const FontConfigurationReader &) = delete;

    void Ready();

private:
    std::future<void> read_;
};

// Large blocks come from the heap, and what is freed stays there for the next use instead of
// going back to the system: a listing of 32768 lines grows the document's tables to megabytes,
// freed at the next listing, and taking those pages from the system again (over a thousand
// page faults, each dear on a virtual machine) was a third of the listing's time. Made before
// anything else of the program.
struct FreedMemoryKept {
    FreedMemoryKept();
};

// The font configuration is read while the application object connects to the window
// system, and is ready when it is made.
class Application : private FreedMemoryKept, private FontConfigurationReader, public QApplication {
public:
    Application(int &argc, char **argv);
    ~Application() override;

    static QString Title();

    // Builds the window from its definition, sets the reference, runs its creation handler
    // inside the catch-all, and shows it when the definition marks it visible. The first
    // window created is the main window. Before the first, the windows' work declared ahead
    // begins.
    template <typename T> void CreateForm(T *&reference) {
        if (forms_.empty())
            detail::BeginAheadWork();
        reference = new T;
        adopt(reference, [&reference] { reference = nullptr; });
        Guarded([&] { reference->FormCreate(reference); });
        if (reference->MarkedVisible())
            reference->show();
    }

    Form *MainForm() const { return forms_.empty() ? nullptr : forms_.front().form; }

    // Shows and activates the main window, runs the event loop until the main window is
    // closed, then hides and destroys the windows, the last created first.
    int Run();
    void DestroyForms();

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void adopt(Form *form, std::function<void()> forget);

    struct Created {
        Form *form;
        std::function<void()> forget; // clears the window's global reference
    };
    std::vector<Created> forms_;
};

} // namespace framework
