#pragma once
// TcfRegDevice: the device-registration window, with the device's picture, name, kind and two buttons.
// Nothing fills it yet and its buttons have no action.
#include <QDialog>

class BitmapView;
class QLabel;
class QPushButton;

class TcfRegDevice : public QDialog {
    Q_OBJECT
public:
    explicit TcfRegDevice(QWidget* parent = nullptr);
    ~TcfRegDevice() override;

    BitmapView* img = nullptr;
    QLabel* lbDeviceName = nullptr;
    QLabel* lbDeviceKind = nullptr;
    QPushButton* bRegisterToMe = nullptr;
    QPushButton* bRegisterToCompany = nullptr;
};

// The process's device-registration window, made by start-up after the sign-in window; nullptr
// before and after.
TcfRegDevice* cfRegDevice();
void createCfRegDevice();
void destroyCfRegDevice();
