#pragma once
// LinuxPlatform: the Platform implementation for Linux.
#include "app/platform/platform.h"

// Linux: the executable from /proc, administrator means effective user id 0, the shell's
// execute starts a detached process without a shell, and running at log-in is an XDG
// autostart entry "$XDG_CONFIG_HOME/autostart/<executable's file name>.desktop". Starting a
// program with administrator rights is not supported.
class LinuxPlatform final : public Platform {
public:
    QString executablePath() const override;
    QString executableFolder() const override;
    QString commandLine() const override;
    bool isAdmin(const QString& host) const override;
    int shellExecute(const QString& verb, const QString& file, const QString& params, const QString& dir) override;
    QString startupEntryPath() const override;
    bool startupEntryExists() const override;
    bool writeStartupEntry() override;
    QString readStartupEntry() const override;
    bool removeStartupEntry() override;
};

// One argument of a desktop entry's Exec key: always in double quotes, with the characters that
// are special inside them escaped, then the key's own escapes for the backslash and the control
// characters, and "%" doubled since it starts a field code.
QString desktopExecArgument(const QString& arg);
