#pragma once
// tiro-config: edits the simulated instrument units of the program folder
// (tirosim.ini), from a window or from a script.
//
//   tiro-config                      the window (or, while ORVO_TIRO_SCRIPT names a
//                                    script, that script without a window)
//   tiro-config --list               NAME<tab>CODE per unit, in list order
//   tiro-config --add NAME CODE      --remove NAME     --rename OLD NEW
//   tiro-config --type NAME CODE     --default (the three default units)
//   tiro-config --script FILE        one edit per line ("add NAME CODE" or
//                                    "--add NAME CODE"; a name with blanks in
//                                    double quotes; '#' starts a comment line)
//
// The edits of one run apply all or nothing. A bad edit ends the run with
// status 2 and one line on stderr, and the file stays as it was; a file that
// cannot be written gives status 1. Names never become paths or commands.

#include <vector>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "tiroinventory.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextStream;

namespace tirocfg
{

struct Edit {
    enum Op { List, Add, Remove, Rename, Type, Default } op = List;
    QString name, other;
    std::int32_t code = 0;
};

// Both give false with the reason when an edit cannot be read.
bool parseArgs(const QStringList &args, std::vector<Edit> *edits, QString *why);
bool parseScript(const QString &path, std::vector<Edit> *edits, QString *why);
// Applies one edit; false with the reason when it is refused.
bool applyEdit(std::vector<tiro::Unit> &units, const Edit &edit, QTextStream &out, QString *why);

// A script-mode run on the file at path; the exit status.
int runEdits(const QString &path, const std::vector<Edit> &edits, QTextStream &out, QTextStream &err);

// The application font the station uses: Liberation Sans 8 pt where it is installed.
void applyApplicationFont();

class TiroConfigWindow : public QDialog
{
    Q_OBJECT
  public:
    explicit TiroConfigWindow(const QString &path, QWidget *parent = nullptr);
    const std::vector<tiro::Unit> &units() const { return m_units; }

    QTableWidget *table() const { return m_table; }
    QLineEdit *nameEdit() const { return m_name; }
    QComboBox *typeChoice() const { return m_type; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *renameButton() const { return m_rename; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *message() const { return m_message; }

  private:
    void fill(int select);
    void selectionChanged();
    void add();
    void removeSelected();
    void renameSelected();
    void typeChosen(int index);
    void save();
    int current() const;
    bool refuse(const QString &why);
    bool apply(const Edit &edit);

    QString m_path;
    std::vector<tiro::Unit> m_units;
    QTableWidget *m_table;
    QLineEdit *m_name;
    QComboBox *m_type;
    QPushButton *m_add, *m_remove, *m_rename, *m_ok, *m_cancel;
    QLabel *m_message;
};

} // namespace tirocfg
