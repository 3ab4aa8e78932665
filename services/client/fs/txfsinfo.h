#pragma once
// txFSInfo: the process-wide registry of file servers and their clients.
// One record per server address, counting the connections of the clients on it and keeping their
// service and error lines. Each record is also an entry of the info registry. Clients on several
// threads add to it, so it is locked.
#include "core/reflection/objectlist.h"
#include "services/client/base/txinfo.h"

#include <QString>
#include <QStringList>

class txfsServerInfo : public txInfo {
    ZR_OBJECT(txfsServerInfo, txInfo)
public:
    void create() override;

    QString getServer() const;
    // Also sets the inherited name.
    void setServer(const QString& v);
    QString getServices() const;
    int getConnections() const;
    QString getErrors() const;
    int getErrorCount() const;
    QString getIP() const;
    void setIP(const QString& v);
    TObject* UIObject = nullptr; // free for a user interface

    // Each appends one line, an empty one too.
    void AddError(const QString& aError);
    void AddService(const QString& s);
    QStringList errorLines() const;
    QStringList serviceLines() const;

private:
    friend class txFSInfo;
    QString m_server;
    QStringList m_services;
    QStringList m_errors;
    int m_connections = 0;
    QString m_ip;
};

class txFSInfo : public TObject {
    ZR_OBJECT(txFSInfo, TObject)
public:
    TObjectList<txfsServerInfo>* getServers() const { return const_cast<TObjectList<txfsServerInfo>*>(&m_servers); }
    int getcount() const;
    TObject* UIObject = nullptr; // free for a user interface

    // The first record of that address (case ignored); a new one is appended when there is
    // none. Never nullptr.
    txfsServerInfo* GetServer(const QString& aURI);
    txfsServerInfo* AddConnection(const QString& aServer);
    void AddError(const QString& aServer, const QString& aError);

private:
    TObjectList<txfsServerInfo> m_servers;
};

// Made on first use, kept until the process ends.
txFSInfo& xfsInfo();
