#pragma once
// A launcher that records what it is handed and opens nothing, for tests of every folder
// (named apart from the recording launchers some test folders keep for themselves).
#include "launcher.h"

#include <vector>

class DocumentRecorder : public DocumentLauncher
{
  public:
    struct Call {
        QString file;
        QStringList arguments;
        QString folder;
    };
    bool launch(const QString &file, const QStringList &arguments, const QString &folder) override
    {
        calls.push_back({file, arguments, folder});
        return answer;
    }

    std::vector<Call> calls;
    bool answer = true; // false: no program took the document
};
