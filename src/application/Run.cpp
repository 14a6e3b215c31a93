#include "application/Run.h"

#include "application/Application.h"

namespace tessorin {

int runApplication(Application& app, FrontEndLoop& loop) {
    if (app.startUp() != 0) return 1;
    loop.started(app);
    loop.run(app);
    // A loop that ended some other way still runs the main window's Close: the net file is
    // saved before any view goes.
    if (app.mainWindow()) app.closeMainWindow();
    loop.stopping(app);
    app.tearDown();
    return app.settingsWriteError() != 0 ? 1 : 0;
}

}  // namespace tessorin
