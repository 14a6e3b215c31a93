// Writes pictures of the desktop window's six views and of the tray icon's menu, drawn by the
// offscreen front end over a servent of its own in a temporary directory, filled with
// example rows. Usage: tessorin_screenshots [--points N] [--scale S] [--dark] OUTPUT_DIRECTORY
// (--dark: in a dark palette, as a dark desktop theme gives, into OUTPUT_DIRECTORY/dark).
//
// Nothing of the user's is read or written: HOME and the XDG directories point into the
// temporary directory, the servent neither dials nor ticks, and every address shown is one of
// the ranges kept for documentation.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <cerrno>
#include <cstdio>
#include <string>

#include "application/Application.h"
#include "qt/DialogWidget.h"
#include "qt/MainWindowWidget.h"
#include "qt/QtFrontEnd.h"
#include "ui/Columns.h"
#include "ui/MainWindow.h"
#include "ui/SearchView.h"

namespace {

using namespace tessorin;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

void fill(Application& app) {
    const char* servent = "0F3C2A9D51E04B7A8C6D2E1F0A9B8C7D";
    // Top row last.
    PeerList& peers = app.connections().list();
    peers.insertTop(Peer{"203.0.113.40", 6347, PeerDirection::Outgoing, PeerState::Connecting});
    peers.insertTop(Peer{"198.51.100.4", std::nullopt, PeerDirection::Incoming, PeerState::Linked,
                         988, 1420, 3});
    peers.insertTop(
        Peer{"192.0.2.17", 6346, PeerDirection::Outgoing, PeerState::Linked, 1204, 1873, 12});
    for (const char* host : {"192.0.2.23:6346", "192.0.2.88:6346", "198.51.100.12:6346",
                             "198.51.100.77:6348", "203.0.113.5:6346", "203.0.113.61:6346"})
        app.hostCatcher().append(host);

    auto addUpload = [&app](const char* file, const char* host, UploadStatus status,
                            const TransferProgress& progress) {
        Upload upload;
        upload.fileName = file;
        upload.host = host;
        upload.status = status;
        upload.progress = progress;
        app.transfers().uploadList().insertTop(std::move(upload));
    };
    // Inserted at the top: the last one added is shown first.
    addUpload("Harbour at night.wav", "203.0.113.5", UploadStatus::Error, {});
    addUpload("Lecture 12 - Signals.mp3", "192.0.2.23", UploadStatus::Complete, {});
    addUpload("Field recordings - Dawn chorus.ogg", "198.51.100.4", UploadStatus::Progress,
              measureProgress(2434000, 6578000, 84200, 1000));

    auto addDownload = [&app](const char* file, const char* size, DownloadStatus status,
                              const TransferProgress& progress, const std::string& location) {
        Download download;
        download.fileName = file;
        download.sizeText = size;
        download.status = status;
        download.progress = progress;
        download.locationText = location;
        download.location = Location::parse(location);
        app.transfers().downloadList().insertTop(std::move(download));
    };
    // Inserted at the top: the last one added is shown first.
    addDownload("Night train.flac", "31752044", DownloadStatus::CannotWrite, {},
                std::string("198.51.100.12:6346:9:") + servent);
    app.transfers().downloadList().setWriteError(0, ENOSPC);
    addDownload("Rain on the roof.wav", "?", DownloadStatus::Connecting, {},
                std::string("203.0.113.40:6347:7:") + servent);
    addDownload("Radio play - Episode 3.mp3", "24117248", DownloadStatus::Complete, {},
                std::string("198.51.100.4:6346:3:") + servent);
    addDownload("Symphony No. 5 - Allegro.ogg", "8315904", DownloadStatus::Progress,
                measureProgress(4324270, 8315904, 205100, 1000),
                std::string("192.0.2.17:6346:12:") + servent);
    QueueItem queued{"Spoken word - Poems.mp3", "5242880",
                     std::string("192.0.2.88:6346:21:") + servent};
    app.transfers().queue().append(queued);

    struct Result {
        const char* name;
        const char* size;
        const char* speed;
        const char* host;
    };
    const Result results[] = {
        {"Symphony No. 5 - Allegro.ogg", "8315904", "1000", "192.0.2.17:6346"},
        {"Symphony No. 5 - Andante.ogg", "7340032", "1000", "192.0.2.17:6346"},
        {"Symphony No. 5 - Finale.ogg", "9437184", "56", "198.51.100.12:6346"},
        {"Symphony No. 9 - Choral.ogg", "12582912", "384", "203.0.113.61:6346"},
        {"symphony rehearsal.mp3", "3145728", "28", "198.51.100.77:6348"},
        // The same files from further hosts: one row each, with its sources counted.
        {"Symphony No. 5 - Allegro.ogg", "8315904", "384", "198.51.100.12:6346"},
        {"Symphony No. 5 - Allegro.ogg", "8315904", "56", "203.0.113.61:6346"},
        {"Symphony No. 5 - Andante.ogg", "7340032", "28", "198.51.100.77:6348"},
    };
    for (const Result& r : results) {
        SearchResult result;
        result.fileName = r.name;
        result.sizeText = r.size;
        result.speedText = r.speed;
        result.locationText = std::string(r.host) + ":4:" + servent;
        result.location = Location::parse(result.locationText);
        app.searchResults().add(std::move(result));
    }
    app.mainWindow()->searchView().dialog().userType(ids::kSearchQuery, "symphony");
    app.fields().searchStatus.setText("8 item(s) found...");
    // A size filter in use: the smaller rows wait out of sight.
    app.mainWindow()->searchView().dialog().userType(ids::kSearchMinSize, "5");

    for (const char* search :
         {"jazz piano", "field recordings", "bach cello suite", "radio play", "lecture signals"})
        app.monitorList().pushBack(search);
}

bool save(QWidget& widget, const QString& path) {
    QPixmap picture = widget.grab();
    bool ok = picture.save(path, "PNG");
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), picture.width(),
                picture.height());
    return ok;
}

