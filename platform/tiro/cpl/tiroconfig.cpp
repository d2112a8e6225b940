/*
 * Turns command-line words or script lines into edits of the unit list, applies them in memory and
 * writes the list back to the units file; a dialog offers the same edits by hand. parseArgs and
 * parseScript both collect Edit records through takeEdit, and runEdits reads the file, hands the
 * records to applyEdit in order and writes once at the end. The window works on its own copy of
 * the units, sends additions, renames and type changes through the same applyEdit, and writes when
 * OK is pressed.
 */
#include "tiroconfig.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>
#include <QApplication>

namespace tirocfg
{

namespace
{

// Takes a decimal integer in the 32-bit range and leaves *code alone on failure. "4294967296"
// parses as a qlonglong but lies above INT32_MAX, and "10x38" already fails in toLongLong.
bool toCode(const QString &text, std::int32_t *code)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    // toLongLong ignores blanks around the number, so the comparison with the trimmed text is what
    // turns away " 1038".
    if (!ok || v < INT32_MIN || v > INT32_MAX || text.trimmed() != text)
        return false;
    *code = std::int32_t(v);
    return true;
}

// One edit from its words: the option name (with or without "--") and its arguments.
bool takeEdit(const QStringList &words, int *at, std::vector<Edit> *edits, bool inScript, QString *why)
{
    // *at is the index of the option name and moves on only when the whole edit was read.
    QString op = words[*at];
    if (op.startsWith(QLatin1String("--")))
        op = op.mid(2);
    else if (!inScript) {
        *why = QStringLiteral("unknown argument \"%1\"").arg(op);
        return false;
    }
    auto need = [&](int n) {
        // Has to pass before the arguments are indexed. For the two words "--rename Spare", *at is
        // 0 and n is 2, so 0 + 2 >= 2 reports the missing argument. The words that follow count as
        // arguments whatever they look like, even with a leading "--".
        if (*at + n >= words.size()) {
            *why = QStringLiteral("--%1 needs %2 argument%3").arg(op).arg(n).arg(n == 1 ? "" : "s");
            return false;
        }
        return true;
    };
    Edit e;
    if (op == QLatin1String("list")) {
        e.op = Edit::List;
    } else if (op == QLatin1String("default")) {
        e.op = Edit::Default;
    } else if (op == QLatin1String("add") || op == QLatin1String("type")) {
        if (!need(2))
            return false;
        e.op = op == QLatin1String("add") ? Edit::Add : Edit::Type;
        e.name = words[*at + 1];
        if (!toCode(words[*at + 2], &e.code)) {
            *why = QStringLiteral("\"%1\" is not a type code (a 32-bit integer)").arg(words[*at + 2]);
            return false;
        }
        *at += 2;
    } else if (op == QLatin1String("remove")) {
        if (!need(1))
            return false;
        e.op = Edit::Remove;
        e.name = words[*at + 1];
        *at += 1;
    } else if (op == QLatin1String("rename")) {
        if (!need(2))
            return false;
        e.op = Edit::Rename;
        e.name = words[*at + 1];
        e.other = words[*at + 2];
        *at += 2;
    } else {
        *why = QStringLiteral("unknown edit \"%1\"").arg(words[*at]);
        return false;
    }
    // The arguments are already stepped over; this steps over the option name. For "--rename A B"
    // at 0, *at goes to 2 and then to 3, the next option.
    ++*at;
    edits->push_back(e);
    return true;
}

// Words of one script line: blanks separate, double quotes keep blanks.
bool splitLine(const QString &line, QStringList *words)
{
    QString w;
    // have records that a word has begun, even an empty one: "" gives an empty word, while a run
    // of blanks gives none.
    bool inQuote = false, have = false;
    for (QChar c : line) {
        // A quote switches the mode and is itself dropped, also within a word: a"b c"d becomes the
        // one word ab cd. A name holding a double quote therefore cannot be written in a script.
        if (c == QLatin1Char('"')) {
            inQuote = !inQuote;
            have = true;
        } else if (c.isSpace() && !inQuote) {
            if (have)
                *words << w;
            w.clear();
            have = false;
        } else {
            w += c;
            have = true;
        }
    }
    // The last word has no blank behind it to end it.
    if (have)
        *words << w;
    return !inQuote;
}

int find(const std::vector<tiro::Unit> &units, const QString &name)
{
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].name == name)
            return int(i);
    return -1;
}

} // namespace

