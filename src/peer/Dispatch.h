#pragma once

namespace tessorin {

class Application;

// Tick step: classifies the pending connections by their first line.
void dispatchPending(Application& app);

}  // namespace tessorin
