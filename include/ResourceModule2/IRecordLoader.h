// Game data tables: fixed-size records read whole from resource files.
#pragma once

#include <cstdint>

#include "IModule.h"

class IRecordTable {
public:
    virtual void Release() = 0;
    virtual void* FindRecord(int32_t key, int32_t keySize) = 0;
    virtual void* GetRecord(int32_t index) = 0;
    virtual int32_t GetRecordCount() = 0;
    virtual void* GetRecordData() = 0;
    virtual int IsLoaded() = 0;
};

class IRecordLoader : public IModule {
public:
    // The table stays the loader's; the caller must not release it.
    virtual IRecordTable* GetTable(const char* fileName) = 0;
};
