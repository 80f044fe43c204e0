/*
 * Runs the window program from start to exit status: it checks for a display, lets Qt take its
 * options, parses the remaining words and enters the window's event loop.
 */
#include "zelburn/gui/FlasherApp.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "zelburn/CommandLine.h"
#include "zelburn/HidModuleConnector.h"
#include "zelburn/WindowLauncher.h"
#include "zelburn/gui/FlasherWindow.h"

namespace zel {

int runFlasherApp(int argc, char** argv) {
    if (!displayAvailable()) {
        std::fputs(kNoDisplayRemark, stderr);
        return 2;
    }
    // The name Qt gives the window system, whatever the program file is called.
    QCoreApplication::setApplicationName(QStringLiteral("zelburn"));
    QApplication app(argc, argv);  // takes away the options of Qt itself
    std::vector<std::string> words;
    // Must follow the QApplication constructor, which shortens argc and argv; otherwise Qt's own
    // options would be parsed here.
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    ParsedCommandLine line = parseCommandLine(words);
    for (const std::string& word : line.skipped) std::fprintf(stderr, "zelburn: ignoring \"%s\"\n", word.c_str());

    HidModuleConnector connector;
    FlasherWindow window(line.settings, connector);
    if (!line.screenshot.empty()) {
        // The timer fires only once exec below runs the event loop. The argument of done becomes
        // the result of exec, 0 or 1.
        QTimer::singleShot(300, &window, [&window, file = line.screenshot] {
            bool saved = window.grab().save(QString::fromLocal8Bit(file.c_str()));
            if (!saved) std::fprintf(stderr, "zelburn: cannot save %s\n", file.c_str());
            window.done(saved ? 0 : 1);
        });
    }
    window.show();
    int code = window.exec();
    // Without a screenshot the dialog's result is ignored and the status is 0.
    return line.screenshot.empty() ? 0 : code;
}

}  // namespace zel
