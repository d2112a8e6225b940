#pragma once
// frmAbout: the program's version with its legal notice, and the fixed disclaimer. Shown
// modally; it has no button of its own: the title bar's close button and Esc close it.
#include <QDialog>

class QGroupBox;
class QLabel;

class frmAbout : public QDialog
{
    Q_OBJECT
  public:
    explicit frmAbout(QWidget *parent = nullptr);
    ~frmAbout() override;

    // "Version " and major.minor.revision, a line break, the legal notice.
    static QString versionText();
    // The disclaimer's three sentences as one paragraph.
    static QString disclaimerText();

    QLabel *lblVersion = nullptr;
    QGroupBox *frameDisclaimer = nullptr;
    QLabel *lblDisclaimer = nullptr;
    QLabel *Picture1 = nullptr;

  private:
    void Form_Load();
};
