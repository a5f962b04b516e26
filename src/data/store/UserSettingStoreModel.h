#pragma once

#include "BaseStoreModel.h"

// The settings table kv_user_setting: one row per key of the settings record.
class UserSettingStoreModel final : public BaseStoreModel
{
public:
    UserSettingStoreModel();

    // Table "kv_user_setting", columns "key" and "value".
    void Describe() override;
};
