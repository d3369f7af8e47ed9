#include "Links.h"

#include <QProcess>

namespace framework {
namespace {

// xdg-open gets the target as its one argument, exactly as built: no shell parses it, and
// nothing is percent-encoded on the way.
void openWithDesktop(const QString &target) {
    QProcess::startDetached(QStringLiteral("xdg-open"), {target});
}

LinkOpener &opener() {
    static LinkOpener current = openWithDesktop;
    return current;
}

} // namespace

void OpenLink(const QString &target) {
    opener()(target);
}

LinkOpener SetLinkOpener(LinkOpener replacement) {
    LinkOpener previous = std::move(opener());
    opener() = std::move(replacement);
    return previous;
}

} // namespace framework
