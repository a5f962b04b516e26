#include "WidgetResources.h"

#include <QtGlobal>

void InitWidgetResources()
{
    // The name is the .qrc file's base name.
    Q_INIT_RESOURCE(resources);
}
