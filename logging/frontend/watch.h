#pragma once
// TWatch: the holder of the log's message statistics.
#include "core/reflection/object.h"

class TMsgWatch;

// The holder of the log's message statistics (`wm`). The sampling of watched properties
// belongs to this class as well and is not built yet: for now it only carries `msgwatch`,
// which every logger counts into.
class TWatch : public TObject {
    ZR_OBJECT(TWatch, TObject)
public:
    ~TWatch() override;
    TMsgWatch* getmsgwatch() const { return msgwatch; }

    TMsgWatch* msgwatch = nullptr; // owned; set once by the log module's set-up
};
