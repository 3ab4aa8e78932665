/*
 * Registers both version classes for reflection and fills them. txVerInfo::ReadFrom reads an
 * executable's version block and file time, and txSavedVerInfo::AssignFrom copies a txVerInfo into
 * its stored form. The two classes spell several property names differently, such as
 * FileDescription and fileDescription or Build and build. For that reason AssignFrom maps each
 * field by hand, and a field added to one class needs its own line in AssignFrom and in both
 * registrations.
 */
#include "app/update/txverinfo.h"

#include "app/update/buildinfo.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"

#include <QFileInfo>

ZR_REGISTER(txVerInfo, "app.update")
{
    c.prop("VersionInfoAvailable", &txVerInfo::VersionInfoAvailable);
    c.prop("CompanyName", &txVerInfo::CompanyName);
    c.prop("FileDescription", &txVerInfo::FileDescription);
    c.prop("FileVersion", &txVerInfo::FileVersion);
    c.prop("InternalName", &txVerInfo::InternalName);
    c.prop("Copyright", &txVerInfo::Copyright);
    c.prop("Trademarks", &txVerInfo::Trademarks);
    c.prop("OriginalFilename", &txVerInfo::OriginalFilename);
    c.prop("ProductName", &txVerInfo::ProductName);
    c.prop("ProductVersion", &txVerInfo::ProductVersion);
    c.prop("Comments", &txVerInfo::Comments);
    c.prop("MajorVersion", &txVerInfo::MajorVersion);
    c.prop("MinorVersion", &txVerInfo::MinorVersion);
    c.prop("Release", &txVerInfo::Release);
    c.prop("Build", &txVerInfo::Build);
    c.prop("DebugBuild", &txVerInfo::DebugBuild);
    c.prop("PreRelease", &txVerInfo::PreRelease);
    c.prop("PrivateBuild", &txVerInfo::PrivateBuild);
    c.prop("SpecialBuild", &txVerInfo::SpecialBuild);
    c.prop("FileDateTime", &txVerInfo::FileDateTime);
}

ZR_REGISTER(txSavedVerInfo, "app.update")
{
    c.prop("isSet", &txSavedVerInfo::isSet);
    c.prop("CompanyName", &txSavedVerInfo::CompanyName);
    c.prop("fileDescription", &txSavedVerInfo::fileDescription);
    c.prop("FileVersion", &txSavedVerInfo::FileVersion);
    c.prop("internalname", &txSavedVerInfo::internalname);
    c.prop("Copyright", &txSavedVerInfo::Copyright);
    c.prop("Trademarks", &txSavedVerInfo::Trademarks);
    c.prop("OriginalFileName", &txSavedVerInfo::OriginalFileName);
    c.prop("ProductName", &txSavedVerInfo::ProductName);
    c.prop("ProductVersion", &txSavedVerInfo::ProductVersion);
    c.prop("Comments", &txSavedVerInfo::Comments);
    c.prop("MajorVersion", &txSavedVerInfo::MajorVersion);
    c.prop("MinorVersion", &txSavedVerInfo::MinorVersion);
    c.prop("Release", &txSavedVerInfo::Release);
    c.prop("build", &txSavedVerInfo::build);
    c.prop("debugBuild", &txSavedVerInfo::debugBuild);
    c.prop("preRelease", &txSavedVerInfo::preRelease);
    c.prop("privateBuild", &txSavedVerInfo::privateBuild);
    c.prop("SpecialBuild", &txSavedVerInfo::SpecialBuild);
    // Shown beside the running version's file time; kept only while the process runs.
    c.prop("fileDate", &txSavedVerInfo::fileDate).notStored().readOnly();
}

void txVerInfo::ReadFrom(const QString& path)
{
    const VersionBlock v = readVersionBlock(path);
    const QFileInfo fi(path);
    // The file time is taken before the availability check, so it is filled even for a file
    // without a version block. A missing file gives TDateTime(0).
    FileDateTime = fi.exists() ? toTDateTime(fi.lastModified()) : TDateTime(0);
    VersionInfoAvailable = v.available;
    // Without a version block the method returns here, and every field below keeps whatever value
    // it had before the call.
    if (!v.available)
        return;
    // These names are fixed texts set for any file that has a version block; they are not read
    // from the block.
    CompanyName = QStringLiteral("Zelvo");
    ProductName = QStringLiteral("Zelvo Remote");
    FileDescription = QStringLiteral("Zelvo Remote");
    InternalName = QStringLiteral("zelvo-remote");
    OriginalFilename = QStringLiteral("zelvo-remote");
    FileVersion = v.text();
    // Only the first three numbers go into ProductVersion: major 2, minor 5, release 1 and build
    // 40 give "2.5.1", while the build stays in Build.
    ProductVersion = QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.release);
    MajorVersion = v.major;
    MinorVersion = v.minor;
    Release = v.release;
    Build = v.build;
    DebugBuild = v.debug;
}

void txSavedVerInfo::AssignFrom(const txVerInfo* aver)
{
    // A null source changes nothing, and isSet keeps its earlier value.
    if (!aver)
        return;
    // Every field is copied, including those ReadFrom leaves alone, so the copy matches the source
    // exactly.
    CompanyName = aver->CompanyName;
    fileDescription = aver->FileDescription;
    FileVersion = aver->FileVersion;
    internalname = aver->InternalName;
    Copyright = aver->Copyright;
    Trademarks = aver->Trademarks;
    OriginalFileName = aver->OriginalFilename;
    ProductName = aver->ProductName;
    ProductVersion = aver->ProductVersion;
    Comments = aver->Comments;
    MajorVersion = aver->MajorVersion;
    MinorVersion = aver->MinorVersion;
    Release = aver->Release;
    build = aver->Build;
    debugBuild = aver->DebugBuild;
    preRelease = aver->PreRelease;
    privateBuild = aver->PrivateBuild;
    SpecialBuild = aver->SpecialBuild;
    fileDate = aver->FileDateTime;
    // isSet is set only here, so it tells whether this object has ever received a copy.
    isSet = true;
}
