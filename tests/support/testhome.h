#pragma once
// TestHome: a private base folder (ZELVO_HOME) for one test.
#include <QString>
#include <QTemporaryDir>

// A private base folder for one test: sets ZELVO_HOME for its lifetime and keeps the
// folder on disk when the test failed, so its files can be inspected.
class TestHome {
public:
    TestHome();
    ~TestHome();
    QString path() const { return m_dir.path(); }
    QString file(const QString& rel) const { return m_dir.filePath(rel); }
    // Writes a settings file CFG/<name>.json below the home (the folder is made).
    bool writeSetting(const QString& fileName, const QByteArray& json) const;
    // Points the program's log host at a loopback port (a program started on this home must
    // never reach the built-in log host); port 9 when no peer listens. Its local HTTP answer
    // listens on loopback too, on a free port.
    bool writeLoopbackLogHost(int port = 9) const;
    // Points the file, icon, table and DNS service endpoints at a loopback port (9: nothing
    // answers).
    bool writeLoopbackServices(int port = 9) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_hadOld = false;
};
