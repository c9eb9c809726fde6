#include "app/qt_system_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

// The resource, made at build time from the system Qt's own description of its folders, is a qt.conf at
// :/qt/etc/qt.conf, which Qt reads in place of one beside the program. Registered by name here, as the
// linker keeps only what is referred to.
static void registerTheSystemsQtFolders() { Q_INIT_RESOURCE(system_qt_folders); }

namespace vel::player {

namespace {

QString programFolder() {
    // Where Qt itself finds the program: the file behind /proc/self/exe, the sealed player.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return program.isEmpty() ? QString() : QDir(QFileInfo(program).absolutePath()).canonicalPath();
}

// The folders the user names in a variable, each once, as the canonical paths Qt compares.
QStringList namedFolders(const char* variable) {
    QStringList folders;
    const QStringList named = qEnvironmentVariable(variable).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& folder : named) {
        const QString canonical = QDir(folder).canonicalPath();
        if (!canonical.isEmpty() && !folders.contains(canonical)) folders.append(canonical);
    }
    return folders;
}

}  // namespace

void keepQtToTheSystemFolders() {
    registerTheSystemsQtFolders();
    QStringList folders{QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).canonicalPath()};
    for (const QString& folder : namedFolders("QT_PLUGIN_PATH"))
        if (!folders.contains(folder)) folders.append(folder);
    folders.removeAll(QString());

    if (QCoreApplication::instance() == nullptr) {
        // Library paths set before the application object is made are not kept as they are: making it adds
        // the program's folder again, and the platform, its theme and its input context are loaded from the
        // result before anything could take it out. What survives is the difference from the paths Qt worked
        // out before the object was made: a folder those had and the set ones lack is taken out. So Qt works
        // them out once with the program's folder among them, named for that moment in QT_PLUGIN_PATH.
        const QString program = programFolder();
        if (!program.isEmpty() && !folders.contains(program)) {
            const QByteArray named = qgetenv("QT_PLUGIN_PATH");
            QByteArray withProgram = named;
            if (!withProgram.isEmpty()) withProgram += QFile::encodeName(QString(QDir::listSeparator()));
            withProgram += QFile::encodeName(program);
            // The variable exists, so both changes replace its value in place: other threads reading the
            // environment meanwhile never see it moved.
            qputenv("QT_PLUGIN_PATH", withProgram);
            QCoreApplication::libraryPaths();
            qputenv("QT_PLUGIN_PATH", named);
        }
    }
    QCoreApplication::setLibraryPaths(folders);
}

QStringList importPathsWithoutTheProgramFolder(const QStringList& paths) {
    const QString program = programFolder();
    // A folder the user names is searched, the program's own too, as a plugin folder named in QT_PLUGIN_PATH
    // is; the engine reads both variables.
    if (program.isEmpty() || namedFolders("QML_IMPORT_PATH").contains(program) ||
        namedFolders("QML2_IMPORT_PATH").contains(program))
        return paths;
    QStringList kept;
    for (const QString& path : paths)
        if (QDir(path).canonicalPath() != program) kept.append(path);
    return kept;
}

}  // namespace vel::player
