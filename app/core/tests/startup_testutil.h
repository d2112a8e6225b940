#pragma once
// A program folder, a state and a recording main window whose init_TProject runs the
// core's half of the real one, for tests of the project start-up.
#include "appstate.h"
#include "mainwindow_fake.h"
#include "messages_fake.h"
#include "recordcodec.h"
#include "startup.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace startuptest
{

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline void makeReadOnly(const QString &path)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
}

template <class R> R decodeAt(const QByteArray &bytes, qint64 offset)
{
    R r{};
    if (offset < bytes.size())
        decodeRecord(r, bytes.constData() + offset, bytes.size() - offset);
    return r;
}

class StartupFixture : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    AppState state;
    MainWindowFake window;
    FakeMessageService msgs;
    ScopedMessageService scopedMessages{msgs};
    std::unique_ptr<ProjectStartup> ctx;
    QList<OrvoError> storeErrors;

    QString path(const QString &name) const { return dir.filePath(name); }

    // Made after a test has laid out its files, since the settings file is resolved once.
    ProjectStartup &startup()
    {
        if (!ctx) {
            ctx = std::make_unique<ProjectStartup>(state, window, dir.path());
            window.onInitTProject = [this](bool newProject) {
                storeErrors << initTProjectCore(*ctx, newProject);
            };
        }
        return *ctx;
    }

    // Writes a project file with the given header and setup, as a save would.
    void writeProject(const QString &stem, const TProjectHeader &h, const TProject &p)
    {
        QByteArray bytes = encodeRecord(h);
        bytes.resize(1024, '\0');
        bytes += encodeRecord(p);
        putFile(stem + ".ndt", bytes);
    }

    void writeIni(const QString &bootProject)
    {
        TIniSettings ini;
        ini.BootProject = bootProject;
        putFile(path("Orvo-NDT.ini"), encodeRecord(ini));
    }

    // A complete project as the defaults give it.
    TProject defaultProject()
    {
        AppState s;
        SetAllDefaults(s, window);
        return s.Project;
    }
};

} // namespace startuptest
