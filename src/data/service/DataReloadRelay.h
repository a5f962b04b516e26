#pragma once

#include <QObject>
#include <QString>

#include "MMSCMibSingleton.h"

// The data layer's way up to the user interface. Drivers never see a widget: after they have
// stored a result in their cache they emit a keyed reload here, and the UI hub, which lives in
// a higher layer, connects these signals to its own relays (Slot_GenericReloadUIByKeyName and
// Slot_ShowFormOnStageLevelByKeyName). Listeners act only on their own keys and read the data
// from the driver's cache.
//
// The object owns nothing but its signals. It lives on the application's main thread; the
// signals may be emitted from any thread, so receivers on the GUI thread get them queued.
class DataReloadRelay final : public QObject, public MMSCMibSingleton<DataReloadRelay>
{
    Q_OBJECT

public:
    Q_DISABLE_COPY_MOVE(DataReloadRelay)

signals:
    // key: which view should reload, for the printer lists "<driver class>/<operation>", the
    // address of the cache entry that changed. data: a JSON text, empty when the listener is
    // to read the cache.
    void signalGenericReloadUIByKeyName(QString key, QString data);
    // key: the stage form to show; data: the form's text.
    void signalShowFormOnStageLevelByKeyName(QString key, QString data);

private:
    friend class MMSCMibSingleton<DataReloadRelay>;
    DataReloadRelay();
};
