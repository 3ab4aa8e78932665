#pragma once
// twsMessage: one message of a service's WebSocket side channel, sent as one JSON text frame.
// The JSON facade's text of its published properties without the class member, members in the
// facade's order ("data", "DataString", "fn", "guid", "Kind", "MsgGuid", "ReplyGuid").
#include "core/reflection/object.h"

#include <QString>
#include <QStringList>

#include <memory>

class twsMessage : public TObject {
    ZR_OBJECT(twsMessage, TObject)
public:
    // Stamps MsgGuid with the current time.
    void create() override;

    static std::unique_ptr<twsMessage> newMsg(const QString& akind);
    static std::unique_ptr<twsMessage> newMsg(const QString& akind, const QString& afn, TObject* aData,
                                              const QString& aDataString);
    static std::unique_ptr<twsMessage> newText(const QString& atext, TObject* adata);
    static std::unique_ptr<twsMessage> newFN(const QString& afn, TObject* adata, const QString& aDataString);
    // What a member of the wrong type (anything but a text, or for "data" anything but null or
    // a text) costs: the whole frame, or only itself.
    enum class BadMember { Refuse, Skip };
    // A message read from a frame: members present replace the defaults, missing ones keep
    // them (MsgGuid the time of reading). nullptr, with the reason in `error`, for a frame that
    // is not a JSON object, or that has a member of the wrong type when `bad` is Refuse; with
    // Skip, such members are left out, named in `skipped`, and the others are read.
    static std::unique_ptr<twsMessage> fromJson(const QString& aFromJson, QString* error = nullptr,
                                                BadMember bad = BadMember::Refuse, QStringList* skipped = nullptr);

    // The frame text.
    QString GetJson();

    // The local date-time as a day count since 30 December 1899 with the time of day as the
    // fraction, up to 15 significant digits, "." as the decimal separator.
    static QString timeId();

    QString guid;
    QString Kind;
    QString fn;
    TObject* data = nullptr; // not owned; frames read never fill it
    QString DataString;
    QString MsgGuid;
    QString ReplyGuid;
};

// The largest frame the side channel reads.
inline constexpr qint64 MaxFrameBytes = 1024 * 1024;