// Edits keep the order of the words, and those of a script land where its --script stands. After a
// failure *edits may still hold the ones read before it, so the caller has to drop them, as main
// does.
bool parseArgs(const QStringList &args, std::vector<Edit> *edits, QString *why)
{
    int at = 0;
    while (at < args.size()) {
        if (args[at] == QLatin1String("--script")) {
            if (at + 1 >= args.size()) {
                *why = QStringLiteral("--script needs a file");
                return false;
            }
            if (!parseScript(args[at + 1], edits, why))
                return false;
            at += 2;
            continue;
        }
        if (!takeEdit(args, &at, edits, false, why))
            return false;
    }
    return true;
}

bool parseScript(const QString &path, std::vector<Edit> *edits, QString *why)
{
    QByteArray text;
    bool tooBig = false;
    // tooBig is reported apart from the result, so both are tested and an oversized script is
    // refused as a whole.
    if (tiro::readRegularFile(path, tiro::kMaxIniBytes, &text, &tooBig) != tiro::FileRead::Ok || tooBig) {
        *why = QStringLiteral("the script %1 is not a readable regular file of at most 1 MiB").arg(path);
        return false;
    }
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return that a CRLF file leaves at the end of each
        // line.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QStringList words;
        if (!splitLine(line, &words)) {
            *why = QStringLiteral("script line %1: a quote is not closed").arg(i + 1);
            return false;
        }
        int at = 0;
        QString inner;
        // words has at least one entry, because the trimmed line is not empty and even a lone ""
        // counts as a word. The script word is refused here, before takeEdit, so scripts cannot
        // nest or call themselves. For "add A 1038 extra", at ends at 3 of 4 words and the line is
        // reported as "not one edit".
        if (words[0] == QLatin1String("script") || words[0] == QLatin1String("--script") ||
            !takeEdit(words, &at, edits, true, &inner) || at != words.size()) {
            *why = QStringLiteral("script line %1: %2").arg(i + 1).arg(inner.isEmpty() ? QStringLiteral("not one edit")
                                                                                       : inner);
            return false;
        }
    }
    return true;
}

// Each check comes before the change it guards, so the units are as they were whenever this gives
// false. Only List writes to out.
bool applyEdit(std::vector<tiro::Unit> &units, const Edit &e, QTextStream &out, QString *why)
{
    auto nameOk = [&](const QString &name) {
        if (QString p = tiro::unitNameProblem(name); !p.isEmpty()) {
            *why = QStringLiteral("\"%1\": %2").arg(name, p);
            return false;
        }
        if (find(units, name) >= 0) {
            *why = QStringLiteral("a unit named \"%1\" exists already").arg(name);
            return false;
        }
        return true;
    };
    auto existing = [&](const QString &name) {
        const int i = find(units, name);
        if (i < 0)
            *why = QStringLiteral("no unit is named \"%1\"").arg(name);
        return i;
    };
    switch (e.op) {
    case Edit::List:
        for (const tiro::Unit &u : units)
            out << u.name << '\t' << u.typeCode << '\n';
        return true;
    case Edit::Default:
        // Replaces the whole list, including units added earlier in the same run; later edits
        // build on the defaults.
        units = tiro::defaultUnits();
        return true;
    case Edit::Add:
        if (!nameOk(e.name))
            return false;
        if (int(units.size()) >= tiro::kMaxUnits) {
            *why = QStringLiteral("there are %1 units already, the most there can be").arg(tiro::kMaxUnits);
            return false;
        }
        units.push_back({e.name, e.code, {}});
        return true;
    case Edit::Remove: {
        const int i = existing(e.name);
        if (i < 0)
            return false;
        units.erase(units.begin() + i);
        return true;
    }
    case Edit::Rename: {
        const int i = existing(e.name);
        if (i < 0)
            return false;
        // Has to come before nameOk, which would find the unit itself and refuse its own name as
        // taken.
        if (e.other == e.name)
            return true;
        if (!nameOk(e.other))
            return false;
        // Changing the name in place keeps the unit's position, type code and faults.
        units[size_t(i)].name = e.other;
        return true;
    }
    case Edit::Type: {
        const int i = existing(e.name);
        if (i < 0)
            return false;
        units[size_t(i)].typeCode = e.code;
        // The fault list may not be longer than the first channel group of the type. The minimum
        // only ever shortens it: 8 entries become 4 under a type with 4 channels, and stay 8 under
        // one with 16.
        units[size_t(i)].icpFaults.resize(
            std::min(units[size_t(i)].icpFaults.size(), size_t(tiro::firstGroupChannels(e.code))));
        return true;
    }
    }
    return false;
}

