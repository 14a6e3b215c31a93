#pragma once

namespace tessorin {

class Application;

// Tick step: starts queued downloads up to the limit, serves and settles running ones.
void serviceDownloads(Application& app);

}  // namespace tessorin
