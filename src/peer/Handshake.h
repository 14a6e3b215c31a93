#pragma once
#include <cstdint>
#include <string>

namespace tessorin {

class Application;

// Opens one outgoing peer connection attempt with the handshake queued.
void connectTo(Application& app, const std::string& host, uint16_t port);
// Tick step: at most one automatic attempt, then every attempt's handshake.
void serviceConnectAttempts(Application& app);

}  // namespace tessorin