int runEdits(const QString &path, const std::vector<Edit> &edits, QTextStream &out, QTextStream &err)
{
    // Problems found in the file are printed but do not end the run; the edits go on with the
    // units that were read.
    tiro::UnitsRead read = tiro::readUnitsFile(path);
    for (const QString &p : read.problems)
        err << p << '\n';
    std::vector<tiro::Unit> units = read.units;
    bool changed = false;
    QString listed;
    // Listings collect in a string until the write has succeeded, so a failed run prints none.
    // Each one shows the units as they stand at its place among the edits.
    QTextStream listOut(&listed);
    for (const Edit &e : edits) {
        QString why;
        if (!applyEdit(units, e, listOut, &why)) {
            err << "tiro-config: " << why << '\n';
            return 2;
        }
        // Any edit but List counts, even a rename to the same name. A run that only lists never
        // writes, so a file that does not exist is not created by it.
        changed = changed || e.op != Edit::List;
    }
    // QTextStream buffers, so listed may be incomplete before the flush.
    listOut.flush();
    if (changed) {
        QString why;
        // The single write follows the last edit; a refused edit has returned 2 before the file is
        // touched.
        if (!tiro::writeUnitsFile(path, units, &why)) {
            err << "tiro-config: " << path << " could not be written: " << why << '\n';
            return 1;
        }
    }
    out << listed;
    return 0;
}

void applyApplicationFont()
{
    const QString family = QStringLiteral("Liberation Sans");
    // The font database needs a running QApplication, so this is called after main has made one,
    // and before the window is built. Without the family the system's general font is used, also
    // at 8 pt.
    QFont f = QFontDatabase::families().contains(family) ? QFont(family) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSize(8);
    QApplication::setFont(f);
}

// --- the window -------------------------------------------------------------------------

