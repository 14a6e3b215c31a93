#pragma once

namespace tessorin {

class Application;

// Tick step: serves every upload and removes those that ended.
void serviceUploads(Application& app);

}  // namespace tessorin
