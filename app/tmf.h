#pragma once
#include <QMainWindow>

// The main window. For now an empty frame; the amplifier panel fills it later.
class TMF : public QMainWindow {
    Q_OBJECT
public:
    explicit TMF(QWidget* parent = nullptr);
};

// The process's main window, made by start-up; nullptr before and after.
TMF* MF();
void createMF();
void destroyMF();
