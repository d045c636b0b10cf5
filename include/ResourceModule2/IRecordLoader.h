/**
 * @file
 * Game data tables: fixed-size records read whole from resource files.
 */
#pragma once

#include <cstdint>

#include "IModule.h"
#include "RM2Api.h"

/// One data table: fixed-size records read whole from a resource file. Host
/// thread only.
class IRecordTable {
public:
    /// [slot 0] Frees the table. Only for tables a caller owns; never for one from IRecordLoader::GetTable.
    virtual void Release() = 0;
    /// [slot 1] The record whose first keySize bytes (1, 2, 4 or 8: a signed little-endian integer, key
    /// sign-extended for 8) hold key, or null; the table owns it. A binary search: the file must hold its
    /// records in ascending order of that key. Of equal keys, the first is found.
    virtual void* FindRecord(int32_t key, int32_t keySize) = 0;
    /// [slot 2] Record index (from 0), or null; the table owns it.
    virtual void* GetRecord(int32_t index) = 0;
    /// [slot 3] Number of records.
    virtual int32_t GetRecordCount() = 0;
    /// [slot 4] The first record; the records follow each other; the table owns them.
    virtual void* GetRecordData() = 0;
    /// [slot 5] Nonzero when the file was read.
    virtual int IsLoaded() = 0;
};

/// The record loader module (CreateRecordLoader): data tables by file name.
/// Failed loads go to the message log ("ResourceModule") and to
/// "tablerr.log". Host thread only.
class IRecordLoader : public IModule {
public:
    /// [slot 17] The table read from fileName (relative to the working directory) and cached by
    /// name, or null. The loader owns it: never Release it.
    virtual IRecordTable* GetTable(const char* fileName) = 0;
};

// The record loader's factory: builds, initialises and names the module; null
// on failure. The host assigns its ID with SetModuleID and ends it with
// Release; kernel and owner must outlive it.
/// Reads and verifies "ResBin\vmb\wyn_res.vmb" at once.
RM2_API IRecordLoader* RM2_CALL CreateRecordLoader(IKernel* kernel, IModuleManager* owner, const char* name);
