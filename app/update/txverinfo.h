#pragma once
// txVerInfo: the version information of an executable file, and its stored copy txSavedVerInfo.
#include "core/objects/tao.h"
#include "core/reflection/typeinfo.h"

#include <QString>

class txVerInfo : public TObject {
    ZR_OBJECT(txVerInfo, TObject)
public:
    // Reads the version block of `path` (buildinfo.h); without one, VersionInfoAvailable stays
    // false and the rest empty.
    void ReadFrom(const QString& path);

    bool VersionInfoAvailable = false;
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString Copyright;
    QString Trademarks;
    QString OriginalFilename;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    int MajorVersion = 0;
    int MinorVersion = 0;
    int Release = 0;
    int Build = 0;
    bool DebugBuild = false;
    bool PreRelease = false;
    bool PrivateBuild = false;
    bool SpecialBuild = false;
    TDateTime FileDateTime;
};

class txSavedVerInfo : public TAO {
    ZR_OBJECT(txSavedVerInfo, TAO)
public:
    // Copies the texts, numbers and flags, and the file time into a field that is not stored;
    // isSet := true.
    void AssignFrom(const txVerInfo* aver);

    bool isSet = false;
    QString CompanyName;
    QString fileDescription;
    QString FileVersion;
    QString internalname;
    QString Copyright;
    QString Trademarks;
    QString OriginalFileName;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
    int MajorVersion = 0;
    int MinorVersion = 0;
    int Release = 0;
    int build = 0;
    bool debugBuild = false;
    bool preRelease = false;
    bool privateBuild = false;
    bool SpecialBuild = false;
    TDateTime fileDate; // not stored
};
