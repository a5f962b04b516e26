/*
 * Builds bind items whose kind matches how their text was filled; integers are kept as decimal
 * text.
 */
#include "StoreBindItem.h"

StoreBindItem StoreBindItem::Text(const QString& value)
{
    StoreBindItem item;
    item.text = value;
    item.kind = TEXT;
    return item;
}

StoreBindItem StoreBindItem::Int(qint64 value)
{
    StoreBindItem item;
    item.text = QString::number(value);
    item.kind = INTEGER;
    return item;
}
