// Opening a web address or a mail link with the desktop's default program.
#pragma once

#include <QString>
#include <functional>

namespace framework {

// Hands target, unchanged, to the default program and returns at once; whether it opened is
// not looked at.
void OpenLink(const QString &target);

using LinkOpener = std::function<void(const QString &)>;
// Replaces what OpenLink does (tests); returns the one before.
LinkOpener SetLinkOpener(LinkOpener opener);

} // namespace framework
