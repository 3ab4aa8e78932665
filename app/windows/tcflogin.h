#pragma once
// TcfLogin: the sign-in window, an e-mail address and then a PIN on a keypad, checked against the
// users the Plexo user manager has read; a signed-in user sees a card with name, organisation and
// badges and can log out. The check is local: nothing is sent to any service.
//
// The typed PIN never reaches a log record, and the PIN field is emptied as soon as a sign-in
// succeeded or the user logged out. The signed-in user is shared with the user manager's list,
// so a later refresh of that list cannot leave the window holding a freed record.
#include <QDialog>

#include <functional>
#include <memory>

class BitmapView;
class PictureView;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class SvgSymbol;
class tcuser;
class txIcon;

class TcfLogin : public QDialog {
    Q_OBJECT
public:
    explicit TcfLogin(QWidget* parent = nullptr);
    ~TcfLogin() override;

    // Called before each opening; sets the pictures up once, as soon as the user manager is
    // there.
    void init();
    // The check of the typed address and PIN; true when a user is signed in by it.
    bool doLogin();

    std::shared_ptr<tcuser> user() const { return m_user; }
    void setUser(const std::shared_ptr<tcuser>& u);
    // Called whenever the user is set (signed in or out), with this window as the sender.
    std::function<void(QObject* sender)> onLogin;
    bool InitDOne = false;

    void pcChange();
    void bNextClick();
    void bBackClick();
    void bLogoutClick();
    void ePINDblClick();
    void doUserInfo() {}

    QTabWidget* pc = nullptr;
    QWidget* pLogin = nullptr;
    QWidget* pPin = nullptr;
    QWidget* pUser = nullptr;
    QWidget* pFail = nullptr;
    PictureView* imgLogin = nullptr;
    QLineEdit* eUser = nullptr;
    QLineEdit* ePIN = nullptr;
    QWidget* kb = nullptr;
    BitmapView* imgUser = nullptr;
    QLabel* lbemail = nullptr;
    QLabel* lbName = nullptr;
    BitmapView* imgOrg = nullptr;
    QLabel* lbInfo = nullptr;
    SvgSymbol* skAdmin = nullptr;
    SvgSymbol* skOrg = nullptr;
    QPushButton* bLogout = nullptr;
    QPushButton* bChangePIN = nullptr;
    BitmapView* imgNoUser = nullptr;
    QPushButton* bBack = nullptr;
    QPushButton* bNext = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    QWidget* buildLoginPage();
    QWidget* buildPinPage();
    QWidget* buildUserPage();
    QWidget* buildFailPage();
    void slideIn(QWidget* page);
    // Shows the icon's picture of the Plexo icon set, or `fallback`'s when there is none.
    void showIcon(BitmapView* view, const txIcon* icon, const txIcon* fallback);

    std::shared_ptr<tcuser> m_user;
};

// The process's sign-in window, made by start-up after the main window; nullptr before and
// after.
TcfLogin* cfLogin();
void createCfLogin();
void destroyCfLogin();
