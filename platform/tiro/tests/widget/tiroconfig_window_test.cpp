// The tiro-config window, driven offscreen with real clicks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>

#include "testsupport.h"
#include "tiroconfig.h"

// Readable failures: texts as texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace
{

// SetUp deletes this path, the window edits it and saved() reads it back, so the three must agree
// on the name.
QString unitsPath()
{
    return QString::fromStdString(orvoTestHome()) + QStringLiteral("/tirosim.ini");
}

// Drives the window with mouse and key events, not by calling its slots, so focus, selection and
// enabled state take part in each step. Results are read twice: from the table through shown(),
// and from disk through saved().
class TiroConfigWindowTest : public ::testing::Test
{
  protected:
    // With no file at the path the window lists the three simulated units that the first test
    // expects. A file left behind by the cancel test would replace them, so it goes before each
    // test.
    void SetUp() override
    {
        QFile::remove(unitsPath());
        tirocfg::applyApplicationFont();
    }

    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }

    // visualItemRect answers in viewport coordinates, so the click goes to the viewport; sent to
    // the table itself, it would land off by the headers. The row needs an item in column 0.
    static void clickRow(QTableWidget *t, int row)
    {
        const QRect cell = t->visualItemRect(t->item(row, 0));
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
    }

    static void chooseType(QComboBox *c, const QString &code)
    {
        // Opened and chosen with the keyboard, as an operator may.
        c->setFocus();
        // The ASSERT leaves this helper alone, and the calling test runs on. Each key press moves
        // the choice one entry, so going from index 0 to 2 takes two Down keys.
        const int at = c->findText(code);
        ASSERT_GE(at, 0);
        while (c->currentIndex() < at)
            QTest::keyClick(c, Qt::Key_Down);
        while (c->currentIndex() > at)
            QTest::keyClick(c, Qt::Key_Up);
    }

    // Replaces the text but commits nothing: the table changes when Rename or Add is clicked
    // afterwards.
    static void typeName(QLineEdit *e, const QString &text)
    {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }

    // What the table shows, "NAME CODE" per row.
    static QStringList shown(const tirocfg::TiroConfigWindow &w)
    {
        QStringList out;
        for (int r = 0; r < w.table()->rowCount(); ++r)
            out << w.table()->item(r, 0)->text() + QLatin1Char(' ') + w.table()->item(r, 1)->text();
        return out;
    }

    // Reads with readUnitsFile, the same reader the simulation uses for its units, so a match also
    // shows that the written file can be read back.
    static QStringList saved()
    {
        QStringList out;
        for (const tiro::Unit &u : tiro::readUnitsFile(unitsPath()).units)
            out << u.name + QLatin1Char(' ') + QString::number(u.typeCode);
        return out;
    }

    // Every visible label and button shows its whole text.
    static void expectTextsFit(const QWidget &window)
    {
        // Word-wrapped labels are left out because their text may be wider than one line and still
        // be shown whole.
        for (const QLabel *l : window.findChildren<QLabel *>()) {
            if (!l->isVisible() || l->text().isEmpty() || l->wordWrap())
                continue;
            const int need = l->fontMetrics().horizontalAdvance(l->text());
            EXPECT_LE(need, l->contentsRect().width()) << "label " << l->text().toStdString();
        }
        for (const QPushButton *b : window.findChildren<QPushButton *>()) {
            if (!b->isVisible())
                continue;
            // The ampersand marks the shortcut letter and is not drawn, so counting it would
            // overstate the width needed.
            QString text = b->text();
            text.remove(QLatin1Char('&'));
            QStyleOptionButton opt;
            opt.initFrom(b);
            // The style gives the space left inside the button's frame and padding, which is
            // smaller than the widget's own width.
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            EXPECT_LE(b->fontMetrics().horizontalAdvance(text), room.width()) << "button " << text.toStdString();
        }
    }

    static void screenshot(QWidget &w, const char *name)
    {
        const QString folder = QStringLiteral(ORVO_TEST_ARTIFACTS);
        // Saving an image does not create folders, so the folder must exist first.
        QDir().mkpath(folder);
        EXPECT_TRUE(w.grab().save(folder + QLatin1Char('/') + QLatin1String(name)));
    }
};