// The window with the tooltip of the downloads list's "Can't Write" row drawn over it: the
// tooltip is a window of its own, which a grab of the main window leaves out.
bool saveWithToolTip(MainWindowWidget& window, const QString& path) {
    DialogWidget* view = window.viewWidget(MainWindow::kDownloadsView);
    auto* list = view ? qobject_cast<QTreeView*>(view->widgetFor(ids::kDlList)) : nullptr;
    if (!list) return save(window, path);
    QAbstractItemModel* model = list->model();
    QModelIndex cell;
    for (int row = 0; row < model->rowCount(); ++row) {
        QModelIndex status = model->index(row, download_columns::kStatus);
        if (status.data().toString() == QStringLiteral("Can't Write")) cell = status;
    }
    if (!cell.isValid()) return save(window, path);
    const QRect place = list->visualRect(cell);
    // Left of the cell, so that the whole tip stays inside the picture.
    const QPoint at = list->viewport()->mapToGlobal(QPoint(place.left() - 120, place.bottom()));
    QToolTip::showText(at, cell.data(Qt::ToolTipRole).toString(), list->viewport());
    QTest::qWait(50);
    QPixmap picture = window.grab();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->inherits("QTipLabel")) continue;
        QPainter painter(&picture);
        painter.drawPixmap(top->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)),
                           top->grab());
    }
    QToolTip::hideText();
    bool ok = picture.save(path, "PNG");
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), picture.width(),
                picture.height());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Optional: --points N (the desktop's font size) and --scale S (the screen's scale factor),
    // to look at the window as such a desktop draws it.
    double points = 0;
    QByteArray scale;
    bool dark = false;
    int arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-'; ++arg) {
        if (std::string(argv[arg]) == "--dark") {
            dark = true;
            continue;
        }
        if (std::string(argv[arg]) == "--points") points = std::atof(argv[arg + 1]);
        if (std::string(argv[arg]) == "--scale") scale = argv[arg + 1];
        ++arg;
    }
    if (arg != argc - 1) {
        std::fprintf(stderr, "usage: %s [--points N] [--scale S] [--dark] OUTPUT_DIRECTORY\n",
                     argv[0]);
        return 2;
    }
    QString output = QDir(QString::fromLocal8Bit(argv[arg])).absolutePath();
    if (dark) output += QStringLiteral("/dark");
    char pattern[] = "/tmp/tessorin-screens-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const QString work = QString::fromLocal8Bit(pattern);
    // The user's own directories stay untouched.
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        ::setenv(name, pattern, 1);
    ::unsetenv("XDG_DOWNLOAD_DIR");
    // A screen of 1280 x 800 at 96 dpi, drawn offscreen.
    writeFile(work + "/screen.json",
              R"({"screens": [{"name": "docs", "x": 0, "y": 0, "width": 1280, "height": 800,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + work + "/screen.json").toLocal8Bit());
    if (scale.isEmpty()) {
        qunsetenv("QT_SCALE_FACTOR");
    } else {
        qputenv("QT_SCALE_FACTOR", scale);
    }
    int toolkitArgc = 1;
    QApplication application(toolkitArgc, argv);
    if (points > 0) {
        QFont font = QApplication::font();
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    if (dark) {
        // The style dark desktop themes give Qt programs, with their palette.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(darkPalette());
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QDir().mkpath(output);
    QDir().mkpath(work + "/shared");
    QDir().mkpath(work + "/downloads");
    writeFile(work + "/tessorin.ini", ("[tessorin]\nkeepupnet=0\nport=6346\nsearchmon=1\nthrottle="
                                       "1\nulrate=250000\ndatabasepath=" +
                                       work + "/shared\ndownloadpath=" + work + "/downloads\n")
                                          .toLocal8Bit());

    int failures = 0;
    {
        QtFrontEnd frontEnd;
        frontEnd.notificationArea = true;
        AppOptions options;
        options.mayMapPorts = false;  // no gateway is asked while drawing
        options.programPath = (work + "/tessorin").toStdString();
        options.frontEnd = &frontEnd;
        options.events = &frontEnd.events;
        Application app(options);
        if (app.startUp() != 0) return 1;
        {
            MainWindowWidget window(app, frontEnd);
            window.timer().stop();
            window.onQuit = [] {};
            fill(app);
            // A port another program holds would show its notice; the pictures show the views.
            if (QWidget* notice = window.noticeBar()) notice->hide();
            window.resize(window.minimumSize());
            std::printf("desktop font %.2f pt, drawn at %.2f pt, window %dx%d\n",
                        QApplication::font().pointSizeF(), window.dialogFont().pointSizeF(),
                        window.width(), window.height());
            window.show();
            if (!QTest::qWaitForWindowExposed(&window)) ++failures;
            struct Shot {
                int view;
                const char* file;
            };
            const Shot shots[] = {
                {MainWindow::kNetworkView, "network.png"},
                {MainWindow::kUploadsView, "uploads.png"},
                {MainWindow::kDownloadsView, "downloads.png"},
                {MainWindow::kSearchView, "search.png"},
                {MainWindow::kMonitorView, "monitor.png"},
                {MainWindow::kConfigView, "config.png"},
            };
            for (const Shot& shot : shots) {
                app.mainWindow()->switchToView(shot.view);
                QTest::qWait(20);
                if (shot.view == MainWindow::kDownloadsView) {
                    // With the tooltip of the row that could not write its file, as hovering
                    // its Status cell shows it.
                    if (!saveWithToolTip(window, output + "/" + shot.file)) ++failures;
                    continue;
                }
                if (!save(window, output + "/" + shot.file)) ++failures;
            }
            // The tray icon's menu, as a right click on the icon opens it.
            QMenu* menu = window.trayMenu();
            menu->popup(QPoint(20, 20));
            QTest::qWait(20);
            if (!save(*menu, output + "/tray-menu.png")) ++failures;
            menu->hide();
            window.closeWindow();
        }
        app.tearDown();
    }
    QDir(work).removeRecursively();
    return failures == 0 ? 0 : 1;
}
