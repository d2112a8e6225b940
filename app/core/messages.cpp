/*
 * Puts messages and the file, colour and print dialogs before the user through one replaceable
 * service. The showMessage() overloads fetch the current service from messages() at each call, so
 * a swap by setMessageService() takes effect from the next call on. In the built-in Qt service,
 * message() and ask() meet in show(), and every dialog method first tests for a widget
 * application, since Qt cannot create a widget without one.
 */
#include "messages.h"

#include "convert.h"
#include "version.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include <cstdio>

namespace
{

// Without a widget application (command-line tools, core tests) nothing can
// be shown: the text goes to stderr and the safe answer is given.
bool haveWidgets()
{
    // The cast of a null instance is null too, so this covers both a missing application object
    // and one without widgets.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// Gives the most cautious answer that the button set offers: No for YesNo, Abort for
// AbortRetryIgnore. An Ok-only box has just Ok, so its caller cannot tell a shown message from one
// sent to stderr.
MessageService::Answer cancelAnswer(MessageService::Buttons b)
{
    using B = MessageService::Buttons;
    using A = MessageService::Answer;
    switch (b) {
    case B::Ok:
        return A::Ok;
    case B::YesNo:
        return A::No;
    case B::AbortRetryIgnore:
        return A::Abort;
    default:
        return A::Cancel;
    }
}

class QtMessageService : public MessageService
{
  public:
    Answer message(Icon icon, Buttons buttons, const QString &title, const QString &text) override
    {
        // No default answer: Qt picks the default button itself.
        return show(icon, buttons, title, text, std::nullopt);
    }
    Answer ask(Icon icon, Buttons buttons, const QString &title, const QString &text, Answer defaultAnswer) override
    {
        return show(icon, buttons, title, text, defaultAnswer);
    }

    Answer show(Icon icon, Buttons buttons, const QString &title, const QString &text,
                std::optional<Answer> defaultAnswer)
    {
        // The default answer plays no part here: ask() with YesNo and a default of Yes still
        // returns No.
        if (!haveWidgets()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
            return cancelAnswer(buttons);
        }
        QMessageBox box;
        // Keeps Qt from detecting rich text, so a message containing "<b>" appears literally.
        box.setTextFormat(Qt::PlainText);
        box.setWindowTitle(title);
        box.setText(text);
        switch (icon) {
        case Icon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case Icon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case Icon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case Icon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case Icon::None:
            break;
        }
        using SB = QMessageBox::StandardButton;
        QMessageBox::StandardButtons sb;
        switch (buttons) {
        case Buttons::Ok:
            sb = SB::Ok;
            break;
        case Buttons::OkCancel:
            sb = SB::Ok | SB::Cancel;
            break;
        case Buttons::YesNo:
            sb = SB::Yes | SB::No;
            break;
        case Buttons::YesNoCancel:
            sb = SB::Yes | SB::No | SB::Cancel;
            break;
        case Buttons::RetryCancel:
            sb = SB::Retry | SB::Cancel;
            break;
        case Buttons::AbortRetryIgnore:
            sb = SB::Abort | SB::Retry | SB::Ignore;
            break;
        }
        box.setStandardButtons(sb);
        if (defaultAnswer) {
            SB d = SB::NoButton;
            switch (*defaultAnswer) {
            case Answer::Ok:
                d = SB::Ok;
                break;
            case Answer::Cancel:
                d = SB::Cancel;
                break;
            case Answer::Yes:
                d = SB::Yes;
                break;
            case Answer::No:
                d = SB::No;
                break;
            case Answer::Retry:
                d = SB::Retry;
                break;
            case Answer::Abort:
                d = SB::Abort;
                break;
            case Answer::Ignore:
                d = SB::Ignore;
                break;
            }
            // A default that is not among the shown buttons is dropped, for example Yes with
            // OkCancel; Qt then chooses.
            if (sb.testFlag(d))
                box.setDefaultButton(d);
        }
        // Blocks in a nested event loop until the box closes, so timers and other events still run
        // meanwhile.
        switch (box.exec()) {
        case SB::Ok:
            return Answer::Ok;
        case SB::Yes:
            return Answer::Yes;
        case SB::No:
            return Answer::No;
        case SB::Retry:
            return Answer::Retry;
        case SB::Abort:
            return Answer::Abort;
        case SB::Ignore:
            return Answer::Ignore;
        default:
            // Cancel has no case of its own: it lands here, and cancelAnswer() returns Cancel for
            // each set that shows that button.
            return cancelAnswer(buttons);
        }
    }

    // Returns nullopt both on cancel and without widgets; a returned name is never empty.
    std::optional<QString> openFileName(const FileRequest &r) override
    {
        if (!haveWidgets())
            return std::nullopt;
        // Folder "data" and name "a.txt" give "data/a.txt". With one part empty the other is used
        // alone, as a leading slash would turn "a.txt" into a path at the root.
        QString start = r.fileName.isEmpty() ? r.folder
                        : r.folder.isEmpty() ? r.fileName
                                             : r.folder + '/' + r.fileName;
        QString f = QFileDialog::getOpenFileName(nullptr, r.title, start, r.filter);
        if (f.isEmpty())
            return std::nullopt;
        return f;
    }

    std::optional<QString> saveFileName(const FileRequest &r) override
    {
        if (!haveWidgets())
            return std::nullopt;
        QString start = r.fileName.isEmpty() ? r.folder
                        : r.folder.isEmpty() ? r.fileName
                                             : r.folder + '/' + r.fileName;
        // Only picks a name and writes nothing. With noOverwriteQuestion set, an existing file is
        // returned without asking the user.
        QString f = QFileDialog::getSaveFileName(nullptr, r.title, start, r.filter, nullptr,
                                                 r.noOverwriteQuestion ? QFileDialog::DontConfirmOverwrite
                                                                       : QFileDialog::Options());
        if (f.isEmpty())
            return std::nullopt;
        return f;
    }

    // Takes and returns record colours, converting to QColor only for the dialog. Cancel yields an
    // invalid QColor and so nullopt, which keeps it distinct from any real colour, 0 included.
    std::optional<qint32> chooseColor(qint32 initial, const QString &title) override
    {
        if (!haveWidgets())
            return std::nullopt;
        QColor c = QColorDialog::getColor(colorFromRecord(initial, QApplication::palette()), nullptr, title);
        if (!c.isValid())
            return std::nullopt;
        return colorToRecord(c);
    }

    // Accepted settings go into the caller's printer; nothing is printed here. False means
    // cancelled or no widgets.
    bool printDialog(QPrinter &printer, const QString &title) override
    {
        if (!haveWidgets())
            return false;
        QPrintDialog dlg(&printer);
        dlg.setWindowTitle(title);
        return dlg.exec() == QDialog::Accepted;
    }
};

QtMessageService g_qtService;
// Not owned; null selects g_qtService.
MessageService *g_service = nullptr;

} // namespace

MessageService &messages()
{
    return g_service ? *g_service : g_qtService;
}

// Returns the previous pointer so that a caller can put it back afterwards; null restores the Qt
// service. The installed object must stay alive until it is replaced.
MessageService *setMessageService(MessageService *service)
{
    MessageService *prev = g_service;
    g_service = service;
    return prev;
}

MessageService::Answer showMessage(const QString &text, MessageService::Icon icon,
                                   MessageService::Buttons buttons, const QString &title)
{
    return messages().message(icon, buttons, title.isEmpty() ? appTitle() : title, text);
}

// Goes through ask() rather than message(), so an installed service also receives the default
// answer.
MessageService::Answer showMessage(const QString &text, MessageService::Icon icon, MessageService::Buttons buttons,
                                   const QString &title, MessageService::Answer defaultAnswer)
{
    return messages().ask(icon, buttons, title.isEmpty() ? appTitle() : title, text, defaultAnswer);
}
