// Placeholder: the listener is built in its own change.
#include "net/Listener.h"

#include "core/Application.h"
#include "net/Connection.h"

namespace tessorin {
Listener::Listener(uint16_t port) : port_(port) {}
Listener::~Listener() = default;
std::unique_ptr<Connection> Listener::acceptConnection() { return nullptr; }
void relisten(Application& app, TextField& label) {
    app.listener.reset();
    int32_t port = app.config->getInt("port", 6346);
    if (port != 0) {
        app.listener = std::make_unique<Listener>(static_cast<uint16_t>(port));
        label.setText("Current port: " + std::to_string(port));
    } else {
        label.setText("Listening disabled");
    }
}
void acceptIncoming(Application&) {}
}  // namespace tessorin
