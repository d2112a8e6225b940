#pragma once
// A message service that records every call and answers from a script, for
// headless tests. Unscripted message boxes answer with their first button,
// unscripted dialogs are cancelled.
#include "messages.h"

#include <QList>

class FakeMessageService : public MessageService
{
  public:
    enum class Kind { Message, OpenFile, SaveFile, Color, Print };
    struct Call {
        Kind kind = Kind::Message;
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        QString title;
        QString text; // message text, or the dialog's proposed file name
        QString folder; // a file dialog's start folder and filter
        QString filter;
    };

    QList<Call> calls;
    QList<Answer> answers;                   // consumed front first
    QList<std::optional<QString>> fileNames; // for open and save dialogs
    QList<std::optional<qint32>> colors;
    QList<bool> prints;

    Answer message(Icon icon, Buttons buttons, const QString &title, const QString &text) override
    {
        calls.append({Kind::Message, icon, buttons, title, text, {}, {}});
        if (!answers.isEmpty())
            return answers.takeFirst();
        return firstButton(buttons);
    }
    std::optional<QString> openFileName(const FileRequest &r) override
    {
        calls.append({Kind::OpenFile, Icon::None, Buttons::OkCancel, r.title, r.fileName, r.folder, r.filter});
        return fileNames.isEmpty() ? std::nullopt : fileNames.takeFirst();
    }
    std::optional<QString> saveFileName(const FileRequest &r) override
    {
        calls.append({Kind::SaveFile, Icon::None, Buttons::OkCancel, r.title, r.fileName, r.folder, r.filter});
        return fileNames.isEmpty() ? std::nullopt : fileNames.takeFirst();
    }
    std::optional<qint32> chooseColor(qint32 initial, const QString &title) override
    {
        calls.append({Kind::Color, Icon::None, Buttons::OkCancel, title, QString::number(initial), {}, {}});
        return colors.isEmpty() ? std::nullopt : colors.takeFirst();
    }
    bool printDialog(QPrinter &, const QString &title) override
    {
        calls.append({Kind::Print, Icon::None, Buttons::OkCancel, title, QString(), {}, {}});
        return prints.isEmpty() ? false : prints.takeFirst();
    }

    // Texts of the message boxes shown so far.
    QStringList texts() const
    {
        QStringList out;
        for (const auto &c : calls)
            if (c.kind == Kind::Message)
                out << c.text;
        return out;
    }
    int messageCount() const { return int(texts().size()); }

    static Answer firstButton(Buttons b)
    {
        switch (b) {
        case Buttons::YesNo:
        case Buttons::YesNoCancel:
            return Answer::Yes;
        case Buttons::RetryCancel:
            return Answer::Retry;
        case Buttons::AbortRetryIgnore:
            return Answer::Abort;
        default:
            return Answer::Ok;
        }
    }
};
