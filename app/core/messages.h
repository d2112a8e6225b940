#pragma once
// Every message box, file dialog, colour dialog and print dialog of the program
// goes through one injectable service, so headless runs can script and record
// them. Texts are always shown as plain text: some of them carry outside input.
#include <QString>
#include <optional>

class QPrinter;

class MessageService
{
  public:
    enum class Icon { None, Information, Exclamation, Critical, Question };
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
    enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

    struct FileRequest {
        QString title;
        QString folder;   // start folder
        QString fileName; // proposed file name
        QString filter;   // Qt filter text, e.g. "Project (*.ndt)"
        // A save dialog asks nothing about an existing file: the caller asks its own question.
        bool noOverwriteQuestion = false;
    };

    virtual ~MessageService() = default;

    virtual Answer message(Icon icon, Buttons buttons, const QString &title, const QString &text) = 0;
    // The same with the answer Enter gives (the button that has the focus at first).
    virtual Answer ask(Icon icon, Buttons buttons, const QString &title, const QString &text, Answer defaultAnswer)
    {
        (void)defaultAnswer;
        return message(icon, buttons, title, text);
    }
    // A chosen path, or nothing when the operator cancelled.
    virtual std::optional<QString> openFileName(const FileRequest &request) = 0;
    virtual std::optional<QString> saveFileName(const FileRequest &request) = 0;
    // Colours as the records keep them (0x00BBGGRR or a 0x800000nn system colour).
    virtual std::optional<qint32> chooseColor(qint32 initial, const QString &title) = 0;
    // True when the operator confirmed printing on printer.
    virtual bool printDialog(QPrinter &printer, const QString &title) = 0;
};

// The service in force; a Qt implementation unless one was installed.
MessageService &messages();
// Installs a service (nullptr restores the Qt implementation); returns the previous one (nullptr = Qt).
MessageService *setMessageService(MessageService *service);

// The usual call: text with the application's title.
MessageService::Answer showMessage(const QString &text,
                                   MessageService::Icon icon = MessageService::Icon::None,
                                   MessageService::Buttons buttons = MessageService::Buttons::Ok,
                                   const QString &title = QString());
// The same with a default answer (No of a Yes/No question, Cancel of a warning).
MessageService::Answer showMessage(const QString &text, MessageService::Icon icon, MessageService::Buttons buttons,
                                   const QString &title, MessageService::Answer defaultAnswer);

// Installs a service for the lifetime of the object.
class ScopedMessageService
{
  public:
    explicit ScopedMessageService(MessageService &service) : m_previous(setMessageService(&service)) {}
    ~ScopedMessageService() { setMessageService(m_previous); }
    ScopedMessageService(const ScopedMessageService &) = delete;
    ScopedMessageService &operator=(const ScopedMessageService &) = delete;

  private:
    MessageService *m_previous;
};
