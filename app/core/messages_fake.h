#pragma once
// A message service that records every call and answers from a script, for
// headless tests. Unscripted message boxes answer with their first button,
// unscripted dialogs are cancelled.
#include "messages.h"

#include <QList>
#include <QPrinter>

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
        std::optional<Answer> defaultAnswer; // messages asked with a default answer
        QString folder, filter;               // file dialogs
        bool noOverwriteQuestion = false;     // save dialogs
    };

    QList<Call> calls;
    QList<Answer> answers;                   // consumed front first
    QList<std::optional<QString>> fileNames; // for open and save dialogs
    QList<std::optional<qint32>> colors;
    QList<bool> prints;
    // Sets the copy count of the printer a confirmed print dialog hands back (0: unchanged).
    QList<int> printCopies;

    Answer message(Icon icon, Buttons buttons, const QString &title, const QString &text) override
    {
        calls.append({Kind::Message, icon, buttons, title, text, {}, {}, {}, false});
        if (!answers.isEmpty())
            return answers.takeFirst();
        return firstButton(buttons);
    }
    Answer ask(Icon icon, Buttons buttons, const QString &title, const QString &text, Answer defaultAnswer) override
    {
        calls.append({Kind::Message, icon, buttons, title, text, defaultAnswer, {}, {}, false});
        if (!answers.isEmpty())
            return answers.takeFirst();
        return firstButton(buttons);
    }
    std::optional<QString> openFileName(const FileRequest &r) override
    {
        calls.append({Kind::OpenFile, Icon::None, Buttons::OkCancel, r.title, r.fileName, {}, r.folder, r.filter, false});
        return fileNames.isEmpty() ? std::nullopt : fileNames.takeFirst();
    }
    std::optional<QString> saveFileName(const FileRequest &r) override
    {
        calls.append({Kind::SaveFile, Icon::None, Buttons::OkCancel, r.title, r.fileName, {}, r.folder, r.filter,
                      r.noOverwriteQuestion});
        return fileNames.isEmpty() ? std::nullopt : fileNames.takeFirst();
    }
    std::optional<qint32> chooseColor(qint32 initial, const QString &title) override
    {
        calls.append({Kind::Color, Icon::None, Buttons::OkCancel, title, QString::number(initial), {}, {}, {}, false});
        return colors.isEmpty() ? std::nullopt : colors.takeFirst();
    }
    bool printDialog(QPrinter &printer, const QString &title) override
    {
        calls.append({Kind::Print, Icon::None, Buttons::OkCancel, title, QString(), {}, {}, {}, false});
        const bool ok = prints.isEmpty() ? false : prints.takeFirst();
        const int copies = printCopies.isEmpty() ? 0 : printCopies.takeFirst();
        if (ok && copies > 0)
            setPrinterCopies(printer, copies);
        return ok;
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

    static void setPrinterCopies(QPrinter &printer, int copies) { printer.setCopyCount(copies); }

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