TEST_F(TiroConfigWindowTest, OkWritesWhatTheWindowShows)
{
    tirocfg::TiroConfigWindow w(unitsPath());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tiro Configuration"));
    EXPECT_EQ(shown(w), (QStringList{"Sim1038-1 1038", "Sim1054-1 1054", "Sim1055-1 1055"}));
    expectTextsFit(w);

    // Add a unit, rename another, change a third one's type, remove one.
    // The fields show the selected unit; Add makes a new one from them, which the
    // type choice then changes.
    typeName(w.nameEdit(), QStringLiteral("Bench 4"));
    click(w.addButton());
    // The default rows are 0 to 2, so the new unit is row 3. It must be selected already, because
    // the type choice that follows acts on the selected row.
    EXPECT_EQ(w.table()->currentRow(), 3);
    chooseType(w.typeChoice(), QStringLiteral("1055"));
    clickRow(w.table(), 0);
    EXPECT_EQ(w.nameEdit()->text(), QStringLiteral("Sim1038-1"));
    typeName(w.nameEdit(), QStringLiteral("Line A"));
    click(w.renameButton());
    clickRow(w.table(), 1);
    chooseType(w.typeChoice(), QStringLiteral("1038"));
    clickRow(w.table(), 2);
    click(w.removeButton());
    // Removing row 2, Sim1055-1, moves Bench 4 up from row 3 to row 2. Its type is 1055 by the
    // later choice, not by the fields it was added from.
    const QStringList want{"Line A 1038", "Sim1054-1 1038", "Bench 4 1055"};
    EXPECT_EQ(shown(w), want);

    // A duplicate name is refused in the window, with the reason shown.
    clickRow(w.table(), 0);
    typeName(w.nameEdit(), QStringLiteral("Bench 4"));
    click(w.renameButton());
    EXPECT_EQ(shown(w), want);
    EXPECT_EQ(w.message()->text(), QStringLiteral("A unit named \"Bench 4\" exists already."));
    screenshot(w, "tiroconfig_window.png");

    // Edits stay in the window until OK, so there must still be no file here even after several
    // changes.
    EXPECT_FALSE(QFile::exists(unitsPath()));
    click(w.okButton());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(saved(), want);
}

TEST_F(TiroConfigWindowTest, CancelWritesNothing)
{
    QFile f(unitsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[unit]\nname = Only\ntype = 1054\n");
    f.close();
    tirocfg::TiroConfigWindow w(unitsPath());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(shown(w), QStringList{"Only 1054"});
    click(w.removeButton());
    typeName(w.nameEdit(), QStringLiteral("Other"));
    click(w.addButton());
    // Removing the last unit leaves the type choice at 1054, and the added unit takes its type
    // from there.
    EXPECT_EQ(shown(w), QStringList{"Other 1054"});
    click(w.cancelButton());
    EXPECT_EQ(w.result(), QDialog::Rejected);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared byte for byte, so that even rewriting the same units in another layout would fail.
    EXPECT_EQ(f.readAll(), QByteArray("[unit]\nname = Only\ntype = 1054\n"));
}

TEST_F(TiroConfigWindowTest, AFileThatCannotBeWrittenKeepsTheWindowOpenWithTheReason)
{
    // The test does not create the folder "gone", which is what makes the write fail.
    const QString missing = QString::fromStdString(orvoTestHome()) + QStringLiteral("/gone/tirosim.ini");
    tirocfg::TiroConfigWindow w(missing);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    click(w.okButton());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.message()->text().startsWith(missing + QStringLiteral(" could not be written")));
    EXPECT_FALSE(QFile::exists(missing));
}

} // namespace
