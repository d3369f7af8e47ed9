#include "Application.h"

#include <QFileInfo>
#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include "Reports.h"
#include "Style.h"

namespace framework {

QString ApplicationTitle(const QString &executablePath) {
    QString name = executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

FreedMemoryKept::FreedMemoryKept() {
    // 32 MiB is the largest glibc takes on 64-bit machines (elsewhere the call is refused and
    // the default stays); once set, the threshold no longer moves by itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// Without a thread of its own it is read when Ready() asks, as the font database would.
FontConfigurationReader::FontConfigurationReader() : read_(RunOnThread([] { FcInit(); })) {}

FontConfigurationReader::~FontConfigurationReader() {
    Ready();
}

void FontConfigurationReader::Ready() {
    if (read_.valid())
        read_.get();
}

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {
    Ready();
    // The main window alone ends the program; hiding the splash must not.
    setQuitOnLastWindowClosed(false);
    setStyle(new CaptionOnFrameStyle); // the application owns it
}

Application::~Application() {
    DestroyForms();
}

QString Application::Title() {
    return ApplicationTitle(QCoreApplication::applicationFilePath());
}

void Application::adopt(Form *form, std::function<void()> forget) {
    forms_.push_back({form, std::move(forget)});
}

int Application::Run() {
    if (Form *main = MainForm()) {
        main->show();
        main->raise();
        main->activateWindow();
    }
    const int result = exec();
    DestroyForms();
    return result;
}

void Application::DestroyForms() {
    for (const Created &created : forms_)
        created.form->hide();
    while (!forms_.empty()) {
        delete forms_.back().form;
        forms_.back().forget();
        forms_.pop_back();
    }
}

bool Application::notify(QObject *receiver, QEvent *event) {
    // Handlers are bound through Guarded; this only catches what slipped past it.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ShowFailure(e.what());
    } catch (...) {
        ShowFailure("Unexpected failure");
    }
    return false;
}

} // namespace framework
