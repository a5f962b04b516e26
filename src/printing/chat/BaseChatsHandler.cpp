/*
 * An out-of-line destructor, and a default entry-result handler that ignores the result.
 */
#include "BaseChatsHandler.h"

BaseChatsHandler::~BaseChatsHandler() = default;

void BaseChatsHandler::OnChatEntryResult(EntryResult result)
{
    Q_UNUSED(result)
}
