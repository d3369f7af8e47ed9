// Every handler runs inside one catch: a failure ends the handler, the failure report shows
// it, and the event loop goes on.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <functional>

namespace framework {

void Guarded(const std::function<void()> &body) noexcept;

// Binds handler(sender) to a signal of sender.
template <typename Sender, typename Signal, typename Receiver>
QMetaObject::Connection Bind(Sender *sender, Signal signal, Receiver *receiver,
                             void (Receiver::*handler)(QObject *)) {
    return QObject::connect(sender, signal, receiver, [sender, receiver, handler] {
        Guarded([&] { (receiver->*handler)(sender); });
    });
}

// Binds handler(button) to the button becoming checked, and to nothing else.
template <typename Receiver>
QMetaObject::Connection BindChecked(QAbstractButton *button, Receiver *receiver,
                                    void (Receiver::*handler)(QObject *)) {
    return QObject::connect(button, &QAbstractButton::toggled, receiver,
                            [button, receiver, handler](bool checked) {
                                if (checked)
                                    Guarded([&] { (receiver->*handler)(button); });
                            });
}

} // namespace framework
