/*
 * Builds the device-registration dialog: a fixed 100×100 picture on the left, with the device's
 * name and kind labels and two flat buttons stacked to its right. One process-wide instance is
 * kept in g_regDevice and managed through the create, access and destroy functions.
 */
#include "app/windows/tcfregdevice.h"

#include "ui/controls/bitmapview.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The window cfRegDevice returns; nullptr until createCfRegDevice and again after it is deleted.
TcfRegDevice* g_regDevice = nullptr;
}

TcfRegDevice::TcfRegDevice(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("cfRegDevice"));
    setWindowTitle(QStringLiteral("Register Device"));
    resize(499, 177);

    auto* row = new QHBoxLayout(this);
    img = new BitmapView(this);
    img->setObjectName(QStringLiteral("img"));
    img->setFixedSize(100, 100);
    row->addWidget(img, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    lbDeviceName = new QLabel(QStringLiteral("Device"), this);
    lbDeviceName->setObjectName(QStringLiteral("lbDeviceName"));
    QFont f = lbDeviceName->font();
    f.setPixelSize(18);
    f.setBold(true);
    lbDeviceName->setFont(f);
    lbDeviceKind = new QLabel(QStringLiteral("Kind"), this);
    lbDeviceKind->setObjectName(QStringLiteral("lbDeviceKind"));
    column->addWidget(lbDeviceName);
    column->addWidget(lbDeviceKind);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    bRegisterToMe = new QPushButton(QStringLiteral("Register to me"), this);
    bRegisterToMe->setObjectName(QStringLiteral("bRegisterToMe"));
    bRegisterToCompany = new QPushButton(QStringLiteral("Register to company"), this);
    bRegisterToCompany->setObjectName(QStringLiteral("bRegisterToCompany"));
    for (QPushButton* b : {bRegisterToMe, bRegisterToCompany}) {
        b->setFlat(true);
        // Not auto-default, so Enter in the dialog does not press a focused button.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Stretch 1 gives the column all width beyond the picture.
    row->addLayout(column, 1);
}

TcfRegDevice::~TcfRegDevice()
{
    // Deleted by other means, the pointer is still cleared, so cfRegDevice never returns a freed
    // window.
    if (g_regDevice == this)
        g_regDevice = nullptr;
}

TcfRegDevice* cfRegDevice()
{
    return g_regDevice;
}

void createCfRegDevice()
{
    // A repeated call keeps the existing window.
    if (!g_regDevice)
        g_regDevice = new TcfRegDevice;
}

void destroyCfRegDevice()
{
    // The global is cleared before the delete, and a second call deletes nullptr, which does
    // nothing.
    delete std::exchange(g_regDevice, nullptr);
}
