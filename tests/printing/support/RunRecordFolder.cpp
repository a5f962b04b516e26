#include "RunRecordFolder.h"

#include <QDir>

#include "ChatTestSupport.h"
#include "PrintQueueModelDriver.h"
#include "ProcessGlobals.h"

void RunRecordFolder::SetUp()
{
    const QString saved = g_dataDir;
    ChatTest::PrepareDataFolder();
    // Its first look at the kept writes binds the folder.
    PrintQueueModelDriver::instance()->ResumeKeptWrites();
    g_dataDir = saved;
}
