#pragma once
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

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_hadOld = false;
};
