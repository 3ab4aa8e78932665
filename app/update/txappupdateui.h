#pragma once
// txAppUpdateUI: the update button in the main window's top bar, which shows whether an update is
// available, whether the program was just updated, or its build number, and acts on that state when
// clicked. UI thread only; the flags it sets are read by the update thread.
#include "core/reflection/object.h"
#include "ui/controls/txbutton.h"
#include "ui/controls/txlooks.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;
class TAppUpdateFormVCL;
class txAppUpdate;

class txAppUpdateUI : public TObject {
    ZR_OBJECT(txAppUpdateUI, TObject)
public:
    // The button's states.
    static constexpr int kUpdateAvailable = 1;
    static constexpr int kWasUpdated = 2;
    static constexpr int kBuild = 3;
    // How often the button looks whether the update thread found an update since.
    static constexpr int kWatchMs = 1000;

    ~txAppUpdateUI() override;
    void create() override {}

    // Builds the button in `aParent` and sets its state from the process's update thread; without
    // one the button is hidden.
    txButton* createButton(QWidget* aParent);
    void IntUpdateNeeded();
    void btnClick(TObject* sender);

    // The button's state (one of the constants above); 0 before it has one.
    int tag() const { return m_tag; }
    // "Build " and the running program's build number.
    static QString buildText();

    bool getDarkMode() const { return DarkMode; }
    void SetDarkMode(bool v);
    TAlphaColor getTextColor() const { return TextColor; }
    void SetTextColor(TAlphaColor v);
    TAlphaColor gethotcolor() const { return hotcolor; }
    void setHotColor(TAlphaColor v);

    txButton* Btn = nullptr; // a child of its parent widget
    bool UpdateRequested = false;
    // Every colour starts as 0 (transparent) until set.
    TAlphaColor BGColor = 0;
    TAlphaColor HeadingColor = 0;
    // Replaces opening the version window on the button's click in the build state.
    std::function<void()> showVersion;

    // The version window, made by the first showForm (a window of the button's window, which
    // owns it); nullptr before.
    TAppUpdateFormVCL* getForm() const;
    TAppUpdateFormVCL* CreateForm();
    // Makes the version window when there is none, then shows it (not modal).
    void showForm();

private:
    void setState(int tag, const QString& text);
    // The update thread may find an update after the button was made.
    void watchTick();

    bool DarkMode = false;
    TAlphaColor TextColor = 0;
    TAlphaColor hotcolor = 0;
    int m_tag = 0;
    QPointer<txButton> m_btn;
    QPointer<QTimer> m_watch; // a child of the button
    QPointer<TAppUpdateFormVCL> m_form;
};

// The process's update button controller; nullptr until the main window made it.
txAppUpdateUI* AUI();
txAppUpdateUI* createAUI();
void destroyAUI();
