#pragma once
// TCFGForm: the settings window, the amplifier link's settings in a property inspector that edits the
// live settings object. "OK" saves them and reads the amplifier's state again, "Cancel" (and closing
// the window by its title bar) puts back what the file holds.
//
// A saved change of host or port connects the link to the new amplifier at once, so the panel
// and the device card never describe one amplifier while driving another. A port outside
// 1..65535 is refused with a notice and nothing is saved. A save that fails (a full disk) is a
// notice with the system's reason; the file stays as it was and the window open with the edits.
#include <QWidget>

class QPushButton;
class QScrollArea;
class TObject;
class txix;

class TCFGForm : public QWidget {
    Q_OBJECT
public:
    explicit TCFGForm(QWidget* parent = nullptr);
    ~TCFGForm() override;

    void init();
    // Builds the inspector over `aobject` in the scroll box and returns it.
    txix* CreateIX(TObject* aobject);
    void bOKClick();
    void bCancelClick();

    // How many times the window was shown.
    int shows() const { return m_shows; }
    txix* ix() const { return m_ix; }

    QScrollArea* sb = nullptr;
    QWidget* Rectangle1 = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    // Puts the stored settings back over the edits; without a file the edits stay.
    void reload();
    // Connects to the amplifier the settings now name when the link talks to another one, then
    // reads the state; a failure is logged and shown as a notice.
    void applySettings();

    txix* m_ix = nullptr;
    int m_shows = 0;
    // Set while OK or Cancel closes the window, so that the close is not taken as a Cancel.
    bool m_closing = false;
};

// The process's settings window, made by start-up after the main window; nullptr before and
// after.
TCFGForm* CFGForm();
void createCFGForm();
void destroyCFGForm();