TiroConfigWindow::TiroConfigWindow(const QString &path, QWidget *parent) : QDialog(parent), m_path(path)
{
    setWindowTitle(QStringLiteral("Tiro Configuration"));
    setObjectName(QStringLiteral("TiroConfigWindow"));
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("tblUnits"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type Code")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are read-only, so changes pass through the fields below and the table cannot drift
    // away from m_units.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 200);

    auto *nameLabel = new QLabel(QStringLiteral("Name:"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("txtName"));
    m_name->setMaxLength(tiro::kMaxUnitName);
    auto *typeLabel = new QLabel(QStringLiteral("Type Code:"), this);
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("cboType"));
    // These are only the starting choices; selectionChanged appends other codes when a unit that
    // has one is selected.
    for (int code : {1038, 1054, 1055})
        m_type->addItem(QString::number(code), code);

    m_add = new QPushButton(QStringLiteral("&Add"), this);
    m_remove = new QPushButton(QStringLiteral("&Remove"), this);
    m_rename = new QPushButton(QStringLiteral("Re&name"), this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Enter in the name field thus presses OK and saves; it does not add a unit.
    m_ok->setDefault(true);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("lblMessage"));
    // Messages can quote unit names, and plain text keeps a name such as <b>x</b> from being shown
    // as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);

    auto *fields = new QGridLayout;
    fields->addWidget(nameLabel, 0, 0);
    fields->addWidget(m_name, 0, 1);
    fields->addWidget(typeLabel, 1, 0);
    fields->addWidget(m_type, 1, 1);
    auto *edits = new QHBoxLayout;
    edits->addWidget(m_add);
    edits->addWidget(m_remove);
    edits->addWidget(m_rename);
    edits->addStretch();
    auto *ends = new QHBoxLayout;
    ends->addStretch();
    ends->addWidget(m_ok);
    ends->addWidget(m_cancel);
    auto *top = new QVBoxLayout(this);
    top->addWidget(m_table);
    top->addLayout(fields);
    top->addLayout(edits);
    top->addWidget(m_message);
    top->addLayout(ends);
    resize(420, 340);

    connect(m_table, &QTableWidget::itemSelectionChanged, this, &TiroConfigWindow::selectionChanged);
    connect(m_add, &QPushButton::clicked, this, &TiroConfigWindow::add);
    connect(m_remove, &QPushButton::clicked, this, &TiroConfigWindow::removeSelected);
    connect(m_rename, &QPushButton::clicked, this, &TiroConfigWindow::renameSelected);
    // activated fires only when the user picks an entry, not on setCurrentIndex, so
    // selectionChanged can move the box without starting a type edit.
    connect(m_type, &QComboBox::activated, this, &TiroConfigWindow::typeChosen);
    connect(m_ok, &QPushButton::clicked, this, &TiroConfigWindow::save);
    connect(m_cancel, &QPushButton::clicked, this, &TiroConfigWindow::reject);

    const tiro::UnitsRead read = tiro::readUnitsFile(path);
    m_units = read.units;
    if (!read.problems.isEmpty())
        m_message->setText(read.problems.join(QLatin1Char('\n')));
    fill(m_units.empty() ? -1 : 0);
}

// The row doubles as the index into m_units, because fill puts unit r in row r and the table is
// not sorted. It is -1 when nothing is selected.
int TiroConfigWindow::current() const
{
    const auto rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Has to follow each change to m_units to keep rows and indexes in step. A select outside the
// list, such as -1, clears the selection.
void TiroConfigWindow::fill(int select)
{
    m_table->setRowCount(int(m_units.size()));
    for (int r = 0; r < int(m_units.size()); ++r) {
        // The table owns its items, and setItem deletes the one it replaces.
        m_table->setItem(r, 0, new QTableWidgetItem(m_units[size_t(r)].name));
        m_table->setItem(r, 1, new QTableWidgetItem(QString::number(m_units[size_t(r)].typeCode)));
    }
    if (select >= 0 && select < int(m_units.size()))
        m_table->selectRow(select);
    else
        m_table->clearSelection();
    // Selecting a row that is already selected sends no signal, so the fields and buttons are
    // refreshed here in any case.
    selectionChanged();
}

void TiroConfigWindow::selectionChanged()
{
    const int r = current();
    m_remove->setEnabled(r >= 0);
    m_rename->setEnabled(r >= 0);
    // Without a selection the fields keep their content, which can still be used for Add.
    if (r < 0)
        return;
    const tiro::Unit &u = m_units[size_t(r)];
    m_name->setText(u.name);
    // A code not yet offered, such as 4711, gives -1 and is appended, so the box can show it. It
    // then stays as a choice while the window lives.
    int i = m_type->findData(u.typeCode);
    if (i < 0) {
        m_type->addItem(QString::number(u.typeCode), u.typeCode);
        i = m_type->count() - 1;
    }
    m_type->setCurrentIndex(i);
}

bool TiroConfigWindow::refuse(const QString &why)
{
    // The script mode's reasons, written as sentences.
    QString text = why;
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    m_message->setText(text);
    // The fixed false lets apply return this call directly.
    return false;
}

bool TiroConfigWindow::apply(const Edit &e)
{
    QString why, none;
    // applyEdit needs a stream for List, which the window does not send; nothing is read from it.
    QTextStream sink(&none);
    if (!applyEdit(m_units, e, sink, &why))
        return refuse(why);
    m_message->clear();
    return true;
}

void TiroConfigWindow::add()
{
    Edit e;
    e.op = Edit::Add;
    e.name = m_name->text();
    e.code = m_type->currentData().toInt();
    // applyEdit appends, so the new unit is in the last row. After a refusal the fields stay as
    // typed and can be corrected.
    if (apply(e))
        fill(int(m_units.size()) - 1);
}

void TiroConfigWindow::removeSelected()
{
    const int r = current();
    if (r < 0)
        return;
    m_units.erase(m_units.begin() + r);
    m_message->clear();
    // Selects the unit that moved into the gap, or else the new last one. Removing row 2 of 3
    // gives min(2, 1) = 1; removing the only unit gives min(0, -1) = -1 and no selection.
    fill(std::min(r, int(m_units.size()) - 1));
}

void TiroConfigWindow::renameSelected()
{
    const int r = current();
    if (r < 0)
        return;
    Edit e;
    e.op = Edit::Rename;
    // applyEdit looks units up by name, so the old name comes from m_units and not from the field
    // the user has changed.
    e.name = m_units[size_t(r)].name;
    e.other = m_name->text();
    if (apply(e))
        fill(r);
}

void TiroConfigWindow::typeChosen(int index)
{
    // With no unit selected, the choice merely sets the code for the next Add.
    const int r = current();
    if (r < 0 || index < 0)
        return;
    Edit e;
    e.op = Edit::Type;
    e.name = m_units[size_t(r)].name;
    e.code = m_type->itemData(index).toInt();
    if (apply(e))
        fill(r);
}

void TiroConfigWindow::save()
{
    QString why;
    if (!tiro::writeUnitsFile(m_path, m_units, &why)) {
        // The dialog stays open with its edits after a failed write, so OK can be pressed again.
        refuse(QStringLiteral("%1 could not be written: %2").arg(m_path, why));
        return;
    }
    accept();
}

} // namespace tirocfg
