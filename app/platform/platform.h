#pragma once
// Platform: what the application needs of the operating system, one implementation per system.
#include <QString>

// What the application needs of the operating system where there is no portable form: the
// executable and its command line, the administrator test, the shell's execute, and the entry
// that runs the program at log-in. One implementation per system; platform() gives this one's.
class Platform {
public:
    // Results of shellExecute, in the shell's own terms: above 32 means started.
    static constexpr int ShellStarted = 33;
    static constexpr int ShellFailed = 0;
    static constexpr int ShellFileNotFound = 2;
    static constexpr int ShellPathNotFound = 3;
    static constexpr int ShellNotSupported = -1;

    virtual ~Platform();

    // Taken once at start (core/io/basefolder.h).
    virtual QString executablePath() const = 0;
    virtual QString executableFolder() const = 0;
    // The whole command line, the executable first, as one text; an argument holding a blank
    // or a quote is shown in double quotes.
    virtual QString commandLine() const = 0;

    // Whether this process has administrator rights on `host` (empty: this computer).
    virtual bool isAdmin(const QString& host) const = 0;

    // Starts `file` with `params` (split on blanks) in the working folder `dir` (empty: the
    // current one). `verb` "open" starts it as it is; "runas" would start it with administrator
    // rights, which a platform may not support (ShellNotSupported).
    virtual int shellExecute(const QString& verb, const QString& file, const QString& params, const QString& dir) = 0;

    // The entry that starts this executable when the user logs in.
    virtual QString startupEntryPath() const = 0;
    virtual bool startupEntryExists() const = 0;
    // Writes the entry for the executable's full path; false when it could not be written.
    virtual bool writeStartupEntry() = 0;
    // The command the entry starts, as written; empty when there is none.
    virtual QString readStartupEntry() const = 0;
    virtual bool removeStartupEntry() = 0;
};

Platform& platform();
