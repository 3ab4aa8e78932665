#pragma once
// IDBService: the table service's contract and its typed proxy.
// The client, the fixture that plays the service in tests and the service host all take the
// operations, verbs, parameter names and result kinds from this one description, so a change shows
// at both ends at once.
//
// On the wire (contract.h): "<base>/DBService/<Operation>"; the GET operations take their
// arguments in the query string, the POST ones a JSON object of them. The variant result of
// UpdateTable and UpdateTableRF is {"value":...} with the written row's column value (a number
// for an integer column) or null when no row was written.
#include "services/client/base/contract.h"
#include "services/client/base/serviceproxy.h"

#include <QString>
#include <QVariant>

class txDataConnection;

//   #   Operation         Verb  Parameters                                        Result
//   1   Sum               GET   A: float, B: float                                float
//   2   GetHotTable       GET   atable                                            text
//   3   GetHotRow         GET   atable                                            text
//   4   GetHotTableCount  GET   atable                                            integer
//   5   UpdateTable       POST  atable, aKF, aJO                                  variant
//   6   UpdateTableRF     POST  atable, aKF, aRF, aJO                             variant
//   7   GetTable          POST  atable, asql                                      text
//   8   EchoString        POST  Value                                             text
//   9   GetTableInfo      POST  atable                                            text
//   10  StartHotTable     POST  atable, aWaitMS: integer, aDoJson, adoKill: Boolean  Boolean
// after the two of iXService (HasWS, WSConnectInfo).
const ServiceContract& IDBServiceContract();

// Registers the contract with the service framework (start-up).
void registerTableServiceContract();

// Every call raises EServiceCall when it fails (no answer, a status other than 2xx, a value of
// the wrong kind).
class IDBServiceProxy : public iXServiceProxy {
public:
    explicit IDBServiceProxy(txDataConnection* connection);

    double Sum(double A, double B) const;
    QString GetHotTable(const QString& atable) const;
    QString GetHotRow(const QString& atable) const;
    int GetHotTableCount(const QString& atable) const;
    // Null (QVariant::fromValue(nullptr)) when the service wrote no row; see callVariant.
    QVariant UpdateTable(const QString& atable, const QString& aKF, const QString& aJO) const;
    QVariant UpdateTableRF(const QString& atable, const QString& aKF, const QString& aRF, const QString& aJO) const;
    QString GetTable(const QString& atable, const QString& asql) const;
    QString EchoString(const QString& Value) const;
    QString GetTableInfo(const QString& atable) const;
    bool StartHotTable(const QString& atable, int aWaitMS, bool aDoJson, bool adoKill) const;
};
